#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What the command line asks of one update run.
struct UpdateOptions {
    QString packagePath;
    QString appPath;
};

// Reads -f (package name in the temporary folder), -p (package path, wins over -f)
// and -a (application to start at the end). Unknown options and missing values
// are ignored; there is no help or version option. arguments[0] is the program.
UpdateOptions parseUpdateOptions(const QStringList &arguments);

// Bounds of the waits of one run, in milliseconds.
namespace UpdateTimeouts {
// Waits for the control link and for a state message of the VPN service (30 s).
int serviceWait();
// Time limit of the package installation (60 s).
int installation();
// Interval of the lines logged while an installer past its limit is waited for (10 s).
int installationProgress();
// Time limit of the other system commands: service status, ps, kill and the
// service manager's unit commands (20 s).
int command();
} // namespace UpdateTimeouts

// The VPN service's control port on 127.0.0.1: 22143, or TOVMIR_UPDATE_SERVICE_PORT
// (tests and trials run their own service there; the product leaves it unset).
quint16 updateServicePort();
