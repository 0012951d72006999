/*
 * Statistics come in through the public slots, rest in plain fields and two RyxSpeed members, and
 * go out through the getters or the statisticSet signal. Speeds are not stored here as numbers but
 * asked of the RyxSpeed members when needed. The server record stands apart from this path: it is
 * set and read as a copy.
 */
#pragma once

#include "RyxServerInfo.h"
#include "RyxSpeed.h"

#include <QDateTime>
#include <QObject>

// Statistics of the current VPN connection: start time, counters, speeds, server.
class RyxServerConnectionInfo : public QObject
{
    Q_OBJECT
public:
    explicit RyxServerConnectionInfo(QObject *parent = nullptr);

    QDateTime startTime() const { return m_startTime; }
    quint64 bytesReceived() const { return m_bytesReceived; }
    quint64 bytesSent() const { return m_bytesSent; }
    quint64 packetsReceived() const { return m_packetsReceived; }
    quint64 packetsSent() const { return m_packetsSent; }
    quint64 uploadSpeed() const { return m_uploadSpeed.speed(); }
    quint64 downloadSpeed() const { return m_downloadSpeed.speed(); }
    QString uploadSpeedString() const { return m_uploadSpeed.asString(); }
    QString downloadSpeedString() const { return m_downloadSpeed.asString(); }
    RyxServerInfo serverInfo() const { return m_serverInfo; }
    // Emits no signal, and clearing the statistics leaves this record in place.
    void setServerInfo(const RyxServerInfo &server) { m_serverInfo = server; }

signals:
    // Sent only when the new time differs from the stored one.
    void startTimeChanged(QDateTime a_time);
    // Sent for each setStatistic() call, even when the numbers are unchanged.
    void statisticSet(qulonglong a_bytesReceived, qulonglong a_bytesSent, qulonglong a_packetsReceived,
                      qulonglong a_packetsSent, qulonglong a_uploadSpeed, qulonglong a_downloadSpeed,
                      QString a_uploadSpeedString, QString a_downloadSpeedString);

public slots:
    void setStartTime(QDateTime a_startTime);
    void setStatistic(qulonglong a_bytesReceived, qulonglong a_bytesSent, qulonglong a_packetsReceived,
                      qulonglong a_packetsSent);
    void clearStatisticAndStartTime();

private:
    void emitStatistic();

    // Invalid until the first setStartTime(), and again after clearing.
    QDateTime m_startTime;
    quint64 m_bytesReceived = 0;
    quint64 m_bytesSent = 0;
    quint64 m_packetsReceived = 0;
    quint64 m_packetsSent = 0;
    // Fed with the bytes sent; its counterpart below gets the bytes received.
    RyxSpeed m_uploadSpeed;
    RyxSpeed m_downloadSpeed;
    RyxServerInfo m_serverInfo;
};
