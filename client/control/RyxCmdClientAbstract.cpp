/*
 * Sorts a reply into result or error and routes it to the subclass. While handleError() runs,
 * m_keptPayload points at the whole reply, so that the subclass can log it.
 */
#include "RyxCmdClientAbstract.h"

#include <QDebug>

RyxCmdClientAbstract::RyxCmdClientAbstract(RyxJsonCmdType type, QObject *parent)
    : RyxCmdAbstract(ClientSide, type, parent)
{
}

void RyxCmdClientAbstract::handle(const QJsonObject *payload)
{
    // The payload must not be null here.
    if (!payload->contains(QLatin1String("error"))) {
        handleResult(*payload);
        return;
    }
    const QJsonObject error = payload->value(QLatin1String("error")).toObject();
    // An "error" that is not an object reads as an empty one and ends here too, with neither
    // handler called.
    if (!error.contains(QLatin1String("code")) || !error.contains(QLatin1String("message"))) {
        qCritical() << "Bad error response from service. Must contains: code and message";
        return;
    }
    m_keptPayload = payload;
    handleError(error.value(QLatin1String("code")).toInt(), error.value(QLatin1String("message")).toString());
    // The payload belongs to the caller, so the pointer must not outlast this call.
    m_keptPayload = nullptr;
}

void RyxCmdClientAbstract::warnKeptPayload() const
{
    if (m_keptPayload)
        qWarning() << maskedForLog(*m_keptPayload);
}

bool RyxCmdClientAbstract::replyMessage(const QJsonObject &result, QString *message)
{
    qDebug() << "handleResult";
    if (!result.contains(QLatin1String("message"))) {
        qWarning() << "Not found mandatory parameter!";
        return false;
    }
    *message = result.value(QLatin1String("message")).toString();
    return true;
}
