/*
 * Reads the start time of the last connection from a reply and emits it as a QDateTime; a reply
 * without a usable text is logged and emits nothing.
 */
#include "RyxCmdLastConnectionData.h"

#include "RyxJsonParams.h"

#include <QDebug>

// Set during static initialisation, so RyxJsonParams::toString() must already work at that point.
const QString RyxCmdLastConnectionData::startTime = RyxJsonParams::toString(RyxJsonParams::LastConnection);

RyxCmdLastConnectionData::RyxCmdLastConnectionData(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::GetLastConnectionData, parent)
{
}

void RyxCmdLastConnectionData::handleResult(const QJsonObject &result)
{
    if (!result.contains(startTime)) {
        qWarning() << maskedForLog(result);
        return;
    }
    const QJsonValue value = result.value(startTime);
    // A JSON number or null also reads as an empty text and is stopped by the next check.
    const QString text = value.toString();
    if (text.isEmpty()) {
        qWarning() << "Something wrong can't parse last connection data";
        return;
    }
    const QDateTime time = QDateTime::fromString(text, QStringLiteral("hh:mm:ss dd.MM.yyyy"));
    qDebug() << "RyxCmdLastConnectionData::lastConnectionDataHandler" << text << value << time;
    emit sigLastConnectionData(time);
}

void RyxCmdLastConnectionData::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
