/*
 * Turns a successful tunnel reply into one asked() signal; an error reply is only logged.
 */
#include "RyxCmdAndroidTunnel.h"

#include <QDebug>

RyxCmdAndroidTunnel::RyxCmdAndroidTunnel(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::CreateAndroidTunnel, parent)
{
}

void RyxCmdAndroidTunnel::handleResult(const QJsonObject &result)
{
    // Members are not checked for presence: a missing text arrives empty and a missing socket as
    // 0.
    const QString address = result.value(QLatin1String("address")).toString();
    const QString gateway = result.value(QLatin1String("gateway")).toString();
    const int socket = result.value(QLatin1String("socket")).toInt();
    qDebug() << "Command to connect";
    emit asked(address, gateway, socket);
}

void RyxCmdAndroidTunnel::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    qInfo() << message;
}
