/*
 * Stores the latest traffic counters, feeds the byte counts to the two speed members and announces
 * counters and speeds together in one signal.
 */
#include "RyxServerConnectionInfo.h"

RyxServerConnectionInfo::RyxServerConnectionInfo(QObject *parent)
    : QObject(parent)
{
}

void RyxServerConnectionInfo::setStartTime(QDateTime a_startTime)
{
    if (a_startTime == m_startTime)
        return;
    m_startTime = a_startTime;
    emit startTimeChanged(a_startTime);
}

void RyxServerConnectionInfo::setStatistic(qulonglong a_bytesReceived, qulonglong a_bytesSent,
                                           qulonglong a_packetsReceived, qulonglong a_packetsSent)
{
    m_bytesReceived = a_bytesReceived;
    m_bytesSent = a_bytesSent;
    m_packetsReceived = a_packetsReceived;
    m_packetsSent = a_packetsSent;
    // The speed members take the new byte counts before emitStatistic() reads the speeds from
    // them.
    m_uploadSpeed.setTraffic(a_bytesSent);
    m_downloadSpeed.setTraffic(a_bytesReceived);
    emitStatistic();
}

void RyxServerConnectionInfo::clearStatisticAndStartTime()
{
    setStartTime(QDateTime());
    setStatistic(0, 0, 0, 0);
    // The zeros above also reach the speed members as a reading, so the reset has to follow them;
    // the second emit then reports the speeds after the reset.
    m_uploadSpeed.reset();
    m_downloadSpeed.reset();
    emitStatistic();
}

void RyxServerConnectionInfo::emitStatistic()
{
    emit statisticSet(m_bytesReceived, m_bytesSent, m_packetsReceived, m_packetsSent, uploadSpeed(),
                      downloadSpeed(), uploadSpeedString(), downloadSpeedString());
}
