// The older server model and the location pictures.
#include "RyxLocationInfo.h"
#include "RyxServersData.h"
#include "log_capture.h"
#include "model_test_util.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using servers_test::ModelTester;
using servers_test::server;

namespace {

// Exercises the older server list model and the store of location pictures through return values,
// signal counts and captured log lines. Spies watches one model: selections made by a caller,
// selections reported by the service, and added servers. The two selection signals are counted
// apart because a choice that comes from the service must not look like a request to change
// servers. Counting starts when Spies is built, so the selection tests add their first servers
// before creating it.
struct Spies {
    explicit Spies(RyxServersData &model)
        : requested(&model, &RyxServersData::currentServerNameChanged)
        , fromService(&model, &RyxServersData::currentServerNameChangedNotRequestChangingServer)
        , added(&model, &RyxServersData::serverAdded)
    {
    }
    QSignalSpy requested;
    QSignalSpy fromService;
    QSignalSpy added;
};

} // namespace

TEST(RyxServersData, AddServerFillsARowAndRegistersItsLocation)
{
    RyxServersData model;
    ModelTester tester(&model);
    Spies spies(model);
    model.addServer(QStringLiteral("fr"), QStringLiteral("Europe.France.Paris"), QStringLiteral("192.0.2.1"), 1194);
    // The empty location is registered as UNKNOWN, while the flag still resolves to JP because it
    // is derived from the name and not from the location.
    model.addServer(server(15, QStringLiteral("Asia.Japan"), QString()));

    ASSERT_EQ(model.serversCount(), 2);
    EXPECT_EQ(spies.added.count(), 2);
    EXPECT_EQ(spies.added.at(0).at(0).value<RyxServerInfo>().name(), "Europe.France.Paris");
    const QModelIndex first = model.index(0);
    EXPECT_EQ(model.data(first, Qt::DisplayRole).toString(), "Europe.France.Paris");
    EXPECT_EQ(model.data(first, RyxServersData::FlagRole).toString(), "://country/FR.png");
    EXPECT_EQ(model.data(first, RyxServersData::AddressRole).toString(), "192.0.2.1");
    EXPECT_EQ(model.data(model.index(1), RyxServersData::PingRole).toInt(), 15);
    EXPECT_EQ(model.data(model.index(1), RyxServersData::FlagRole).toString(), "://country/JP.png");
    // Only two roles are reported by itemData(), although address and ping can be read through
    // data() as well.
    EXPECT_EQ(model.itemData(first).size(), 2);
    EXPECT_EQ(model.locations().locations(), (QStringList{"FR", "UNKNOWN"}));
    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    EXPECT_TRUE(model.flags(first) & Qt::ItemIsEnabled);
}

TEST(RyxServersData, FlagPathComesFromTheLastCountryPartOfTheName)
{
    // The name is split at dots and the last part that is a known country wins: in
    // "Europe..Germany.France" the empty part is skipped and France beats Germany, while in
    // "Germany.Berlin" Berlin is no country, so Germany stays. Matching is case-sensitive, and a
    // name without any known country gives an empty path.
    const std::pair<const char *, const char *> cases[] = {
        {"Germany", "://country/DE.png"},
        {"Germany.Berlin", "://country/DE.png"},
        {"Europe..Germany.France", "://country/FR.png"},
        {"Russian Federation.Moscow", "://country/RU.png"},
        {"Russia.Moscow", ""}, // the first table's spelling
        {"GERMANY", ""},
        {"Nowhere.Else", ""},
        {"", ""},
    };
    // The name is added to the failure message because all cases share this one line.
    for (const auto &c : cases)
        EXPECT_EQ(RyxServersData::findInCountriesMap(QString::fromUtf8(c.first)), QLatin1String(c.second)) << c.first;
}

TEST(RyxServersData, SelectingTheCurrentRowEmitsOnlyOnChange)
{
    RyxServersData model;
    model.addServer(server(1, "Europe.A"));
    model.addServer(server(2, "Europe.B"));
    Spies spies(model);

    // The first call moves the selection to row 1. The next two name the same server, once by row
    // and once by name, so the signal count must stay at 1.
    model.setCurrentServer(1);
    model.setCurrentServer(1);
    model.setCurrentServer(QStringLiteral("Europe.B"));
    EXPECT_EQ(spies.requested.count(), 1);
    EXPECT_EQ(spies.requested.at(0).at(0).toString(), "Europe.B");
    EXPECT_EQ(model.currentServerName(), "Europe.B");
    EXPECT_EQ(model.currentServerAdress(), "192.0.2.2");

    // Unknown selections keep the current server.
    model.setCurrentServer(7);
    model.setCurrentServer(-1);
    model.setCurrentServer(QStringLiteral("Nowhere.X"));
    const RyxServerInfo stranger = server(99, "Europe.Z");
    model.setCurrentServer(&stranger);
    model.setCurrentServer(static_cast<const RyxServerInfo *>(nullptr));
    model.setCurrentServerNotSignal(5);
    EXPECT_EQ(spies.requested.count(), 1);
    EXPECT_EQ(spies.fromService.count(), 0);
    EXPECT_EQ(model.currentServerName(), "Europe.B");

    // This is a copy, so the selection by pointer has to compare the record's contents and not its
    // address in memory.
    const RyxServerInfo a = model.servers().at(0);
    model.setCurrentServer(&a);
    EXPECT_EQ(model.currentServerName(), "Europe.A");
    EXPECT_EQ(spies.requested.count(), 2);
}

