#pragma once

#include <QString>
#include <QStringList>

// What the command line asks of one update run.
struct UpdateOptions {
    QString packagePath;
    QString appPath;
};

// Reads -f (package name in the temporary folder), -p (package path, wins over -f)
// and -a (application to start at the end). Unknown options and missing values
// are ignored; there is no help or version option. arguments[0] is the program.
UpdateOptions parseUpdateOptions(const QStringList &arguments);

// Why the package must not be installed, or an empty text. On success
// *absolutePath holds the absolute path to hand to the package manager.
// A missing file gives "update package name not set"; a file that is not a
// regular file, is a symbolic link, is writable by group or others, or belongs
// to anyone but root or the user running the updater is refused, since it
// would be installed with administrator rights.
QString checkPackageFile(const QString &path, QString *absolutePath);

// Bounds of the waits of one run, in milliseconds.
namespace UpdateTimeouts {
// Waits for the control link and for a state message of the VPN service (30 s).
int serviceWait();
// Time limit of the package installation (60 s).
int installation();
} // namespace UpdateTimeouts
