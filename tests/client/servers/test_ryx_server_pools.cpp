// Central-database server list and the pool of alternative servers.
#include "RyxAlternativeServersContainer.h"
#include "RyxCdbManager.h"
#include "log_capture.h"
#include "model_test_util.h"

#include <QSet>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using servers_test::server;

// Checks the cursor of the central server list and the way the pool of alternative servers fills
// and drains. The list is one process-wide object, so its test clears it before and after use,
// while the pool tests build containers of their own. Pool records come from located(), enter
// through refill() and leave through takeNext(), which returns an invalid record once nothing
// suits the request.
TEST(RyxCdbManager, PositionMovesForwardOnlyWithinTheList)
{
    RyxCdbManager &cdb = RyxCdbManager::instance();
    cdb.clear();
    EXPECT_FALSE(cdb.hasServers());
    EXPECT_FALSE(cdb.currentServer().has_value());
    EXPECT_FALSE(cdb.nextServer());

    LogCapture log;
    cdb.addServer(QStringLiteral("cdb1.example.test"), 8079);
    cdb.addServer(QStringLiteral("192.0.2.10"), 80);
    EXPECT_TRUE(log.contains("[INF] [] [RyxCdbManager] Added CDB server: \"cdb1.example.test\" : 8079"));
    EXPECT_EQ(cdb.toStrings(), (QStringList{"cdb1.example.test:8079", "192.0.2.10:80"}));

    // The current entry is a copy that outlives clear().
    const std::optional<RyxCdbServer> first = cdb.currentServer();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(cdb.nextServer());
    // Index 1 is the last of two entries. A refused step leaves the position there instead of
    // wrapping to 0 or running past the end.
    EXPECT_FALSE(cdb.nextServer());
    EXPECT_EQ(cdb.currentIndex(), 1);
    EXPECT_EQ(cdb.currentServer()->address, "192.0.2.10");

    // With two entries the valid indexes are 0 and 1, so 2 is the first one out of range. Both bad
    // calls must leave the position at 1.
    cdb.setCurrentServer(2);
    cdb.setCurrentServer(-1);
    EXPECT_EQ(cdb.currentIndex(), 1);
    EXPECT_TRUE(log.contains("[WRN] [] [RyxCdbManager] Invalid index setCurrentServer( 2 )"));
    cdb.setCurrentServer(0);
    EXPECT_EQ(cdb.currentServer()->port, 8079);
    cdb.nextServer();
    cdb.resetIndex();
    EXPECT_EQ(cdb.currentIndex(), 0);

    cdb.clear();
    EXPECT_EQ(first->address, "cdb1.example.test");
    EXPECT_FALSE(cdb.currentServer().has_value());
    EXPECT_EQ(&cdb, &RyxCdbManager::instance());
}

namespace {

RyxServerInfo located(const QString &address, const QString &location)
{
    return RyxServerInfo(location, QStringLiteral("Europe.") + address, address, 1194);
}

} // namespace

TEST(RyxAlternativeServers, RefillSkipsAutoAndKnownAddresses)
{
    RyxAlternativeServersContainer pool;
    RyxServerInfo automatic = located("192.0.2.9", "DE");
    automatic.setName(QStringLiteral("Auto"));
    pool.refill({automatic});
    EXPECT_EQ(pool.count(), 0);

    RyxServerInfo otherPort = located("192.0.2.1", "FR");
    otherPort.setPort(443);
    // Four records yield two entries: the second is a plain duplicate, and the third differs in
    // port and location but shares 192.0.2.1. The address alone decides what counts as known.
    pool.refill({located("192.0.2.1", "DE"), located("192.0.2.1", "DE"), otherPort, located("192.0.2.2", "DE")});
    EXPECT_EQ(pool.count(), 2);
    pool.refill({located("192.0.2.2", "FR")});
    EXPECT_EQ(pool.count(), 2);
    EXPECT_TRUE(pool.hasAddress("192.0.2.1"));
    EXPECT_FALSE(pool.hasAddress("192.0.2.9"));
}

TEST(RyxAlternativeServers, DrawsEachServerOfTheLocationOnce)
{
    RyxAlternativeServersContainer pool;
    pool.refill({located("192.0.2.1", "DE"), located("192.0.2.2", "DE"), located("192.0.2.3", "FR")});

    QSet<QString> drawn;
    // The two draws may come in either order, hence the comparison as sets.
    drawn << pool.takeNext("DE").address() << pool.takeNext("DE").address();
    EXPECT_EQ(drawn, (QSet<QString>{"192.0.2.1", "192.0.2.2"}));
    EXPECT_FALSE(pool.takeNext("DE").isValid());
    EXPECT_EQ(pool.takeNext("DE").ping(), -1);
    EXPECT_FALSE(pool.takeNext("fr").isValid()); // locations are case-sensitive
    EXPECT_EQ(pool.takeNext("FR").address(), "192.0.2.3");
    EXPECT_EQ(pool.count(), 0);
}

TEST(RyxAlternativeServers, UnknownLocationDrawsFromAllUntilEmpty)
{
    RyxAlternativeServersContainer pool;
    // No record has the location UNKNOWN, so each draw has to fall back to the whole pool.
    pool.refill({located("192.0.2.1", "DE"), located("192.0.2.2", "FR"), located("192.0.2.3", "JP")});
    QSet<QString> drawn;
    for (int i = 0; i < 3; i++)
        drawn << pool.takeNext("UNKNOWN").address();
    EXPECT_EQ(drawn.size(), 3);
    EXPECT_FALSE(pool.takeNext("UNKNOWN").isValid());
}

// Each candidate comes up: over many refills of two servers, both are drawn first.
TEST(RyxAlternativeServers, DrawIsNotFixed)
{
    QSet<QString> firsts;
    // The loop stops as soon as both addresses have been seen. With a fair, independent draw, 64
    // equal results in a row have a chance of 1 in 2^63, so a failure means the choice is fixed.
    for (int i = 0; i < 64 && firsts.size() < 2; i++) {
        RyxAlternativeServersContainer pool;
        pool.refill({located("192.0.2.1", "DE"), located("192.0.2.2", "DE")});
        firsts << pool.takeNext("DE").address();
    }
    EXPECT_EQ(firsts.size(), 2);
}