TEST(RyxServersData, ServerFromTheServiceIsAddedAndSelectedWithoutARequest)
{
    RyxServersData model;
    ModelTester tester(&model);
    model.addServer(server(1, "Europe.A"));
    Spies spies(model);
    LogCapture log;

    // The model holds only Europe.A, so this record must first be added as a row before it can
    // become the current one.
    const RyxServerInfo fromService = server(5, "Asia.New");
    model.setCurrentServerFromService(&fromService);
    EXPECT_EQ(spies.added.count(), 1);
    EXPECT_EQ(spies.fromService.count(), 1);
    EXPECT_EQ(spies.fromService.at(0).at(0).toString(), "Asia.New");
    EXPECT_EQ(spies.requested.count(), 0);
    EXPECT_EQ(model.serversCount(), 2);
    EXPECT_TRUE(log.contains("[DBG] [] Selecting the current server received from the service:  \"Asia.New\""));

    // Neither a repeated report nor a null pointer may add a row or emit again. The service can
    // therefore report the same server repeatedly without the list growing.
    model.setCurrentServerFromService(&fromService); // already there and current
    model.setCurrentServerFromService(nullptr);
    EXPECT_EQ(spies.added.count(), 1);
    EXPECT_EQ(spies.fromService.count(), 1);
    EXPECT_EQ(model.serversCount(), 2);
}

TEST(RyxServersData, RowOperationsStayConsistentForViews)
{
    RyxServersData model;
    ModelTester tester(&model);
    // Both spies are attached before the first row is added, so the totals at the end cover the
    // whole sequence of operations.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy cleared(&model, &RyxServersData::serversCleared);
    for (int i = 1; i <= 4; i++)
        model.addServer(server(i, QStringLiteral("Europe.S%1").arg(i)));

    // The lookup by name ignores case: "europe.s3" finds Europe.S3, the third server, at row 2.
    EXPECT_EQ(model.indexOf(QStringLiteral("europe.s3")).row(), 2);
    // The same text is searched for among the addresses here, where it matches nothing.
    EXPECT_FALSE(model.indexOf(QStringLiteral("Europe.S3"), RyxServersData::AddressRole).isValid());
    EXPECT_FALSE(model.indexOf(QStringLiteral("none")).isValid());

    // Of the four rows, 2 and 3 are removed and the count of 10 is cut to what exists. A start
    // outside the list, as in the next calls, is refused instead.
    EXPECT_TRUE(model.removeRows(2, 10)); // rows beyond the end are ignored
    EXPECT_EQ(model.serversCount(), 2);
    EXPECT_FALSE(model.removeRows(5, 1));
    EXPECT_FALSE(model.removeRows(-1, 1));
    EXPECT_FALSE(model.insertRows(3, 1));
    EXPECT_FALSE(model.setData(model.index(0), QVariant::fromValue(server(9)), Qt::DisplayRole));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // A value that is not a server record is accepted and converted to a default one, so the row
    // stays but loses its name.
    EXPECT_TRUE(model.setData(model.index(0), QStringLiteral("not a record")));
    EXPECT_EQ(model.data(model.index(0)).toString(), QString()); // a default record
    ASSERT_EQ(changed.count(), 1);
    // The flag is derived from the name, so a changed record has to announce both roles or views
    // would keep the old picture.
    EXPECT_EQ(changed.at(0).at(2).value<QVector<int>>(), (QVector<int>{Qt::DisplayRole, RyxServersData::FlagRole}));

    // Packing replaces the two remaining rows with both source lists, the first list before the
    // second: 1 + 2 = 3 rows, with Europe.P3 last.
    model.setPackSources({server(10, "Europe.P1")}, {server(11, "Europe.P2"), server(12, "Europe.P3")});
    model.packServerList();
    EXPECT_EQ(model.serversCount(), 3);
    EXPECT_EQ(model.data(model.index(2)).toString(), "Europe.P3");
    model.clearServerList();
    EXPECT_EQ(model.serversCount(), 0);
    // Packing and clearing make two resets in all, while serversCleared is emitted just once.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(cleared.count(), 1);
}

TEST(RyxLocationInfo, KeysAreUpperCaseAndMissingPicturesWarn)
{
    RyxLocationInfo locations;
    // "de" and "De" become the same key DE, so the later picture replaces the earlier one. With
    // the empty name stored as UNKNOWN, three calls leave two entries.
    locations.addLocation(QStringLiteral("de"), QStringLiteral(":/p/de.png"));
    locations.addLocation(QString(), QString());
    locations.addLocation(QStringLiteral("De"), QStringLiteral(":/p/de2.png"));
    EXPECT_EQ(locations.count(), 2);
    EXPECT_EQ(locations.locations(), (QStringList{"DE", "UNKNOWN"}));
    EXPECT_EQ(locations.picturePath(QStringLiteral("DE")), ":/p/de2.png");
    EXPECT_EQ(locations.picturePath(QStringLiteral("de")), ":/p/de2.png");
    EXPECT_TRUE(locations.contain(QStringLiteral("unknown")));
    // Only adding turns an empty name into UNKNOWN; a lookup with an empty name finds nothing.
    EXPECT_FALSE(locations.contain(QString()));

    LogCapture log;
    // UNKNOWN exists but has no picture, and FR does not exist at all. Both return an empty path,
    // so only the warnings tell the two cases apart.
    EXPECT_EQ(locations.picturePath(QStringLiteral("UNKNOWN")), QString());
    EXPECT_EQ(locations.picturePath(QStringLiteral("FR")), QString());
    EXPECT_EQ(log.lines("WRN"), (QStringList{"[WRN] [] Not found picture for current location. Return default!",
                                             "[WRN] [] Not found location. Return default!"}));

    RyxLocationFields moved(QStringLiteral("p"));
    RyxLocationFields target(std::move(moved));
    EXPECT_EQ(target.picturePath(), "p");
    EXPECT_EQ(moved.picturePath(), QString()); // NOLINT(bugprone-use-after-move): the source is left empty
}
