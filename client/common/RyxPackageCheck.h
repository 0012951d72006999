#pragma once

#include <QString>

// Checks on a package file that is about to be installed with administrator
// rights. The updater runs them before the installation, and so does whatever
// starts the updater, so both refuse the same files with the same texts.
namespace RyxPackageCheck {

// Why the package must not be installed, or an empty text. On success
// *canonicalPath holds the path with every symbolic link resolved: the path to
// hand to the package manager, so that no link is followed again later.
//
// A missing file gives "update package name not set". Refused, with a text
// that names the reason: a file that is itself a symbolic link, is not a
// regular file, is writable by group or others or belongs to anyone but root
// or the user running the program; a file in a folder (or reached through a
// symbolic link in a folder) that belongs to anyone else, or that group or
// others may write without the sticky bit; a symbolic link on the way that
// belongs to anyone else. Such a file could be planted or swapped by another
// user between the check and the installation.
QString checkPackageFile(const QString &path, QString *canonicalPath);

} // namespace RyxPackageCheck
