/*
 * Switches the statistics on or off and turns a reply into one signal with four counters. Either
 * all four are present and readable, or nothing is emitted.
 */
#include "RyxCmdStats.h"

#include <QDebug>

RyxCmdStats::RyxCmdStats(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::Stats, parent)
{
}

void RyxCmdStats::sendCmdStatsTrafficOn(bool on)
{
    const QJsonObject payload{{QStringLiteral("stream"), on}};
    sendCmd(&payload);
}

void RyxCmdStats::handleResult(const QJsonObject &result)
{
    // This order fixes the order of values[] and so of the signal's arguments; both must change
    // together.
    const QString keys[] = {m_readBytes, m_writeBytes, m_readPackage, m_writePackage};
    for (const QString &key : keys) {
        if (!result.contains(key)) {
            qWarning() << "[RyxCmdStats] Stats result" << maskedForLog(result);
            return;
        }
    }
    // The counters travel as decimal texts; a JSON number reads as an empty text and fails.
    qlonglong values[4];
    // Parsed in full before the signal: if the second text is bad, the first number is discarded
    // with it.
    for (int i = 0; i < 4; i++) {
        bool ok = false;
        values[i] = result.value(keys[i]).toString().toLongLong(&ok);
        if (!ok) {
            qWarning() << "Something wrong can't parse traffic stats";
            return;
        }
    }
    emit sigReadWriteBytesStat(values[0], values[1], values[2], values[3]);
}

void RyxCmdStats::handleError(int code, const QString &message)
{
    Q_UNUSED(code)
    Q_UNUSED(message)
    warnKeptPayload();
}
