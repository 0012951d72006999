#pragma once

#include <QString>

// Checks on a package file that is about to be installed with administrator
// rights. The updater runs them before the installation, and so does whatever
// starts the updater, so both refuse the same files with the same texts.
namespace RyxPackageCheck {

// Why the package must not be installed, or an empty text. On success
// *absolutePath holds the absolute path to hand to the package manager.
// A missing file gives "update package name not set"; a file that is not a
// regular file, is a symbolic link, is writable by group or others, or belongs
// to anyone but root or the user running the program is refused.
QString checkPackageFile(const QString &path, QString *absolutePath);

} // namespace RyxPackageCheck
