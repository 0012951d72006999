/*
 * Declares the server list command; its slots start the request and set the mode, and its signals
 * carry the result.
 */
#pragma once

#include "RyxCmdClientAbstract.h"
#include "RyxServerInfo.h"

#include <QDateTime>

// The command "get servers list": the available VPN servers with their update time.
class RyxCmdServersList : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdServersList(QObject *parent = nullptr);

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

public slots:
    void sendCmdGetServersList();
    void setNoCdbMode(bool enabled);

signals:
    void sigServersListUpdate(RyxServerInfoList servers, QDateTime a_lastUpdateTime);
    void sigEmptyList(QString msg);
    void sigErrorNetwork(QString msg);

private:
    // Read when a reply or an error is handled, so a change also affects a request already sent.
    bool m_noCdbMode = false;
};
