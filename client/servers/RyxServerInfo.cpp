/*
 * Implements the server record: reading and writing JSON, access to fields by model role,
 * ordering, and the list of general locations. JSON goes through a check of the required keys
 * before any field is copied, and the array form also filters by name. Equality and ordering look
 * at different fields, the endpoint and the ping, so two records can be equal and still sort
 * apart. addGeneralLocation fills its entries from real servers and then relies on sortServerList
 * for their order.
 */
#include "RyxServerInfo.h"

#include <QDebug>
#include <QMetaEnum>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// Registers the type during static initialisation so that records can travel through queued signal
// connections; the variable exists only to make the call happen.
[[maybe_unused]] const int s_metaTypeId = qRegisterMetaType<RyxServerInfo>("RyxServerInfo");

const QString kAuto = QStringLiteral("Auto");

// The part of a server name before its first "." (the whole name without one).
QString generalLocation(const QString &name)
{
    // "nl.host.one" gives "nl".
    return name.section(QLatin1Char('.'), 0, 0);
}

// A JSON number as an integer: 0 unless it is integral and fits.
int integralValue(const QJsonValue &value)
{
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < -2147483648.0 || number > 2147483647.0)
        return 0;
    return int(number);
}

} // namespace

RyxServerInfo::RyxServerInfo() = default;

// Records built here start with QualityUnknown, whereas default-built ones start with
// QualityNotRated; the ping is -1 in both.
RyxServerInfo::RyxServerInfo(const QString &location, const QString &name, const QString &address, quint16 port)
    : m_address(address)
    , m_port(port)
    , m_name(name)
    , m_location(location)
    , m_connQuality(QualityUnknown)
{
}

RyxServerInfo::RyxServerInfo(const QJsonObject &object)
{
    // The result is dropped: a refused object leaves the default fields, for which isValid() is
    // false.
    fromJSON(object, *this);
}

bool RyxServerInfo::isAuto() const
{
    return m_name == kAuto;
}

bool RyxServerInfo::isOnline() const
{
    return m_online == QLatin1String("available");
}

bool RyxServerInfo::isValid() const
{
    return !m_address.isEmpty();
}

QVariant RyxServerInfo::value(int role) const
{
    // The casts put a plain int into the variant instead of a quint16 or an enum type.
    switch (role) {
    case RyxServerType::name: return m_name;
    case RyxServerType::address: return m_address;
    case RyxServerType::address6: return m_address6;
    case RyxServerType::port: return int(m_port);
    case RyxServerType::location: return m_location;
    case RyxServerType::online: return m_online;
    case RyxServerType::ping: return m_ping;
    case RyxServerType::connQuality: return int(m_connQuality);
    default: return QVariant();
    }
}

bool RyxServerInfo::operator==(const RyxServerInfo &other) const
{
    // Only the endpoint counts: name, location, state and ping are ignored, and searches by value
    // such as indexOf() follow this rule.
    return m_address == other.m_address && m_address6 == other.m_address6 && m_port == other.m_port;
}

bool RyxServerInfo::operator<(const RyxServerInfo &other) const
{
    // An unknown ping is -1 and therefore sorts before the measured ones; sortServerList() moves
    // such records to the end.
    return m_ping < other.m_ping;
}

QJsonObject RyxServerInfo::toJSON(const RyxServerInfo &record)
{
    // Ping and connection quality are not written, so they do not survive a round trip through
    // JSON.
    return QJsonObject{
        {QStringLiteral("Address"), record.m_address},
        {QStringLiteral("Address6"), record.m_address6},
        {QStringLiteral("Port"), int(record.m_port)},
        {QStringLiteral("Name"), record.m_name},
        {QStringLiteral("State"), record.m_online},
        {QStringLiteral("Location"), record.m_location},
        {QStringLiteral("OrderHash"), record.m_orderHash},
    };
}

bool RyxServerInfo::_isJsonValid(const QJsonObject &object)
{
    // Either address key is enough. Only the port's type is checked: a port given as text, such as
    // "80", is refused.
    return (object.contains(QLatin1String("Address")) || object.contains(QLatin1String("Address6")))
        && object.contains(QLatin1String("Name")) && object.value(QLatin1String("Port")).isDouble();
}

