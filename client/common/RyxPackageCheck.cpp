/*
 * Decides whether a package file may be installed, by walking its path from the root with lstat
 * and testing each component it meets. Folders, links on the way and the final file each have
 * their own test, and the first fault found ends the walk with a text naming it. Link targets are
 * spliced into the names still to be walked, so the folders they lead through get the same tests.
 * A component that is missing or cannot be read gives the "not set" text instead of a refusal.
 */
#include "RyxPackageCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows while resolving one path.
constexpr int kMaxLinks = 40;

const QString s_notSet = QStringLiteral("update package name not set");

bool ownerTrusted(uid_t owner)
{
    return owner == 0 || owner == ::getuid();
}

// Why a folder cannot be trusted to keep its entries, or an empty text.
QString folderFault(const struct stat &st)
{
    if (!ownerTrusted(st.st_uid))
        return QStringLiteral("belongs to another user");
    // A sticky folder lets nobody but the owner of an entry rename or remove it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return QStringLiteral("is writable by group or others");
    return QString();
}

QString fileFault(const struct stat &st)
{
    // Comes first because a link is not a regular file either, and the next test would report it
    // with the less exact text.
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("is writable by group or others");
    if (!ownerTrusted(st.st_uid))
        return QStringLiteral("belongs to another user");
    return QString();
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString &folder)
{
    // "/usr/lib" has its last slash at 4 and gives "/usr"; "/usr" has it at 0 and gives "/", as
    // does "/" itself, so ".." never climbs above the root.
    const int slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

bool readLink(const QString &path, QString *target)
{
    char buffer[PATH_MAX];
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof buffer);
    // readlink cuts a long target without an error, so a completely filled buffer counts as a
    // failure.
    if (size <= 0 || size >= ssize_t(sizeof buffer))
        return false;
    *target = QFile::decodeName(QByteArray(buffer, int(size)));
    return true;
}

} // namespace

// *canonicalPath is written only on success and keeps its old value on every other return.
QString RyxPackageCheck::checkPackageFile(const QString &path, QString *canonicalPath)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return s_notSet;
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString refused = QStringLiteral("update package refused: %1 ").arg(absolute);

    // Resolve the path one component at a time, as the kernel does, and check
    // every folder before anything in it is looked at.
    struct stat st;
    QString current = QStringLiteral("/");
    if (::lstat("/", &st) != 0)
        return s_notSet;
    // The loop never tests the root itself, so it is done here once, which also covers absolute
    // link targets that restart there.
    QString fault = folderFault(st);
    if (!fault.isEmpty())
        return refused + QStringLiteral("lies in the folder /, which %1").arg(fault);
    // Throughout the loop, current is a link-free folder that has passed folderFault, and pending
    // holds the names still to resolve below it.
    QStringList pending = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = parentOf(current);
            continue;
        }
        const QString next = joined(current, name);
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0)
            return s_notSet;
        // Only the last name is judged as the package, so a link there is refused, not followed.
        if (pending.isEmpty()) {
            fault = fileFault(st);
            if (!fault.isEmpty())
                return refused + fault;
            *canonicalPath = next;
            return QString();
        }
        if (S_ISLNK(st.st_mode)) {
            if (!ownerTrusted(st.st_uid))
                return refused + QStringLiteral("is reached through the symbolic link %1, which belongs to another user").arg(next);
            QString target;
            if (++links > kMaxLinks)
                return refused + QStringLiteral("is reached through too many symbolic links");
            if (!readLink(next, &target))
                return s_notSet;
            if (target.startsWith(QLatin1Char('/')))
                current = QStringLiteral("/");
            // A relative target continues from the folder holding the link: for /a/l/p with l
            // pointing to ../b, pending becomes "..", "b", "p" and the walk ends at /b/p.
            pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return s_notSet;
        fault = folderFault(st);
        if (!fault.isEmpty())
            return refused + QStringLiteral("lies in the folder %1, which %2").arg(next, fault);
        current = next;
    }
    return s_notSet; // the path named the root folder
}
