#pragma once

#include <QHash>
#include <QMap>
#include <QString>

// English country names to two-letter codes. Both tables hold the same 209 codes; the second
// spells 21 of the names in their longer form ("Russian Federation" for "Russia"). Lookups are
// exact and case-sensitive.
namespace RyxCountryTables {
// The server list models' table.
const QHash<QString, QString> &first();
// The older server model's table, ordered by name.
const QMap<QString, QString> &second();
} // namespace RyxCountryTables
