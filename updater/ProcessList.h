#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The lines of a `ps -e` listing whose command column (the fourth) is one of the
// names, or a path with a piece equal to it, split into their columns; grouped by
// name in the order of the names.
QList<QStringList> psParse(const QString &psOutput, const QStringList &names);

// "-9" followed by the process id (first column) of each entry, in order.
QStringList killArguments(const QList<QStringList> &list);

// Whether the output of `service <unit> status` says the unit runs: the lower-cased
// text contains "running" but not "not running".
bool statusSaysRunning(const QString &statusOutput);
