// Server record: JSON reading and writing, validity, ordering, general locations, roles.
#include "RyxServerInfo.h"
#include "log_capture.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

QJsonObject object(const char *json)
{
    // Malformed text gives an empty object and no error, so a typo in a test's JSON shows up as
    // missing keys.
    return QJsonDocument::fromJson(json).object();
}

RyxServerInfo server(const QString &name, int ping, const QString &address = QString(),
                     const QString &location = QString())
{
    // The address falls back to the name because equality looks at addresses and port only.
    // Records with different names would otherwise all compare equal.
    RyxServerInfo record(location, name, address.isEmpty() ? name : address, 8443);
    record.setPing(ping);
    return record;
}

QStringList names(const QList<RyxServerInfo> &list)
{
    QStringList out;
    for (const RyxServerInfo &record : list)
        out << record.name();
    return out;
}

} // namespace

TEST(RyxServerInfoJson, WrittenRecordReadsBackEqualWithUnknownPing)
{
    RyxServerInfo written(QStringLiteral("DE"), QStringLiteral("Europe.Berlin"), QStringLiteral("10.1.2.3"), 443);
    written.setAddress6(QStringLiteral("fd00::3"));
    written.setOnline(QStringLiteral("available"));
    written.setOrderHash(QStringLiteral("0xabc"));
    written.setPing(42);

    const QJsonObject json = written.toJSON();
    // QJsonObject keeps its keys sorted, so the list does not depend on the order of writing. Ping
    // is absent: it is a measurement and is not saved.
    EXPECT_EQ(json.keys(), (QStringList{"Address", "Address6", "Location", "Name", "OrderHash", "Port", "State"}));
    EXPECT_TRUE(json.value("Port").isDouble());

    RyxServerInfo read;
    ASSERT_TRUE(RyxServerInfo::fromJSON(json, read));
    // Equality covers just the addresses and the port, so the other fields are checked one by one
    // below.
    EXPECT_EQ(read, written);
    // The 42 was never written, so the fresh record keeps its default of -1, an unknown ping.
    EXPECT_EQ(read.ping(), -1);
    EXPECT_EQ(read.name(), "Europe.Berlin");
    EXPECT_EQ(read.location(), "DE");
    EXPECT_EQ(read.online(), "available");
    EXPECT_EQ(read.orderHash(), "0xabc");
    EXPECT_TRUE(read.isOnline());
    EXPECT_EQ(RyxServerInfo(json), written);
}

// One row of the table below. jsonValid is what the reader returns and recordValid is what
// isValid() says afterwards; the two can differ. The port is 0 where the reader refuses the
// object.
struct ValidityCase {
    const char *json;
    bool jsonValid;
    bool recordValid;
    int port;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidityCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ValidityCase &c, std::ostream *out)
{
    *out << c.json;
}

class RyxServerInfoValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(RyxServerInfoValidity, ObjectReaderFollowsTheKeyRules)
{
    const ValidityCase &c = GetParam();
    LogCapture log;
    RyxServerInfo record;
    // A value other than the default -1, so that a reader which reset the ping would be noticed.
    record.setPing(7);
    EXPECT_EQ(RyxServerInfo::fromJSON(object(c.json), record), c.jsonValid);
    EXPECT_EQ(record.isValid(), c.recordValid);
    EXPECT_EQ(record.port(), c.port);
    EXPECT_EQ(record.ping(), 7); // the reader never touches ping
    // The warning has to appear exactly when the object is refused: a missing one and a needless
    // one both fail.
    EXPECT_EQ(log.contains("[WRN] [] Invalid json object"), !c.jsonValid);
}

