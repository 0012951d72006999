#include "RyxPackageCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

QString RyxPackageCheck::checkPackageFile(const QString &path, QString *absolutePath)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return QStringLiteral("update package name not set");
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat st;
    if (::lstat(QFile::encodeName(absolute).constData(), &st) != 0)
        return QStringLiteral("update package name not set");
    const QString refused = QStringLiteral("update package refused: %1 ").arg(absolute);
    if (S_ISLNK(st.st_mode))
        return refused + QStringLiteral("is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return refused + QStringLiteral("is not a regular file");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return refused + QStringLiteral("is writable by group or others");
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return refused + QStringLiteral("belongs to another user");
    *absolutePath = absolute;
    return QString();
}
