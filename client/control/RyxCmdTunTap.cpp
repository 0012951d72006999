/*
 * Turns a check or install request into an "action" payload and reports the "value" of the reply
 * through one of two signals.
 */
#include "RyxCmdTunTap.h"

RyxCmdTunTap::RyxCmdTunTap(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::TapDriver, parent)
{
}

void RyxCmdTunTap::sendCmd(Action action)
{
    const QJsonObject payload{{QStringLiteral("action"), action == Check ? QStringLiteral("check") : QStringLiteral("install")}};
    RyxCmdClientAbstract::sendCmd(&payload);
}

void RyxCmdTunTap::handleResult(const QJsonObject &result)
{
    const QString value = result.value(QLatin1String("value")).toString();
    // Any other value, a missing or non-string one included, raises neither signal.
    if (value == QLatin1String("ok"))
        emit sigTapOk();
    else if (value == QLatin1String("error"))
        emit sigTapError();
}

void RyxCmdTunTap::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
