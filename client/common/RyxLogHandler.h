#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

// Follows a growing text file (a log): announces each change with logChanged() and, on
// request(), returns the complete lines added since the previous request. It starts at the
// end of the file, so lines written before it was created are never returned. A request
// reads about 4 MiB at most; when more is waiting it announces logChanged() again.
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

    QString m_filePath;
    QFileSystemWatcher m_watcher;
    qint64 m_position = 0;
};
