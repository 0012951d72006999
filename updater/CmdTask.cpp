#include "CmdTask.h"

#include <QDebug>
#include <QMetaEnum>
#include <QProcess>

#include <cerrno>
#include <climits>
#include <csignal>
#include <functional>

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
// Of each stream only its end is kept, so that memory and log stay small however
// much a program writes: of standard error enough for the reasons apt gives, of
// standard output a whole process listing (some 30,000 processes).
constexpr int kOutputTailBytes = 1024 * 1024;
constexpr int kErrorTailBytes = 64 * 1024;
// The longest text of one logged line: a line of error output keeps its start,
// the standard output its end.
constexpr int kLoggedLineBytes = 4 * 1024;
// Of a longer line of filtered output only its start is looked at and kept.
constexpr int kFilteredLineBytes = 4 * 1024;

bool isContinuationByte(char c)
{
    return (uchar(c) & 0xC0) == 0x80;
}

// Where the last max bytes begin, moved on to the start of the next line when
// one starts among them, else to the next character.
int tailStart(const QByteArray &bytes, int max)
{
    if (bytes.size() <= max)
        return 0;
    int start = bytes.size() - max;
    const int lineEnd = bytes.indexOf('\n', start - 1);
    if (lineEnd >= 0 && lineEnd < bytes.size() - 1)
        return lineEnd + 1;
    for (int i = 0; i < 3 && isContinuationByte(bytes.at(start)); i++)
        start++;
    return start;
}

// The last maxBytes of a stream, or with a line filter every line it keeps,
// taken in as the program writes it. With stopAtZero nothing from the first
// zero byte on is kept.
class OutputTail
{
public:
    using LineFilter = std::function<bool(const QByteArray &line)>;

    OutputTail(int maxBytes, bool stopAtZero, const LineFilter &keepLine = LineFilter())
        : m_maxBytes(maxBytes)
        , m_stopAtZero(stopAtZero)
        , m_keepLine(keepLine)
    {
    }

    // Takes in what the program has written on the channel so far, straight into
    // the kept bytes.
    void takeIn(QProcess &process, QProcess::ProcessChannel channel)
    {
        const QProcess::ProcessChannel current = process.readChannel();
        process.setReadChannel(channel);
        while (process.bytesAvailable() > 0) {
            if (!takeInPart(process))
                break;
        }
        process.setReadChannel(current);
    }

    // At most the last maxBytes; *leftOut gets how many bytes came before.
    QByteArray take(qint64 *leftOut)
    {
        dropFront(tailStart(m_bytes, m_maxBytes));
        *leftOut = m_dropped;
        return m_bytes;
    }

    // With a line filter: the kept lines, the last one ended as the program ended
    // it; *lines gets how many lines came, *kept how many of them are kept.
    QByteArray takeKeptLines(qint64 *lines, qint64 *kept)
    {
        if (!m_line.isEmpty())
            endLine(false);
        *lines = m_lines;
        *kept = m_kept;
        return m_bytes;
    }

private:
    bool takeInPart(QIODevice &device)
    {
        const int size = int(qMin<qint64>(device.bytesAvailable(), m_maxBytes));
        if (m_ended)
            return device.skip(size) > 0;
        if (m_keepLine) {
            const QByteArray part = device.read(size);
            filterLines(part);
            return !part.isEmpty();
        }
        const int old = m_bytes.size();
        m_bytes.resize(old + size);
        const qint64 read = device.read(m_bytes.data() + old, size);
        m_bytes.resize(old + int(qMax<qint64>(read, 0)));
        if (m_stopAtZero) {
            const int zero = m_bytes.indexOf('\0', old);
            if (zero >= 0) {
                m_bytes.truncate(zero);
                m_ended = true;
            }
        }
        // Cut back only at twice the bound, so that each byte is moved once at
        // most; one byte more is kept to tell whether the tail starts a line.
        if (m_bytes.size() > 2 * m_maxBytes)
            dropFront(m_bytes.size() - m_maxBytes - 1);
        return read > 0;
    }

    void dropFront(int count)
    {
        m_bytes.remove(0, count);
        m_dropped += count;
    }

