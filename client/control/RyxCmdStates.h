#pragma once

#include "RyxCmdClientAbstract.h"
#include "RyxIndicator.h"

#include <QJsonObject>

// The command "get states": asks the service for its indicator states and handles every
// "get states" message it sends, answers and unasked changes alike.
class RyxCmdStates : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdStates(QObject *parent = nullptr);

    const RyxIndicator *sessionIndicator() const { return &m_session; }
    const RyxIndicator *streamIndicator() const { return &m_stream; }
    const RyxIndicator *tunnelIndicator() const { return &m_tunnel; }

    // All three True; all three False. Transitional states count as neither.
    bool allStatesIsTrue() const;
    bool allStatesIsFalse() const;

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    void sigAuthorizing();
    void sigAuthorized();
    void sigUnauthorizing();
    void sigUnauthorized();
    void sigTunnelCreated();
    void sigTunnelDestroyed();
    void sigTunnelCreating();
    void sigTunnelDestroying();
    void sigStreamOpened();
    void sigStreamOpening();
    void sigStreamClosed();
    void sigStreamClosing();
    void sigAllIndicatorStatesIsFalse();
    void sigAllIndicatorStatesIsTrue();
    void sigUserStateConnect();
    void sigUserStateReconnecting();
    void sigUserStateDisconnect();
    void sigUserState(QString state);
    void sigNewState(QJsonObject result);
    void sigServerChanged();
    void sigServerNotChanged();

private:
    void setIndicator(RyxIndicator &indicator, RyxIndicator::State state);

    RyxIndicator m_stream{RyxIndicator::Stream};
    RyxIndicator m_session{RyxIndicator::Session};
    RyxIndicator m_tunnel{RyxIndicator::Tunnel};
};
