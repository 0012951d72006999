// The built-in data file: the sample resource and broken files.
#include "RyxBaseDataLocal.h"
#include "log_capture.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::StoreTest;

namespace {

// Reads the shared server list, where parseXML() puts the servers it finds, and returns the names
// in list order. The tests compare the whole result, so an extra, missing or misplaced entry
// shows.
QStringList serverNames()
{
    QStringList names;
    for (const RyxServerInfo &server : *RyxServerList::instance())
        names << server.name();
    return names;
}

} // namespace

using DataFile = StoreTest;

TEST_F(DataFile, SampleFillsListsAndMembers)
{
    RyxBaseDataLocal store;
    LogCapture log;
    ASSERT_TRUE(store.parseXML(QStringLiteral(":/data.xml")));
    // Servers of both lists in document order; an unknown child is warned about, not fatal.
    EXPECT_EQ(serverNames(), (QStringList{QStringLiteral("Alpha.test"), QStringLiteral("Beta.test"),
                                          QStringLiteral("Gamma.test")}));
    const RyxServerInfo &alpha = RyxServerList::instance()->at(0);
    EXPECT_EQ(alpha.address(), QStringLiteral("192.0.2.10"));
    EXPECT_EQ(alpha.port(), 8089);
    EXPECT_EQ(alpha.location(), QStringLiteral("NL"));
    // The wording differs by nesting level, so the three warnings are matched one by one, by a
    // piece of their text.
    EXPECT_GE(log.indexOf(QStringLiteral("[DL] Inside tag 'server': Unknown tag ")), 0);
    EXPECT_GE(log.indexOf(QStringLiteral("[DL] Inside tag 'servers': unknown tag ")), 0);
    EXPECT_GE(log.indexOf(QStringLiteral("[DL] Inside tag 'data' unknown tag ")), 0);

    // Port 80 when none is given; a host name by its numeric address; an unclosed bracket adds none.
    QStringList cdb = RyxCdbManager::instance().toStrings();
    // A list of another size ends the test here, since last() and removeLast() below need entries
    // to work on.
    ASSERT_EQ(cdb.size(), 4);
    // The entry given by host name may resolve to the IPv4 or the IPv6 loopback address, depending
    // on the machine. It is checked apart and removed, so that the other three can be compared
    // exactly.
    EXPECT_TRUE(cdb.last() == QStringLiteral("127.0.0.1:8082") || cdb.last() == QStringLiteral("::1:8082"))
        << cdb.last().toStdString();
    cdb.removeLast();
    EXPECT_EQ(cdb, (QStringList{QStringLiteral("192.0.2.20:80"), QStringLiteral("192.0.2.21:8079"),
                                QStringLiteral("2001:db8::5:8081")}));
    EXPECT_EQ(store.tovmirPub(), QStringLiteral("198.51.100.7"));
    EXPECT_EQ(store.networkDefault(), QStringLiteral("examplenet"));
    EXPECT_EQ(store.minNodeVersion(), QStringLiteral("5.1-100"));
    EXPECT_EQ(store.minDashboardVersion(), QStringLiteral("2.3"));
    EXPECT_EQ(store.title(), QStringLiteral("Example Test Network"));
    EXPECT_EQ(store.urlSite(), QStringLiteral("https://www.example.test"));
}

TEST_F(DataFile, BrokenFilesReportFailure)
{
    // servers is what the shared list must hold after the parse, also after a failed one; a null
    // logged means that no message is looked for.
    struct Case {
        const char *what;
        QByteArray xml;
        bool ok;
        QStringList servers;
        const char *logged;
    };
    const QByteArray one = "<server><name>One.test</name><port>1</port></server>";
    // A failed parse keeps the servers completed before the error and reads none after it: with
    // 80a between two copies of One.test, one copy is left. 65535 and 65536 mark the upper end of
    // the port range. Missing elements are not an error and leave an empty name, and a foreign
    // root gives success with no servers.
    const Case cases[] = {
        {"port not a number", "<data><servers>" + one + "<server><name>Two.test</name><port>80a</port></server>" + one +
                                  "</servers></data>",
         false, {QStringLiteral("One.test")}, "Can't cast port to int from XML file"},
        {"highest port", "<data><servers><server><name>Top.test</name><port>65535</port></server></servers></data>",
         true, {QStringLiteral("Top.test")}, nullptr},
        {"port out of range", "<data><servers><server><name>Big.test</name><port>65536</port></server></servers></data>",
         false, {}, "Can't cast port to int from XML file"},
        {"not XML", "this is not xml at all", false, {}, nullptr},
        {"cut short", "<data><servers>" + one + "<server><name>Cut", false, {QStringLiteral("One.test")}, nullptr},
        {"missing elements", "<data><servers><server/><server><name>Bare.test</name></server></servers></data>", true,
         {QString(), QStringLiteral("Bare.test")}, nullptr},
        {"other root", "<other><servers>" + one + "</servers></other>", true, {}, nullptr},
    };
    // A CDB host that does not resolve is kept as written; a public node address that does not
    // resolve leaves the one before it (look-ups of reserved names only).
    RyxCdbManager::instance().clear();
    RyxBaseDataLocal resolver;
    EXPECT_TRUE(resolver.parseXML(dir.write(QStringLiteral("cdb.xml"),
                                            "<data><cdb>cdb.unresolvable.invalid</cdb><tovmir-pub>198.51.100.7</tovmir-pub>"
                                            "<tovmir-pub>pub.unresolvable.invalid:8079</tovmir-pub></data>")));
    EXPECT_EQ(RyxCdbManager::instance().toStrings(), QStringList{QStringLiteral("cdb.unresolvable.invalid:80")});
    EXPECT_EQ(resolver.tovmirPub(), QStringLiteral("198.51.100.7"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A failed parse leaves its servers in the shared list, so without this One.test from the
        // first case would turn up in the next.
        RyxServerList::instance()->clear();
        // A fresh capture per case, as two cases expect the same message and an earlier one must
        // not satisfy a later check.
        LogCapture log;
        RyxBaseDataLocal store;
        EXPECT_EQ(store.parseXML(dir.write(QStringLiteral("data.xml"), c.xml)), c.ok);
        EXPECT_EQ(serverNames(), c.servers);
        if (c.logged) {
            EXPECT_GE(log.indexOf(QLatin1String(c.logged)), 0);
        }
    }
    RyxBaseDataLocal store;
    LogCapture log;
    // The path lies in the test directory, where this test writes no file of that name, so there
    // is nothing to open.
    EXPECT_FALSE(store.parseXML(dir.filePath(QStringLiteral("absent.xml"))));
    EXPECT_GE(log.indexOf(QStringLiteral("Can't open data.xml from built in resource")), 0);
}
