#include "CmdTask.h"

#include <QDebug>
#include <QMetaEnum>
#include <QProcess>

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

void CmdTask::runWaiting(QString &result, QString &error)
{
    QProcess process;
    process.start(m_command, m_arguments, QIODevice::ReadWrite);
    // Nothing is ever written to the program: end its input so that a question
    // on standard input fails at once instead of waiting out the time limit.
    process.closeWriteChannel();
    if (process.waitForFinished(m_timeout)) {
        QByteArray output = process.readAllStandardOutput();
        const int zero = output.indexOf('\0');
        if (zero >= 0)
            output.truncate(zero);
        result = QString::fromUtf8(output);
        qInfo() << "Result:  " << result;
        emit threadExitCode(process.exitCode(), process.exitStatus() == QProcess::CrashExit);
        emit threadFinished(result);
    } else {
        error = QString::fromLatin1(QMetaEnum::fromType<QProcess::ProcessError>().valueToKey(process.error()));
        qInfo() << "Error: " << error;
        emit threadError(error);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
    }
}
