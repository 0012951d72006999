#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ryx_test {

// Captures the log lines written from now on, both the runtime logger's and Qt
// messages (routed through the application logger's handler, as in the product).
// Lines are returned without their leading date: "[INF] [] hello".
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    // Lines of the given level tag ("WRN", "ERR", ...).
    QStringList lines(const QString &level) const;
    bool contains(const QString &line) const;
    // Index of the first captured line containing the text, or -1.
    int indexOf(const QString &text, int from = 0) const;
    void clear();

    static QString capturePath();

private:
    qint64 m_offset = 0;
};

// Removes a leading "[date-time]" from a runtime log line.
QString stripDate(const QString &line);

} // namespace ryx_test

namespace ryx_test {

// Redirects the process's standard output into a file while it lives;
// text() gives what was written so far.
class StdoutCapture
{
public:
    StdoutCapture();
    ~StdoutCapture();
    QByteArray text() const;

private:
    int m_saved = -1;
    QString m_path;
};

} // namespace ryx_test
