/*
 * Builds the role table once, from the meta-object of the RyxServerType::FieldId enum, so a key
 * added to that enum becomes a model role with no change here; the country lookup hands on the
 * first country table.
 */
#include "RyxAbstractServerList.h"

#include "RyxCountryTables.h"
#include "RyxServerInfo.h"

#include <QMetaEnum>

const QHash<int, QByteArray> &RyxAbstractServerList::serverRoleNames()
{
    static const QHash<int, QByteArray> names = [] {
        QHash<int, QByteArray> table;
        const QMetaEnum fields = QMetaEnum::fromType<RyxServerType::FieldId>();
        for (int i = 0; i < fields.keyCount(); i++)
            table.insert(fields.value(i), QByteArray(fields.key(i)));
        return table;
    }();
    return names;
}

const QHash<QString, QString> &RyxAbstractServerList::countryMap()
{
    return RyxCountryTables::first();
}
