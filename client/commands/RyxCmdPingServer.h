#pragma once

#include "RyxCmdClientAbstract.h"

// The command "ping server": the service measures the response time of a VPN server.
class RyxCmdPingServer : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdPingServer(QObject *parent = nullptr);

    // The label goes to the log only; an empty instance id is left out of the message.
    void sendPingCmd(const QString &host, quint16 port, const QString &label, const QString &instanceId);
    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

signals:
    // Host, port, half the response time, instance id.
    void sigPingReceived(QString, ushort, ushort, QString);
};
