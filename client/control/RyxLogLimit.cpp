/*
 * Counts lines against a burst limit while a timer marks the periods. The first allow() call
 * starts the timer and a period with nothing left out stops it, so the thread needs a running
 * event loop for the count to be reset.
 */
#include "RyxLogLimit.h"

#include <QDebug>

RyxLogLimit::RyxLogLimit(const QString &what, QtMsgType type, int burst, int periodMs, QObject *parent)
    : QObject(parent)
    , m_what(what)
    , m_type(type)
    , m_burst(burst)
{
    m_period.setInterval(periodMs);
    m_period.setTimerType(Qt::PreciseTimer);
    connect(&m_period, &QTimer::timeout, this, &RyxLogLimit::endPeriod);
}

RyxLogLimit::~RyxLogLimit()
{
    // Lines counted in an unfinished period would otherwise go unreported.
    writeSummary();
}

bool RyxLogLimit::allow()
{
    if (!m_period.isActive())
        m_period.start();
    // With a burst of 10, 25 calls in one period give 10 true and 15 false, then a summary of 15.
    if (m_written < m_burst) {
        m_written++;
        return true;
    }
    m_leftOut++;
    return false;
}

void RyxLogLimit::endPeriod()
{
    if (m_leftOut > 0) {
        // m_written stays at the limit, so a continuing flood gets only summaries.
        writeSummary();
        return;
    }
    m_written = 0;
    m_period.stop();
}

void RyxLogLimit::writeSummary()
{
    if (m_leftOut == 0)
        return;
    const QString text = QStringLiteral("%1: %2 more left out").arg(m_what).arg(m_leftOut);
    m_leftOut = 0;
    switch (m_type) {
    case QtDebugMsg:
        qDebug().noquote() << text;
        break;
    case QtInfoMsg:
        qInfo().noquote() << text;
        break;
    case QtWarningMsg:
        qWarning().noquote() << text;
        break;
    default:
        qCritical().noquote() << text;
        break;
    }
}
