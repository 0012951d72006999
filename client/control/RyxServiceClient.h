#pragma once

#include "RyxServiceNativeLinux.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;
class RyxCmdParser;

// The client end of the control link to the local VPN service: one TCP connection to
// 127.0.0.1, retried every second after a failure, carrying framed control messages.
class RyxServiceClient : public QObject, public RyxServiceNativeLinux
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 22143;
    static constexpr int kReconnectPeriodMs = 1000;

    explicit RyxServiceClient(QObject *parent = nullptr);

    // The port on 127.0.0.1 to connect to; 22143 unless set (tests and trials use another).
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }

    QTcpSocket *socket() const { return m_socket; }
    RyxCmdParser *parser() const { return m_parser; }
    bool isReconnecting() const { return m_reconnectTimer.isActive(); }
    // Milliseconds to the next reconnect attempt; -1 while not reconnecting.
    int reconnectRemainingMs() const { return m_reconnectTimer.remainingTime(); }

signals:
    void ctlConnected();
    void ctlDisconnected();
    void ctlError(QString);
    void serviceInitialized();

public slots:
    void sendCmd(QString a_cmd);
    virtual void init() override;
    void connectToService();
    void startReconnectingToService();
    // Stops the reconnect timer and any pending attempt for good: later errors and
    // drops start no new attempts. An established connection stays open.
    void stopReconnectingToService();
    virtual void procCmdController(const QByteArray &a_cmd) = 0;
    void onCtlSocketConnected();
    void onCtlSocketError(QAbstractSocket::SocketError socketError);

private:
    // Logs why not when it is not.
    bool peerIsTrusted() const;

    const int m_reconnectPeriod = kReconnectPeriodMs;
    bool m_reconnectStopped = false;
    quint16 m_port = kDefaultPort;
    QTimer m_reconnectTimer;
    QTcpSocket *m_socket;
    RyxCmdParser *m_parser;
};
