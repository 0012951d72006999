#pragma once

#include <QString>
#include <QtGlobal>

// Milliseconds since the Unix epoch, from one reading of the clock.
quint64 CurrentMillisecond();
// "1.50 kB/s", "25.0 kB/s", "2.50 MB/s": two, one or no decimals by magnitude.
QString SpeedToString(quint64 bytesPerSecond);

// Speed meter over successive byte totals; samples closer than 100 ms apart
// replace the last sample without changing the speed.
class RyxSpeed
{
public:
    virtual ~RyxSpeed() = default;

    void setTraffic(quint64 total);
    quint64 speed() const { return m_speed; }
    quint64 traffic() const { return m_traffic; }
    QString asString() const { return SpeedToString(m_speed); }
    void reset();
    // The meter's clock; a test meter may override it.
    virtual quint64 currentMillisecond() const { return CurrentMillisecond(); }

private:
    quint64 m_traffic = 0;
    quint64 m_time = 0;
    quint64 m_speed = 0;
    bool m_initialised = false;
};