    // Splits what came into lines and keeps those the filter keeps.
    void filterLines(const QByteArray &part)
    {
        const int zero = m_stopAtZero ? part.indexOf('\0') : -1;
        const int end = zero >= 0 ? zero : part.size();
        int from = 0;
        while (from < end) {
            const int lineEnd = part.indexOf('\n', from);
            const int stop = lineEnd >= 0 && lineEnd < end ? lineEnd : end;
            m_line += part.mid(from, qMin(stop - from, kFilteredLineBytes - m_line.size()));
            if (stop == end)
                break;
            endLine(true);
            from = stop + 1;
        }
        if (zero >= 0)
            m_ended = true;
    }

    void endLine(bool lineFeed)
    {
        m_lines++;
        if (m_keepLine(m_line)) {
            m_kept++;
            m_bytes += m_line;
            if (lineFeed)
                m_bytes += '\n';
        }
        m_line.clear();
    }

    QByteArray m_bytes;
    qint64 m_dropped = 0;
    const int m_maxBytes;
    const bool m_stopAtZero;
    bool m_ended = false;
    const LineFilter m_keepLine;
    QByteArray m_line; // the line being taken in
    qint64 m_lines = 0;
    qint64 m_kept = 0;
};

// Logs one line of error output, quoted as the output is, at most
// kLoggedLineBytes of it, cut before a character.
void logErrorLine(const QByteArray &line)
{
    QByteArray text = line.endsWith('\r') ? line.chopped(1) : line;
    int more = 0;
    if (text.size() > kLoggedLineBytes) {
        int cut = kLoggedLineBytes;
        for (int i = 0; i < 3 && cut > 0 && isContinuationByte(text.at(cut)); i++)
            cut--;
        more = text.size() - cut;
        text.truncate(cut);
    }
    QDebug out = qInfo();
    out << "Error output: " << QString::fromUtf8(text);
    if (more > 0)
        out.noquote() << QStringLiteral("(%1 more bytes left out)").arg(more);
}

// Logs the program's standard error one line at a time; only the last
// kErrorLinesMax lines of what was kept are logged.
void logErrorOutput(OutputTail &errorOutput)
{
    qint64 leftOut = 0;
    QList<QByteArray> lines = errorOutput.take(&leftOut).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const int extraLines = lines.size() - kErrorLinesMax;
    if (extraLines > 0) {
        if (leftOut == 0) {
            qInfo().noquote() << QStringLiteral("Error output: %1 earlier lines left out").arg(extraLines);
        } else {
            // Bytes are counted already: these lines count with them.
            for (int i = 0; i < extraLines; i++)
                leftOut += lines.at(i).size() + 1;
        }
        lines.erase(lines.begin(), lines.begin() + extraLines);
    }
    if (leftOut > 0)
        qInfo().noquote() << QStringLiteral("Error output: %1 earlier bytes left out").arg(leftOut);
    for (const QByteArray &line : qAsConst(lines))
        logErrorLine(line);
}

} // namespace

void CmdTask::setLineFilter(std::function<bool(const QByteArray &line)> keep, const QString &kept)
{
    m_keepLine = std::move(keep);
    m_keptLines = kept;
}

void CmdTask::runWaiting(QString &result, QString &error)
{
    // Both streams are read as they come, also while waiting for the program, so
    // that nothing piles up in the process object.
    OutputTail output(kOutputTailBytes, true, m_keepLine);
    OutputTail errorOutput(kErrorTailBytes, false);
    GroupProcess process;
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [&] { output.takeIn(process, QProcess::StandardOutput); });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { errorOutput.takeIn(process, QProcess::StandardError); });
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
    output.takeIn(process, QProcess::StandardOutput);
    errorOutput.takeIn(process, QProcess::StandardError);
    logErrorOutput(errorOutput);
    if (finished) {
        qint64 leftOut = 0;
        QByteArray bytes;
        if (m_keepLine) {
            qint64 lines = 0;
            qint64 kept = 0;
            bytes = output.takeKeptLines(&lines, &kept);
            qInfo().noquote() << QStringLiteral("Result: %1 of %2 lines kept, those that %3").arg(kept).arg(lines).arg(m_keptLines);
        } else {
            bytes = output.take(&leftOut);
        }
        result = QString::fromUtf8(bytes);
        const int logged = tailStart(bytes, kLoggedLineBytes);
        if (leftOut + logged > 0)
            qInfo().noquote() << QStringLiteral("Result: %1 earlier bytes left out").arg(leftOut + logged);
        qInfo() << "Result:  " << (logged > 0 ? QString::fromUtf8(bytes.mid(logged)) : result);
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