// The reader wants a name, a numeric port and at least one address. An IPv6 address alone
// satisfies it, but not isValid(). A port that is a number is never refused: 70000 keeps its low
// 16 bits, 70000 - 65536 = 4464, while 1.5 and 1e30 are no integers in range and become 0.
INSTANTIATE_TEST_SUITE_P(
    Table, RyxServerInfoValidity,
    testing::Values(ValidityCase{R"({"Address":"1.2.3.4","Name":"a.b","Port":443})", true, true, 443},
                    ValidityCase{R"({"Address":"1.2.3.4","Name":"a.b","Port":"443"})", false, false, 0},
                    ValidityCase{R"({"Address6":"fd00::1","Name":"a.b","Port":443})", true, false, 443},
                    ValidityCase{R"({"Address":"1.2.3.4","Port":443})", false, false, 0},
                    ValidityCase{R"({"Address":"1.2.3.4","Name":"a.b"})", false, false, 0},
                    ValidityCase{R"({"Name":"a.b","Port":443})", false, false, 0},
                    ValidityCase{R"({"Address":"1.2.3.4","Name":"a.b","Port":70000})", true, true, 70000 & 0xffff},
                    ValidityCase{R"({"Address":"1.2.3.4","Name":"a.b","Port":1.5})", true, true, 0},
                    ValidityCase{R"({"Address":"1.2.3.4","Name":"a.b","Port":1e30})", true, true, 0}));

TEST(RyxServerInfoJson, AutoRecordIgnoresItsLocation)
{
    RyxServerInfo record;
    ASSERT_TRUE(RyxServerInfo::fromJSON(object(R"({"Address":"1.1.1.1","Name":"Auto","Port":1,"Location":"DE"})"),
                                        record));
    // The given "DE" is dropped because Auto stands for no fixed place.
    EXPECT_EQ(record.location(), "UNKNOWN");
    EXPECT_TRUE(record.isAuto());
}

TEST(RyxServerInfoJson, ArrayReaderKeepsOnlyDottedNames)
{
    LogCapture log;
    const QJsonArray array = QJsonDocument::fromJson(R"([
        {"Address":"1.1.1.1","Name":"Auto","Port":1},
        {"Address":"2.2.2.2","Name":"Europe.Paris","Port":2},
        {"Address":"3.3.3.3","Name":"Asia.Tokyo","Port":"3"}])").array();
    QVector<RyxServerInfo> records;
    EXPECT_TRUE(RyxServerInfo::fromJSON(array, records));
    // Auto is a valid object but has no dot in its name, so it is left out. Tokyo is refused for
    // its port in quotes, with a warning. Neither makes the call fail, and only Paris remains.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.at(0).address(), "2.2.2.2");
    EXPECT_TRUE(log.contains("[WRN] [] Invalid json object"));
}

TEST(RyxServerInfoJson, ArrayReaderStopsAtANonObject)
{
    LogCapture log;
    const QJsonArray array = QJsonDocument::fromJson(R"([5, {"Address":"2.2.2.2","Name":"E.P","Port":2}])").array();
    QVector<RyxServerInfo> records;
    // An element that is no object ends the reading with false, unlike a refused object, which is
    // skipped. The valid record after the 5 is never reached.
    EXPECT_FALSE(RyxServerInfo::fromJSON(array, records));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(log.contains("[ERR] [] Error parse QJsonValue to QJsonObject"));
}

TEST(RyxServerInfoJson, ArrayReaderAppendsToWhatTheCallerHolds)
{
    QVector<RyxServerInfo> records{server("Old.One", 1)};
    EXPECT_TRUE(RyxServerInfo::fromJSON(QJsonArray(), records));
    // An empty array counts as success and the old record stays, so a caller that wants only the
    // new ones must start with an empty vector.
    EXPECT_EQ(records.size(), 1);
}

TEST(RyxServerInfoOrder, EqualityIgnoresAllButAddressesAndPort)
{
    RyxServerInfo a(QStringLiteral("DE"), QStringLiteral("A.x"), QStringLiteral("1.2.3.4"), 80);
    RyxServerInfo b(QStringLiteral("FR"), QStringLiteral("B.y"), QStringLiteral("1.2.3.4"), 80);
    b.setPing(99);
    // Location, name and ping all differ here, yet the records count as the same server.
    EXPECT_EQ(a, b);
    b.setPort(81);
    EXPECT_NE(a, b);
    // The port is put back first, so that the next difference comes from the IPv6 address alone.
    b.setPort(80);
    b.setAddress6(QStringLiteral("fd00::1"));
    EXPECT_NE(a, b);
}

