#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// What every server list model shares: role names and the country table.
class RyxAbstractServerList
{
public:
    // 0 "name", 256 "address" ... 262 "connQuality", from RyxServerType::FieldId.
    static const QHash<int, QByteArray> &serverRoleNames();
    // Country name to two-letter code.
    static const QHash<QString, QString> &countryMap();
};
