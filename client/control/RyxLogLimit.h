#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

// Keeps one kind of log line from flooding the log when its cause comes from
// outside: the first lines of a burst are written, the rest are counted and
// summed up in one line a period ("<what>: N more left out"). After a period
// without any line left out, a new burst is written in full again.
class RyxLogLimit : public QObject
{
    Q_OBJECT
public:
    RyxLogLimit(const QString &what, QtMsgType type, int burst = 10, int periodMs = 1000, QObject *parent = nullptr);
    ~RyxLogLimit() override;

    // Whether to write the next line; when not, it is counted for the summary.
    bool allow();

private:
    void endPeriod();
    void writeSummary();

    const QString m_what;
    const QtMsgType m_type;
    const int m_burst;
    int m_written = 0;
    qint64 m_leftOut = 0;
    QTimer m_period;
};
