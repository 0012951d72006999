/*
 * Sends the login data as an "Auth" action and reports success and error replies alike through
 * errorMessage().
 */
#include "RyxCmdAuth.h"

#include <QDebug>

RyxCmdAuth::RyxCmdAuth(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::Authorize, parent)
{
}

void RyxCmdAuth::sendCmdAuth(const QString &address, quint16 port, const QString &user, const QString &password)
{
    const QJsonObject payload{
        {QStringLiteral("action"), QStringLiteral("Auth")},
        {QStringLiteral("address"), address},
        {QStringLiteral("password"), password},
        {QStringLiteral("port"), int(port)},
        {QStringLiteral("user"), user},
    };
    sendCmd(&payload);
}

void RyxCmdAuth::handleResult(const QJsonObject &result)
{
    QString message;
    // A reply without "message" emits nothing.
    if (replyMessage(result, &message))
        emit errorMessage(message);
}

void RyxCmdAuth::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    qDebug() << "handleError";
    // Works only while handle() keeps the payload; called at another time, it logs nothing.
    warnKeptPayload();
    emit errorMessage(message);
}