TEST(RyxServerInfoOrder, SortPutsAutoFirstAndUnknownPingLast)
{
    QList<RyxServerInfo> list{server("A.30", 30), server("B.unknown", -1), server("C.10", 10), server("Auto", 50)};
    RyxServerInfo::sortServerList(list);
    // Auto leads in spite of its 50 ms, which would place it after A.30. The -1 is not treated as
    // the smallest number but as unknown, behind the measured pings.
    EXPECT_EQ(names(list), (QStringList{"Auto", "C.10", "A.30", "B.unknown"}));
}

TEST(RyxServerInfoOrder, GeneralLocationsStandForTheirFirstServerOutsideTheExcludedLocation)
{
    // The part of the name before the dot is the general location, so Berlin and Paris share
    // "Europe". Mars has no dot and stands for itself.
    const QList<RyxServerInfo> servers{
        server("Europe.Berlin", 40, "10.0.0.1", "DE"),
        server("Europe.Paris", 20, "10.0.0.2", "FR"),
        server("Asia.Tokyo", 5, "10.0.0.3", "JP"),
        server("Mars", -1, "10.0.0.4", "MA"),
    };
    QList<RyxServerInfo> locations;
    RyxServerInfo::addGeneralLocation(servers, locations, QStringLiteral("DE"));

    ASSERT_EQ(locations.size(), 4);
    // Auto takes the first server outside "DE" (Paris) and stands first.
    EXPECT_EQ(locations.at(0).name(), "Auto");
    // Tokyo has the lower ping, 5 against 20, but Paris comes earlier in the list. Auto is chosen
    // by list order and not by speed.
    EXPECT_EQ(locations.at(0).address(), "10.0.0.2");
    // Looked up by name, because only the first and the last place are checked as positions.
    QMap<QString, QString> byName;
    for (const RyxServerInfo &record : locations)
        byName.insert(record.name(), record.address());
    EXPECT_EQ(byName.value("Europe"), "10.0.0.2"); // Berlin is in the excluded location
    EXPECT_EQ(byName.value("Asia"), "10.0.0.3");
    EXPECT_EQ(byName.value("Mars"), "10.0.0.4");
    EXPECT_EQ(locations.last().name(), "Mars"); // unknown ping sorts last
}

TEST(RyxServerInfoRoles, ValueAndVariantMapFollowTheFieldIds)
{
    RyxServerInfo record(QStringLiteral("DE"), QStringLiteral("E.B"), QStringLiteral("1.2.3.4"), 443);
    // An unknown id gives an invalid variant, which views take as "no data".
    EXPECT_FALSE(record.value(999).isValid());
    EXPECT_EQ(record.value(258), QVariant(443));
    // 0 is Qt::DisplayRole, so a plain Qt view shows the name without further setup.
    EXPECT_EQ(record.value(0), QVariant("E.B"));
    EXPECT_EQ(record.value(262), QVariant(-1));

    const QVariantMap map = RyxServerType(record).asVariantMap();
    // The map is what the interface gets. It leaves out the order hash, which the JSON form does
    // contain.
    EXPECT_EQ(map.keys(), (QStringList{"address", "address6", "connQuality", "location", "name", "online", "ping",
                                       "port"}));
    EXPECT_EQ(map.value("port"), QVariant(443));
    EXPECT_EQ(map.value("location"), QVariant("DE"));
}

TEST(RyxServerInfoRoles, TravelsInAVariant)
{
    RyxServerInfo record(QStringLiteral("DE"), QStringLiteral("E.B"), QStringLiteral("1.2.3.4"), 443);
    // The type must be registered under exactly this name, since queued signals and lookups by
    // string find it that way.
    EXPECT_EQ(QMetaType::type("RyxServerInfo"), qMetaTypeId<RyxServerInfo>());
    EXPECT_EQ(QVariant::fromValue(record).value<RyxServerInfo>(), record);
}
