#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The lines of a `ps -e` listing whose command column (the fourth) is one of the
// names, or a path with a piece equal to it, split into their columns; grouped by
// name in the order of the names. The columns of the selected lines are logged; of
// the other lines that contain a name only the first few for each name, then a
// count of the rest.
QList<QStringList> psParse(const QString &psOutput, const QStringList &names);

// Whether a line of the listing contains one of the names (UTF-8): the lines
// psParse looks at, all others it passes over.
bool psLineNamesAny(const QByteArray &line, const QList<QByteArray> &names);

// "-9" followed by the process id (first column) of each entry, in order.
QStringList killArguments(const QList<QStringList> &list);

// Whether the output of `service <unit> status` says the unit runs: the lower-cased
// text contains "running" but not "not running".
bool statusSaysRunning(const QString &statusOutput);
