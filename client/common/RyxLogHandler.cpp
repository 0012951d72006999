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

void RyxLogHandler::moveCaretToEnd()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Failed to open file " << file.fileName();
        return;
    }
    m_position = file.size();
}

QStringList RyxLogHandler::request()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Failed to open file " << file.fileName();
        return {};
    }
    // A file shorter than the position (truncated, or rotated and not yet grown back) gives nothing.
    if (file.size() <= m_position || !file.seek(m_position))
        return {};
    const QByteArray added = file.readAll();
    // Only complete lines: a line still being written is returned once it has its end.
    const int end = added.lastIndexOf('\n');
    if (end < 0)
        return {};
    QStringList lines;
    for (const QByteArray &line : added.left(end).split('\n'))
        lines << QString::fromUtf8(line.endsWith('\r') ? line.chopped(1) : line);
    m_position += end + 1;
    return lines;
}
