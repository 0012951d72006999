#include "CmdTask.h"

#include <QDebug>
#include <QMetaEnum>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <csignal>

#include <unistd.h>

CmdTask::CmdTask(const QString &command, const QStringList &arguments, int timeout, bool detached)
    : m_command(command)
    , m_arguments(arguments)
    , m_timeout(timeout)
    , m_detached(detached)
{
}

void CmdTask::run()
{
    qInfo() << "Command: " << (m_command + QLatin1Char(' ') + m_arguments.join(QLatin1Char(' ')));
    QString result;
    QString error;
    if (m_detached)
        runDetached(result, error);
    else
        runWaiting(result, error);
    emit threadResult(result, error);
}

void CmdTask::runDetached(QString &result, QString &error)
{
    if (QProcess::startDetached(m_command, m_arguments)) {
        result = QStringLiteral("application started");
        qInfo() << "Start process: " << result;
        emit threadFinished(result);
    } else {
        error = QStringLiteral("application not started");
        qInfo() << "Error: " << error;
        emit threadError(error);
    }
}

namespace {

// Waits until the program ends or at least ms have passed since the clock's
// start: a time limit is never cut short by an early wake-up.
bool waitUntil(QProcess &process, const QElapsedTimer &clock, qint64 ms)
{
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0)
            return false;
        if (process.waitForFinished(int(qMin<qint64>(left, INT_MAX))))
            return true;
    }
    return true;
}

// The program leads a process group of its own, so that ending it also ends
// every child it left behind.
class GroupProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Ends the program and its process group; false when the system refuses
// because the program runs with other rights than ours.
bool endProgram(QProcess &process)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return true;
    if (::kill(pid_t(pid), SIGKILL) != 0 && errno == EPERM)
        return false;
    ::kill(-pid_t(pid), SIGKILL);
    return true;
}

constexpr int kErrorLinesMax = 100;

// Logs the program's standard error one line at a time, quoted as the output
// is; only the last kErrorLinesMax lines are kept.
void logErrorOutput(const QByteArray &errorOutput)
{
    QList<QByteArray> lines = errorOutput.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() > kErrorLinesMax) {
        qInfo().noquote() << QStringLiteral("Error output: %1 earlier lines left out").arg(lines.size() - kErrorLinesMax);
        lines.erase(lines.begin(), lines.end() - kErrorLinesMax);
    }
    for (const QByteArray &line : qAsConst(lines))
        qInfo() << "Error output: " << QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
}

} // namespace

void CmdTask::runWaiting(QString &result, QString &error)
{
    GroupProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(m_command, m_arguments, QIODevice::ReadWrite);
    // Nothing is ever written to the program: end its input so that a question
    // on standard input fails at once instead of waiting out the time limit.
    process.closeWriteChannel();
    bool finished = process.waitForStarted(-1) && waitUntil(process, clock, m_timeout);
    const bool timedOut = !finished && process.state() != QProcess::NotRunning;
    if (timedOut) {
        if (endProgram(process)) {
            // Reaped here, so that what it wrote until its end is read.
            process.waitForFinished(-1);
        } else {
            waitUntilFinished(process, clock);
            finished = true;
        }
    }
    logErrorOutput(process.readAllStandardError());
    if (finished) {
        QByteArray output = process.readAllStandardOutput();
        const int zero = output.indexOf('\0');
        if (zero >= 0)
            output.truncate(zero);
        result = QString::fromUtf8(output);
        qInfo() << "Result:  " << result;
        emit threadExitCode(process.exitCode(), process.exitStatus() == QProcess::CrashExit);
        emit threadFinished(result);
    } else {
        const QProcess::ProcessError reason = timedOut ? QProcess::Timedout : process.error();
        error = QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(reason));
        qInfo() << "Error: " << error;
        emit threadError(error);
    }
}

void CmdTask::waitUntilFinished(QProcess &process, const QElapsedTimer &clock)
{
    const QString what = m_description.isEmpty() ? m_command : m_description;
    qWarning().noquote() << QStringLiteral("%1 past its limit of %2 s runs with other rights and cannot be ended: "
                                           "waiting for it to finish")
                                .arg(what)
                                .arg(m_timeout / 1000.0);
    qint64 next = clock.elapsed() + m_progressInterval;
    while (!waitUntil(process, clock, next)) {
        qInfo().noquote() << QStringLiteral("%1 still running after %2 s").arg(what).arg(clock.elapsed() / 1000);
        next += m_progressInterval;
    }
}
