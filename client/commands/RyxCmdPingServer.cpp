/*
 * Has the service measure a server's response time and reports the answer by signal. Host, port
 * and instance id are read from the answer itself, so a receiver can match it to its request.
 */
#include "RyxCmdPingServer.h"

#include <QDebug>

RyxCmdPingServer::RyxCmdPingServer(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::PingServer, parent)
{
}

void RyxCmdPingServer::sendPingCmd(const QString &host, quint16 port, const QString &label,
                                   const QString &instanceId)
{
    qDebug() << "sendPingCmd" << label << host << port;
    QJsonObject payload{{QStringLiteral("host"), host}, {QStringLiteral("port"), port}};
    if (!instanceId.isEmpty())
        payload.insert(QStringLiteral("instance_id"), instanceId);
    sendCmd(&payload);
}

void RyxCmdPingServer::handleResult(const QJsonObject &result)
{
    const QString host = result.value(QLatin1String("host")).toString();
    // Both numbers are taken modulo 2^16, as the service's peers have always read them.
    const auto port = static_cast<ushort>(static_cast<quint32>(result.value(QLatin1String("port")).toInt()));
    const QString instance = result.value(QLatin1String("instance_id")).toString();
    const int time = result.value(QLatin1String("responseTime")).toInt();
    // Half the time is sent on, rounded toward zero, then cut to 16 bits: 85 gives 42, a missing
    // field gives 0, and 140000 gives 70000, which becomes 4464.
    emit sigPingReceived(host, port, static_cast<ushort>(static_cast<quint32>(time / 2)), instance);
}

void RyxCmdPingServer::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
