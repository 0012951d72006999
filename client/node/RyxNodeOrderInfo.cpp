/*
 * Keeps one node order as twelve texts in a single array and lets callers reach them by field id,
 * by key name or as a JSON object. A name goes through s_fieldMap to an id, and slot() turns the
 * id into an array index, so an alias and its main name end at the same element. The stream
 * operators carry the JSON form. Unknown ids and names read as an empty text and are ignored on
 * writing.
 */
#include "RyxNodeOrderInfo.h"

#include <QDataStream>
#include <QDebug>
#include <QJsonDocument>

namespace {

// Key under which the price is written for the VPN service and the history.
const QString kPriceCoinsKey = QStringLiteral("price_coins");

// The history model builds its role names from this table through fields(), so a name added here
// becomes a role there. The aliases need ids of their own because that role table is keyed by id.
const QHash<QByteArray, RyxNodeOrderInfo::FieldId> s_fieldMap = {
    {"direction", RyxNodeOrderInfo::Direction},
    {"ext", RyxNodeOrderInfo::Ext},
    {"hash", RyxNodeOrderInfo::Hash},
    {"nodeAddress", RyxNodeOrderInfo::NodeAddress},
    {"nodeLocation", RyxNodeOrderInfo::NodeLocation},
    {"pkey", RyxNodeOrderInfo::Pkey},
    {"price", RyxNodeOrderInfo::Price},
    {"priceUnit", RyxNodeOrderInfo::PriceUnit},
    {"srvUid", RyxNodeOrderInfo::SrvUid},
    {"txCondHash", RyxNodeOrderInfo::TxCondHash},
    {"units", RyxNodeOrderInfo::Units},
    {"version", RyxNodeOrderInfo::Version},
    {"node_addr", RyxNodeOrderInfo::NodeAddrAlias},
    {"node_location", RyxNodeOrderInfo::NodeLocationAlias},
    {"price_unit", RyxNodeOrderInfo::PriceUnitAlias},
    {"srv_uid", RyxNodeOrderInfo::SrvUidAlias},
    {"tx_cond_hash", RyxNodeOrderInfo::TxCondHashAlias},
};

// Written names of the twelve fields, in field order (JSON form and debug form).
const char *const kJsonNames[] = {"direction", "ext",      "hash",   "nodeAddress", "nodeLocation", "pkey",
                                  "price_coins", "priceUnit", "srvUid", "txCondHash", "units",        "version"};
const char *const kDebugNames[] = {"direction", "ext",       "hash",   "nodeAddress", "nodeLocation", "pkey",
                                   "price",     "priceUnit", "srvUid", "txCondHash",  "units",        "version"};

} // namespace

// Ids count from 1 and the array from 0: Version (12) gives 11, and PriceUnitAlias (15) shares
// index 7 with PriceUnit (8). Invalid (0) and ids past the aliases, such as 18, give -1, which a
// caller must test before indexing.
int RyxNodeOrderInfo::slot(int id)
{
    switch (id) {
    case NodeAddrAlias: return NodeAddress - 1;
    case NodeLocationAlias: return NodeLocation - 1;
    case PriceUnitAlias: return PriceUnit - 1;
    case SrvUidAlias: return SrvUid - 1;
    case TxCondHashAlias: return TxCondHash - 1;
    default: return id >= Direction && id <= Version ? id - 1 : -1;
    }
}

const QString &RyxNodeOrderInfo::value(FieldId id) const
{
    // Static because a reference to it is returned and must outlive the call.
    static const QString s_empty;
    const int i = slot(id);
    return i < 0 ? s_empty : m_fields[size_t(i)];
}

void RyxNodeOrderInfo::setValue(FieldId id, const QString &v)
{
    const int i = slot(id);
    if (i >= 0)
        m_fields[size_t(i)] = v;
}

void RyxNodeOrderInfo::setValue(FieldId id, QString &&v)
{
    const int i = slot(id);
    if (i >= 0)
        m_fields[size_t(i)] = std::move(v);
}

const QString &RyxNodeOrderInfo::value(const QByteArray &name) const
{
    return value(s_fieldMap.value(name, Invalid));
}

void RyxNodeOrderInfo::setValue(const QByteArray &name, const QString &v)
{
    setValue(s_fieldMap.value(name, Invalid), v);
}

void RyxNodeOrderInfo::setValue(const QByteArray &name, QString &&v)
{
    // The second std::move is needed: v has a name, so without it the copying overload would be
    // chosen.
    setValue(s_fieldMap.value(name, Invalid), std::move(v));
}

const QHash<QByteArray, RyxNodeOrderInfo::FieldId> &RyxNodeOrderInfo::fields()
{
    return s_fieldMap;
}

QJsonObject RyxNodeOrderInfo::toJsonObject() const
{
    QJsonObject object;
    // Empty fields are written too, so reading the result back overwrites the whole record.
    for (int i = 0; i < kFieldCount; i++)
        object.insert(QLatin1String(kJsonNames[i]), m_fields[size_t(i)]);
    return object;
}

// A member that is not a JSON string is stored as an empty text, because toString() does not
// convert numbers.
void RyxNodeOrderInfo::fromJson(const QJsonObject &object)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // The record's own JSON form carries the price as "price_coins"; reading it
        // back keeps the price. The name stays out of the field table (and the roles).
        if (it.key() == kPriceCoinsKey)
            setPrice(it.value().toString());
        else
            setValue(it.key().toUtf8(), it.value().toString());
    }
}

void RyxNodeOrderInfo::fromJson(const QJsonObject &object, RyxNodeOrderInfo &info)
{
    info.fromJson(object);
}

QDataStream &operator<<(QDataStream &stream, const RyxNodeOrderInfo &info)
{
    stream << QJsonDocument(info.toJsonObject()).toJson(QJsonDocument::Compact);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, RyxNodeOrderInfo &info)
{
    QByteArray bytes;
    stream >> bytes;
    // Unreadable bytes parse to a null document with an empty object, so info then keeps what it
    // held.
    info.fromJson(QJsonDocument::fromJson(bytes).object());
    return stream;
}

QDebug operator<<(QDebug debug, const RyxNodeOrderInfo &info)
{
    debug.nospace() << "OrderInfo(";
    // Stopping at Version keeps the aliases from printing the same fields twice.
    for (int id = RyxNodeOrderInfo::Direction; id <= RyxNodeOrderInfo::Version; id++) {
        if (id > RyxNodeOrderInfo::Direction)
            debug << ", ";
        debug << kDebugNames[id - 1] << ":" << info.value(RyxNodeOrderInfo::FieldId(id));
    }
    debug << ")";
    return debug.space();
}
