#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The lines of a `ps -e` listing whose command column (the fourth) is one of the
// names, or a path with a piece equal to it, split into their columns; grouped by
// name in the order of the names. The columns of every line that contains a name
// are logged, those of the lines not selected only for the first few of each name,
// and then a count of the rest.
QList<QStringList> psParse(const QString &psOutput, const QStringList &names);

// Whether a line of the listing contains one of the names: the lines psParse
// looks at, all others it passes over.
bool psLineNamesAny(const QByteArray &line, const QStringList &names);

// "-9" followed by the process id (first column) of each entry, in order.
QStringList killArguments(const QList<QStringList> &list);

// Whether the output of `service <unit> status` says the unit runs: the lower-cased
// text contains "running" but not "not running".
bool statusSaysRunning(const QString &statusOutput);
