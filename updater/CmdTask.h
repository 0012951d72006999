#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// Runs one system command on a thread of the global thread pool: waits for it
// within a time limit and returns its standard output, or starts it detached.
// Exactly one of threadFinished / threadError is emitted, then threadResult.
// A waited-for program leads a process group of its own. Both its streams are
// read as they come and only their end kept (1 MiB of the output, 64 KiB of
// the errors), or of the output the lines that a filter keeps; its standard
// error is logged line by line, each line at most 4 KiB. A program past its
// limit is ended together with its process group, unless it runs with other rights (an
// installer that pkexec started as root): that one is never cut off halfway but
// waited for, with a line at a steady interval, and counts as finished.
// The pool deletes the task after its run.
class CmdTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    CmdTask(const QString &command, const QStringList &arguments, int timeout, bool detached = false);

    void run() override;

    // What the lines logged while waiting for a program that cannot be ended call
    // it ("installer"); the command name by default.
    void setDescription(const QString &description) { m_description = description; }
    // How often those lines come (10 s by default).
    void setProgressInterval(int ms) { m_progressInterval = ms; }
    // Keeps of the standard output only its lines for which keep() is true, all of
    // them however long the output, instead of its end: a process listing of which
    // only the lines that name certain programs count. keep() runs on the pool
    // thread; kept says in the log which lines are kept ("name Tovmir").
    void setLineFilter(std::function<bool(const QByteArray &line)> keep, const QString &kept);

signals:
    void threadResult(QString result, QString error);
    void threadFinished(QString result);
    void threadError(QString error);
    // Emitted just before threadFinished when a waited-for program has finished.
    void threadExitCode(int exitCode, bool crashed);

private:
    void runDetached(QString &result, QString &error);
    void runWaiting(QString &result, QString &error);
    void waitUntilFinished(QProcess &process, const QElapsedTimer &clock);

    const QString m_command;
    const QStringList m_arguments;
    const int m_timeout;
    const bool m_detached;
    QString m_description;
    int m_progressInterval = 10000;
    std::function<bool(const QByteArray &line)> m_keepLine;
    QString m_keptLines;
};
