#pragma once

#include <QString>

// Why the package must not be installed, or an empty text. On success
// *absolutePath holds the absolute path to hand to the package manager.
// A missing file gives "update package name not set"; a file that is not a
// regular file, is a symbolic link, is writable by group or others, or belongs
// to anyone but root or the user running the updater is refused, since it
// would be installed with administrator rights.
QString checkPackageFile(const QString &path, QString *absolutePath);