bool RyxServerInfo::fromJSON(const QJsonObject &object, RyxServerInfo &record)
{
    // The check comes first, so a refused object leaves the record untouched.
    if (!_isJsonValid(object)) {
        qWarning() << "Invalid json object";
        return false;
    }
    record.m_orderHash = object.value(QLatin1String("OrderHash")).toString();
    record.m_address = object.value(QLatin1String("Address")).toString();
    record.m_address6 = object.value(QLatin1String("Address6")).toString();
    // The mask keeps the low 16 bits: 65616 becomes 80.
    record.m_port = quint16(integralValue(object.value(QLatin1String("Port"))) & 0xffff);
    record.m_name = object.value(QLatin1String("Name")).toString();
    record.m_online = object.value(QLatin1String("State")).toString();
    // Relies on the name set just above; an "Auto" record gets "UNKNOWN" whatever location the
    // object gives.
    if (record.isAuto())
        record.m_location = QStringLiteral("UNKNOWN");
    else
        record.m_location = object.value(QLatin1String("Location")).toString();
    return true;
}

bool RyxServerInfo::fromJSON(const QJsonArray &array, QVector<RyxServerInfo> &records)
{
    // An element that is not an object ends the parse, and records appended before it stay in the
    // list. An object that fails the check, or whose name has no ".", is merely skipped.
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            qCritical() << "Error parse QJsonValue to QJsonObject";
            return false;
        }
        RyxServerInfo record;
        if (fromJSON(element.toObject(), record) && record.m_name.contains(QLatin1Char('.')))
            records.append(record);
    }
    return !records.isEmpty();
}

void RyxServerInfo::sortServerList(QList<RyxServerInfo> &list)
{
    // Pings 40, -1, 20 sort to -1, 20, 40; the split below then gives 20, 40, -1. The sort is not
    // stable, so records with equal pings may change places.
    std::sort(list.begin(), list.end());
    QList<RyxServerInfo> measured;
    QList<RyxServerInfo> unknown;
    for (const RyxServerInfo &record : qAsConst(list)) {
        if (record.isAuto())
            measured.prepend(record);
        else if (record.m_ping == -1)
            unknown.append(record);
        else
            measured.append(record);
    }
    list = measured + unknown;
}

void RyxServerInfo::addGeneralLocation(const QList<RyxServerInfo> &servers, QList<RyxServerInfo> &locations,
                                       const QString &excludedLocation)
{
    // An empty list is built from the names, with the set removing repeats: "nl.a", "nl.b" and
    // "de.a" give "nl", "de" and "Auto". A filled list keeps its entries and is only refreshed
    // below.
    if (locations.isEmpty()) {
        QSet<QString> names{kAuto};
        for (const RyxServerInfo &server : servers)
            names.insert(generalLocation(server.m_name));
        for (const QString &name : qAsConst(names)) {
            RyxServerInfo record;
            record.m_name = name;
            locations.append(record);
        }
    }

    for (RyxServerInfo &entry : locations) {
        for (const RyxServerInfo &server : servers) {
            if (generalLocation(server.m_name) == entry.m_name && server.m_location != excludedLocation) {
                // The assignment overwrites the whole entry, so its short name is saved and put
                // back. An entry without a matching server keeps its former fields.
                const QString name = entry.m_name;
                entry = server;
                entry.m_name = name;
                break;
            }
        }
    }

    // Sorting has to wait until the entries have taken over the pings of their servers.
    sortServerList(locations);

    for (int i = 0; i < locations.size(); i++) {
        if (!locations.at(i).isAuto())
            continue;
        // "Auto" takes the first suitable server in the order of the caller's list, not the order
        // just sorted; if there is none, the entry stays as it is.
        const auto server = std::find_if(servers.begin(), servers.end(), [&](const RyxServerInfo &candidate) {
            return candidate.m_location != excludedLocation;
        });
        if (server == servers.end())
            continue;
        locations[i] = *server;
        locations[i].m_name = kAuto;
        const int first = locations.indexOf(locations.at(i));
        locations.move(first, 0);
    }
}

QVariantMap RyxServerType::asVariantMap() const
{
    // The enum is walked once and the table reused; each call then reads the record's current
    // values under the enum's own key names, such as "ping".
    static const QVector<QPair<int, QString>> keys = [] {
        QVector<QPair<int, QString>> table;
        const QMetaEnum fields = QMetaEnum::fromType<FieldId>();
        for (int i = 0; i < fields.keyCount(); i++)
            table.append({fields.value(i), QString::fromLatin1(fields.key(i))});
        return table;
    }();
    QVariantMap map;
    for (const auto &key : keys)
        map.insert(key.second, m_record.value(key.first));
    return map;
}
