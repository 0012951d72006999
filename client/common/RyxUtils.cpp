/*
 * Turns serialised bytes back into values, runs shell commands with a time limit, and opens
 * regular files without blocking on anything else. Each fromByteArray specialisation goes through
 * readFromBytes, which picks a readValue overload that compares announced lengths or counts, where
 * the type has them, with the input left before Qt allocates. openRegularFile wraps the descriptor
 * that openRegularFd has opened and checked.
 */
#include "RyxUtils.h"
#include "Utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <stdexcept>
#include <unistd.h>

namespace {

const QString kShell = QStringLiteral("sh");
const QString kShellArg = QStringLiteral("-c");
// QDataStream writes this length for a null text or byte array; no bytes follow it, so readLength
// lets it pass.
constexpr quint32 kNullLength = 0xffffffffu;

// Bytes not yet read from the stream's device.
qint64 bytesLeft(const QDataStream &stream)
{
    const QIODevice *device = stream.device();
    return device->size() - device->pos();
}

// The length prefix of a byte array or text, refused when more bytes are announced than the
// input still holds (so that nothing is allocated from a hostile count).
bool readLength(QDataStream &stream, quint32 &length)
{
    stream >> length;
    if (stream.status() != QDataStream::Ok)
        return false;
    // Lengths count bytes, not characters: the text "ab" is announced as 4, being UTF-16. A prefix
    // of 100 with 4 bytes left marks the stream corrupt.
    if (length != kNullLength && qint64(length) > bytesLeft(stream)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    return true;
}

// Each reader checks the lengths ahead of it, then lets Qt read its own serialised form.
// Byte arrays, texts and JSON arrays (held as their compact JSON text) start with a length.
template <typename T>
bool readValue(QDataStream &stream, T &value)
{
    const qint64 start = stream.device()->pos();
    quint32 length = 0;
    if (!readLength(stream, length))
        return false;
    // Qt's operator reads the length itself, so the stream has to go back to the prefix first.
    stream.device()->seek(start);
    stream >> value;
    return stream.status() == QDataStream::Ok;
}

bool readValue(QDataStream &stream, QStringList &value)
{
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return false;
    // Every text takes at least its four-byte length.
    if (qint64(count) * 4 > bytesLeft(stream)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return false;
    }
    value.clear();
    // The check above bounds count by a quarter of the bytes left, so the reservation stays in
    // proportion to the input. Its product is taken in 64 bits, where even 0xffffffff times 4 does
    // not wrap.
    value.reserve(int(count));
    for (quint32 i = 0; i < count; i++) {
        QString text;
        if (!readValue(stream, text))
            return false;
        value.append(text);
    }
    return true;
}

bool readValue(QDataStream &stream, bool &value)
{
    stream >> value;
    return stream.status() == QDataStream::Ok;
}

// Every failure caught here ends in a warning and T{}, so a caller cannot tell bad input from a
// stored empty value or false.
template <typename T>
T readFromBytes(const QByteArray &bytes)
{
    try {
        QDataStream stream(bytes);
        stream.setVersion(RyxUtils::kStreamVersion);
        T value{};
        if (!readValue(stream, value))
            throw std::runtime_error("Failed to read data from QByteArray.");
        return value;
    } catch (const std::bad_alloc &) {
        qWarning() << "[RyxUtils] MEMORY ALLOCATION FAILED while reading from QByteArray.";
    } catch (const std::exception &e) {
        qWarning() << "[RyxUtils] EXCEPTION OCCURRED:" << e.what();
    } catch (...) {
        qWarning() << "[RyxUtils] EXCEPTION OCCURRED:" << "unknown exception";
    }
    return T{};
}

// A shell in a process group of its own, so that a timeout ends whatever it started.
class GroupProcess : public QProcess
{
protected:
    // Runs in the child before the shell is executed. The child becomes leader of a new group
    // whose id equals its pid, which the negative pid in shellCmd relies on.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

} // namespace

template <> QString RyxUtils::fromByteArray<QString>(const QByteArray &bytes) { return readFromBytes<QString>(bytes); }
template <> QByteArray RyxUtils::fromByteArray<QByteArray>(const QByteArray &bytes)
{
    return readFromBytes<QByteArray>(bytes);
}
template <> QStringList RyxUtils::fromByteArray<QStringList>(const QByteArray &bytes)
{
    return readFromBytes<QStringList>(bytes);
}
template <> QJsonArray RyxUtils::fromByteArray<QJsonArray>(const QByteArray &bytes)
{
    return readFromBytes<QJsonArray>(bytes);
}
template <> bool RyxUtils::fromByteArray<bool>(const QByteArray &bytes) { return readFromBytes<bool>(bytes); }

QString RyxUtils::shellCmd(const QString &command, int timeoutMs)
{
    GroupProcess process;
    process.start(kShell, {kShellArg, command}, QIODevice::ReadWrite);
    if (process.waitForStarted() && !process.waitForFinished(timeoutMs)) {
        const qint64 pid = process.processId();
        // processId() is 0 once the process is no longer running, and kill with 0 would signal the
        // caller's own group.
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        process.waitForFinished(-1);
        qWarning() << "Shell cmd" << command << "did not finish within" << timeoutMs << "ms";
        return QString();
    }
    QString text = Utils::textUpToZero(process.readAllStandardOutput());
    if (text.isEmpty()) {
        qWarning() << "Result shell cmd " << command << "is empty";
        return text;
    }
    // Only one line end goes: "a\n\n" becomes "a\n", and a lone "\n" becomes an empty text without
    // the warning above.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// On success the caller owns the returned descriptor and st describes the file; on refusal the
// result is -1. outcome and reason may both be null.
int RyxUtils::openRegularFd(const QString &path, struct stat &st, FileOpen *outcome, QString *reason)
{
    const auto refuse = [&](FileOpen why, const QString &text) {
        if (outcome)
            *outcome = why;
        if (reason)
            *reason = text;
        return -1;
    };
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both are then refused by the type check.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // ENOTDIR means that a parent in the path is no folder, so the file counts as missing;
        // other errors, such as EACCES, give Unreadable.
        return refuse(error == ENOENT || error == ENOTDIR ? FileOpen::Missing : FileOpen::Unreadable,
                      QString::fromLocal8Bit(std::strerror(error)));
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(FileOpen::NotRegular, QStringLiteral("not a regular file"));
    }
    // Reads of a regular file never wait; the flag goes so that nothing downstream sees it.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (outcome)
        *outcome = FileOpen::Opened;
    return fd;
}

RyxUtils::FileOpen RyxUtils::openRegularFile(QFile &file, const QString &path, QString *reason)
{
    struct stat st;
    FileOpen outcome = FileOpen::Opened;
    const int fd = openRegularFd(path, st, &outcome, reason);
    if (fd < 0)
        return outcome;
    file.setFileName(path);
    // AutoCloseHandle passes the descriptor to file only when this open succeeds; otherwise it
    // must be closed here.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        if (reason)
            *reason = file.errorString();
        return FileOpen::Unreadable;
    }
    return FileOpen::Opened;
}

QString RyxUtils::tempFolder()
{
    const QString folder = QDir::tempPath();
    // tempPath() can name a folder that does not exist, for instance through TMPDIR, hence the
    // fallback.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QStringLiteral("/tmp");
}
