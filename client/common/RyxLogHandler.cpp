#include "RyxLogHandler.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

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
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open file " << file.fileName();
        return;
    }
    m_position = file.size();
}

QStringList RyxLogHandler::request()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open file " << file.fileName();
        return {};
    }
    // A file shorter than the position (truncated, or rotated and not yet grown back) gives nothing.
    if (file.size() <= m_position || !file.seek(m_position))
        return {};
    // Only complete lines: a line still being written is returned once it has its end.
    QStringList lines;
    QByteArray line;
    qint64 handed = 0;
    bool more = true;
    while (handed + line.size() < kRequestBytes) {
        const QByteArray piece = file.read(kPieceBytes);
        if (piece.isEmpty()) {
            more = false;
            break;
        }
        int start = 0;
        for (int end; (end = piece.indexOf('\n', start)) >= 0; start = end + 1) {
            line.append(piece.constData() + start, end - start);
            lines << decodeLine(line.constData(), line.size());
            handed += line.size() + 1;
            line.clear();
        }
        line.append(piece.constData() + start, piece.size() - start);
    }
    // A line longer than one request is handed over in pieces, each of whole characters.
    if (more && lines.isEmpty()) {
        const int cut = wholeCharacters(line);
        lines << QString::fromUtf8(line.constData(), cut);
        handed += cut;
    }
    m_position += handed;
    if (more)
        QMetaObject::invokeMethod(this, &RyxLogHandler::logChanged, Qt::QueuedConnection);
    return lines;
}
