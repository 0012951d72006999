/*
 * Derives a transfer rate from the difference between successive byte totals and clock readings,
 * and formats rates in decimal kB/s or MB/s.
 */
#include "RyxSpeed.h"

#include <QDateTime>

quint64 CurrentMillisecond()
{
    // Whole seconds times 1000 plus the millisecond of the same reading.
    return quint64(QDateTime::currentMSecsSinceEpoch());
}

QString SpeedToString(quint64 bytesPerSecond)
{
    const double speed = double(bytesPerSecond);
    const bool mega = speed >= 1000000.0;
    const double value = mega ? speed / 1000000.0 : speed / 1000.0;
    const int decimals = value < 10.0 ? 2 : (value < 100.0 ? 1 : 0);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', decimals).arg(mega ? QStringLiteral("MB/s") : QStringLiteral("kB/s"));
}

void RyxSpeed::setTraffic(quint64 total)
{
    const quint64 now = currentMillisecond();
    // The first sample after construction or reset() has no predecessor, so it only sets the
    // baseline.
    if (!m_initialised) {
        m_initialised = true;
        m_speed = 0;
    } else if (now != m_time && double(now) - double(m_time) > 100.0) {
        // A total that fell or stayed gives 0; growth from 1000 to 6000 over 500 ms gives 5000 /
        // 0.5 = 10000.
        if (double(total) > double(m_traffic))
            m_speed = quint64((double(total) - double(m_traffic)) / ((double(now) - double(m_time)) * 0.001));
        else
            m_speed = 0;
    }
    m_traffic = total;
    m_time = now;
}

void RyxSpeed::reset()
{
    m_speed = 0;
    m_initialised = false;
}
