/*
 * Sends the runtime logger's and Qt's messages to one temporary file per process and reads back
 * what was added to it. A LogCapture remembers the file's size as a byte offset, and its queries
 * go through lines(), which rereads the file from that offset, so indexes count from construction
 * or the last clear(). StdoutCapture works on the process's file descriptor instead, swapping it
 * at construction and putting it back at destruction.
 */
#include "log_capture.h"

#include "RyxLogger.h"
#include "ryx_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace ryx_test {

namespace {

// Static because the exit handler, a lambda without captures, has to find the path.
char s_capture_path[4096];

// A name no other process has: a child that ends without its exit handlers leaves its file
// behind, and a later process of the same id (another user's, in a sticky /tmp) must not
// meet it.
QString makeCapturePath()
{
    const QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/ryx-test-log-%1-XXXXXX.log").arg(::getpid()));
    snprintf(s_capture_path, sizeof(s_capture_path), "%s", pattern.constData());
    // The 4 is the length of ".log", which mkstemps leaves in place behind the six X it replaces.
    const int fd = ::mkstemps(s_capture_path, 4);
    if (fd < 0) {
        std::perror("ryx-test-log");
        std::abort();
    }
    ::close(fd);
    std::atexit([] { ::unlink(s_capture_path); });
    return QFile::decodeName(s_capture_path);
}

} // namespace

QString LogCapture::capturePath()
{
    static const QString path = makeCapturePath();
    return path;
}

LogCapture::LogCapture()
{
    const QByteArray path = QFile::encodeName(capturePath());
    ryx_common_deinit();
    ryx_common_init("test", path.constData());
    qInstallMessageHandler(RyxLogger::messageHandler);
    m_offset = QFileInfo(capturePath()).size();
}

LogCapture::~LogCapture() = default;

void LogCapture::clear()
{
    m_offset = QFileInfo(capturePath()).size();
}

QString stripDate(const QString &line)
{
    if (!line.startsWith(QLatin1Char('[')))
        return line;
    // In "[d] [INF] [] hello" the match is at 2, and mid(4) gives "[INF] [] hello".
    const int end = line.indexOf(QLatin1String("] ["));
    if (end < 0)
        return line;
    return line.mid(end + 2);
}

QStringList LogCapture::lines() const
{
    QFile file(capturePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    file.seek(m_offset);
    QStringList out;
    const QStringList raw = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : raw) {
        // The final line feed leaves an empty last piece; blank lines are dropped and take no
        // index.
        if (!line.isEmpty())
            out << stripDate(line);
    }
    return out;
}

QStringList LogCapture::lines(const QString &level) const
{
    QStringList out;
    const QString prefix = QStringLiteral("[%1] ").arg(level);
    for (const QString &line : lines()) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

bool LogCapture::contains(const QString &line) const
{
    return lines().contains(line);
}

int LogCapture::indexOf(const QString &text, int from) const
{
    const QStringList all = lines();
    for (int i = from; i < all.size(); i++) {
        if (all.at(i).contains(text))
            return i;
    }
    return -1;
}

} // namespace ryx_test

#include <cstdio>
#include <fcntl.h>

namespace ryx_test {

StdoutCapture::StdoutCapture()
    : m_path(QDir::tempPath() + QStringLiteral("/ryx-test-stdout-%1.txt").arg(::getpid()))
{
    // Text buffered before the capture must reach the old output, not the file.
    fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    const QByteArray path = QFile::encodeName(m_path);
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    // Flushed while the file is still in place, or the last captured text would land in the
    // restored output.
    fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    QFile::remove(m_path);
}

QByteArray StdoutCapture::text() const
{
    fflush(stdout);
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace ryx_test
