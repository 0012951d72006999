#include "RyxLogHandler.h"

#include "RyxUtils.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

RyxLogHandler::RyxLogHandler(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    qDebug() << "RyxChainLogHandler constructor: " << m_filePath;
    m_watcher.addPath(m_filePath);
    // A rotated log is created anew: the folder tells when it is back.
    m_watcher.addPath(QFileInfo(m_filePath).absolutePath());
    moveCaretToEnd();
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &RyxLogHandler::onFileChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &RyxLogHandler::onFolderChanged);
}

void RyxLogHandler::onFileChanged()
{
    // A file that was replaced or removed drops out of the watch list.
    if (!m_watcher.files().contains(m_filePath))
        m_watcher.addPath(m_filePath);
    emit logChanged();
}

void RyxLogHandler::onFolderChanged()
{
    if (!m_watcher.files().contains(m_filePath) && QFileInfo::exists(m_filePath)) {
        m_watcher.addPath(m_filePath);
        emit logChanged();
    }
}

namespace {

// Unread data is read in pieces of this size, and one request hands over at most about
// kRequestBytes of it: a larger backlog takes several requests.
constexpr qint64 kPieceBytes = 64 * 1024;
constexpr qint64 kRequestBytes = 4 * 1024 * 1024;
// How many bytes before the position tell whether the file was rewritten below it.
constexpr qint64 kMarkBytes = 64;

// One line without its line end, decoded with its length (a NUL byte is kept).
QString decodeLine(const char *data, int size)
{
    if (size > 0 && data[size - 1] == '\r')
        --size;
    return QString::fromUtf8(data, size);
}

// The length of the bytes up to the end of their last whole UTF-8 character.
int wholeCharacters(const QByteArray &bytes)
{
    int lead = bytes.size();
    while (lead > 0 && bytes.size() - lead < 3 && (uchar(bytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return bytes.size();
    const uchar first = uchar(bytes[lead - 1]);
    const int length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return bytes.size() - (lead - 1) < length ? lead - 1 : bytes.size();
}

} // namespace

// Binary mode: the position counts every byte, "\r" too, which text mode would drop.
void RyxLogHandler::moveCaretToEnd()
{
    if (!openFollowed())
        return;
    m_position = m_file.size();
    keepMark();
}

// A FIFO or a device put in the file's place is refused without waiting on it.
bool RyxLogHandler::openFollowed()
{
    struct stat st;
    if (RyxUtils::openRegularFile(m_file, m_filePath) != RyxUtils::FileOpen::Opened || ::fstat(m_file.handle(), &st) != 0) {
        m_file.close();
        qWarning() << "Failed to open file " << m_filePath;
        return false;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return true;
}

bool RyxLogHandler::pathNamesFollowed() const
{
    struct stat st;
    return ::stat(QFile::encodeName(m_filePath).constData(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode;
}

bool RyxLogHandler::rewrittenBelowPosition()
{
    if (m_file.size() < m_position)
        return true;
    return !m_mark.isEmpty() && (!m_file.seek(m_position - m_mark.size()) || m_file.read(m_mark.size()) != m_mark);
}

void RyxLogHandler::startOver()
{
    m_position = 0;
    m_mark.clear();
    m_midLine = false;
}

void RyxLogHandler::keepMark()
{
    const qint64 from = qMax(qint64(0), m_position - kMarkBytes);
    m_mark = m_file.seek(from) ? m_file.read(m_position - from) : QByteArray();
}

// Only complete lines: a line still being written is returned once it has its end, unless
// the file is done with (final) and its last line never gets one. Returns whether more may
// be waiting past the request's bound.
bool RyxLogHandler::readLines(QStringList &lines, bool final)
{
    if (!m_file.seek(m_position))
        return false;
    QByteArray line;
    qint64 handed = 0;
    bool more = true;
    bool gave = false;
    while (handed + line.size() < kRequestBytes) {
        const QByteArray piece = m_file.read(kPieceBytes);
        if (piece.isEmpty()) {
            more = false;
            break;
        }
        int start = 0;
        for (int end; (end = piece.indexOf('\n', start)) >= 0; start = end + 1) {
            line.append(piece.constData() + start, end - start);
            // A line end that comes alone ends the piece of a line handed over before it.
            if (!m_midLine || !(line.isEmpty() || line == "\r")) {
                lines << decodeLine(line.constData(), line.size());
                gave = true;
            }
            m_midLine = false;
            handed += line.size() + 1;
            line.clear();
        }
        line.append(piece.constData() + start, piece.size() - start);
    }
    if (more && !gave) {
        // A line longer than one request is handed over in pieces, each of whole characters;
        // a "\r" at the cut may begin the line end, so it waits for the next piece.
        int cut = wholeCharacters(line);
        if (cut > 1 && line.at(cut - 1) == '\r')
            --cut;
        if (cut > 0) {
            lines << QString::fromUtf8(line.constData(), cut);
            handed += cut;
            m_midLine = true;
        }
    } else if (!more && final && !line.isEmpty() && !(m_midLine && line == "\r")) {
        lines << decodeLine(line.constData(), line.size());
        handed += line.size();
    }
    if (handed > 0) {
        m_position += handed;
        keepMark();
    }
    return more;
}

QStringList RyxLogHandler::request()
{
    QStringList lines;
    bool more = false;
    if (m_file.isOpen()) {
        // Looked at first: whatever the old file took before it was replaced is read below.
        const bool replaced = !pathNamesFollowed();
        if (rewrittenBelowPosition()) {
            qInfo() << "Log file truncated, reading it from its start:" << m_filePath;
            startOver();
        }
        more = readLines(lines, replaced);
        if (replaced && !more) {
            m_file.close();
            startOver();
            qInfo() << "Log file rotated, reading the new one from its start:" << m_filePath;
            // When this request hands over the old file's end, the new one is the next one's.
            more = !lines.isEmpty();
        }
    }
    if (!more && !m_file.isOpen() && openFollowed())
        more = readLines(lines, false);
    if (more)
        QMetaObject::invokeMethod(this, &RyxLogHandler::logChanged, Qt::QueuedConnection);
    return lines;
}
