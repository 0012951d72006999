#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

// Runs one system command on a thread of the global thread pool: waits for it
// within a time limit and returns its standard output, or starts it detached.
// Exactly one of threadFinished / threadError is emitted, then threadResult.
// The pool deletes the task after its run.
class CmdTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    CmdTask(const QString &command, const QStringList &arguments, int timeout, bool detached = false);

    void run() override;

signals:
    void threadResult(QString result, QString error);
    void threadFinished(QString result);
    void threadError(QString error);
    // Emitted just before threadFinished when a waited-for program has finished.
    void threadExitCode(int exitCode, bool crashed);

private:
    void runDetached(QString &result, QString &error);
    void runWaiting(QString &result, QString &error);

    const QString m_command;
    const QStringList m_arguments;
    const int m_timeout;
    const bool m_detached;
};
