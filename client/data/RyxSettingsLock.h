#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QLockFile;

// Qt's lock of a settings file ("<file>.lock", as QSettings::sync takes it), released when this
// ends. Nobody holding it, it is made as QLockFile makes it (the same contents, so that Qt takes
// over the lock of a process that died) but without syncing the lock file to disk: a lock
// outlives no crash. A held one is waited for, and a stale one taken over, by QLockFile itself.
class RyxSettingsLock
{
public:
    enum class Outcome { Taken, Held, CannotBeMade };

    explicit RyxSettingsLock(const QString &file);
    ~RyxSettingsLock();
    RyxSettingsLock(const RyxSettingsLock &) = delete;
    RyxSettingsLock &operator=(const RyxSettingsLock &) = delete;

    // Held: another process held it for `waitMs`. CannotBeMade: no lock can be made beside the
    // file (a folder the user cannot write), so no save of Qt's can be made there either.
    Outcome take(int waitMs);

private:
    const QString m_file;
    const QByteArray m_name;
    int m_fd = -1;
    std::unique_ptr<QLockFile> m_qt;
};
