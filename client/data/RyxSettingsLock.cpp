/*
 * Takes the lock file beside a settings file, first by creating it directly, then through
 * QLockFile when the name already exists. At most one of m_fd and m_qt holds the lock. The
 * destructor gives back the direct one, and the QLockFile member releases its own.
 */
#include "RyxSettingsLock.h"
#include "ryx_file_utils.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// What QLockFile writes into a lock file: process id, program name, host, machine and boot.
QByteArray lockFileText()
{
    // Built once per process; the pid stays outside, so a forked child writes its own.
    static const QByteArray rest = [] {
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        QByteArray program = n > 0 ? QByteArray(exe, int(n)) : QByteArray();
        if (program.endsWith(" (deleted)"))
            program.chop(10);
        return QFileInfo(QFile::decodeName(program)).fileName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8() +
               '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
    }();
    return QByteArray::number(::getpid()) + '\n' + rest;
}

} // namespace

RyxSettingsLock::RyxSettingsLock(const QString &file)
    : m_file(file + QLatin1String(".lock"))
    , m_name(QFile::encodeName(m_file))
{
}

RyxSettingsLock::~RyxSettingsLock()
{
    // The name goes while the flock is still held. Closed first, another process could take the
    // file over and lose its lock to this unlink.
    if (m_fd >= 0) {
        ::unlink(m_name.constData());
        ::close(m_fd);
    }
}

RyxSettingsLock::Outcome RyxSettingsLock::take(int waitMs)
{
    // O_EXCL lets just one process create the file.
    m_fd = ::open(m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_EX | LOCK_NB);
        const QByteArray text = lockFileText();
        if (ryx_file_write_all(m_fd, text.constData(), size_t(text.size())) == 0)
            return Outcome::Taken;
        ::unlink(m_name.constData());
        ::close(m_fd);
        m_fd = -1;
        return Outcome::CannotBeMade;
    }
    if (errno != EEXIST)
        return Outcome::CannotBeMade;
    m_qt = std::make_unique<QLockFile>(m_file);
    if (m_qt->tryLock(waitMs))
        return Outcome::Taken;
    return m_qt->error() == QLockFile::LockFailedError ? Outcome::Held : Outcome::CannotBeMade;
}
