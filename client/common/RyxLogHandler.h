#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// Follows a growing text file (a log): announces each change with logChanged() and, on
// request(), returns the complete lines added since the previous request. It starts at the
// end of the file, so lines written before it was created are never returned. A request
// reads about 4 MiB at most; when more is waiting it announces logChanged() again.
//
// Rotation is followed as tail -F does. The followed file stays open between requests: when
// the path names another file (renamed or deleted and created anew), what the old one still
// held is returned first, then the new file is read from its start; a file cut shorter than
// the position, or rewritten below it (copied and truncated, then written again), is read
// from its start too. Each rotation is logged once, at info level.
class RyxLogHandler : public QObject
{
    Q_OBJECT
public:
    explicit RyxLogHandler(const QString &filePath, QObject *parent = nullptr);

    qint64 position() const { return m_position; }

public slots:
    QStringList request();

signals:
    void logChanged();

private:
    void moveCaretToEnd();
    void onFileChanged();
    void onFolderChanged();
    bool openFollowed();
    bool pathNamesFollowed() const;
    bool rewrittenBelowPosition();
    void startOver();
    bool readLines(QStringList &lines, bool final);
    void keepMark();

    QString m_filePath;
    QFileSystemWatcher m_watcher;
    // The file being followed, held open so that a rotation cannot take what it still holds.
    QFile m_file;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_position = 0;
    // The bytes just before the position, as they were read: a file rewritten below the
    // position no longer has them.
    QByteArray m_mark;
    // The last text handed over was a piece of a line whose end is still to come.
    bool m_midLine = false;
};
