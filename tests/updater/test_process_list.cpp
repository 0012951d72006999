// Selection of the client and tray processes from a `ps -e` listing, and the kill arguments.
#include "ProcessList.h"
#include "log_capture.h"

#include <gtest/gtest.h>

namespace {

// Picks process ids out of a `ps -e` listing by command name, builds kill arguments from them, and
// reads from a status text whether a service runs. In the table cases a listing goes through
// psParse and its rows through killArguments, which puts "-9" before the pids. The order of the
// names here decides the order of the pids, client before tray.
const QStringList kNames{QStringLiteral("Tovmir"), QStringLiteral("TovmirTray")};

struct ListingCase {
    const char *label;
    const char *listing;
    // Holds just "-9" when no process is selected.
    QStringList killArguments;
};

void PrintTo(const ListingCase &c, std::ostream *out)
{
    *out << c.label;
}

class PsParseTable : public testing::TestWithParam<ListingCase> {};

} // namespace

TEST_P(PsParseTable, SelectsByTheCommandColumn)
{
    const ListingCase &c = GetParam();
    EXPECT_EQ(killArguments(psParse(QString::fromUtf8(c.listing), kNames)), c.killArguments) << c.label;
}

// A name must equal a whole piece of the command between slashes, with the same case:
// "TovmirService" is no match, and /opt/tovmir/bin/Tovmir matches once. Each equal piece adds the
// pid again, so /opt/Tovmir/Tovmir gives 1001 twice. "1002 ? Tovmir" has three columns instead of
// four and is skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, PsParseTable,
    testing::Values(
        ListingCase{"client and tray, client first whatever the listing order",
                    "    PID TTY          TIME CMD\n"
                    "   2002 ?        00:00:00 TovmirTray\n"
                    "   1001 ?        00:00:03 Tovmir\n",
                    {"-9", "1001", "2002"}},
        ListingCase{"the updater itself and the service are not selected",
                    "    PID TTY          TIME CMD\n"
                    "    300 ?        00:00:00 TovmirService\n"
                    "    400 pts/0    00:00:00 TovmirUpdate\n",
                    {"-9"}},
        ListingCase{"a command path with a piece equal to the name",
                    "   1001 ?        00:00:03 /opt/tovmir/bin/Tovmir\n",
                    {"-9", "1001"}},
        ListingCase{"a command path with two pieces equal to the name, selected once for each",
                    "   1001 ?        00:00:03 /opt/Tovmir/Tovmir\n",
                    {"-9", "1001", "1001"}},
        ListingCase{"the name only inside another column",
                    "   1001 Tovmir   00:00:03 bash\n",
                    {"-9"}},
        ListingCase{"short lines are skipped",
                    "Tovmir\n"
                    "1001 Tovmir\n"
                    "1002 ? Tovmir\n"
                    "\n",
                    {"-9"}},
        ListingCase{"two clients and no tray", "  11 ? 00:00:00 Tovmir\n  12 ? 00:00:00 Tovmir\n",
                    {"-9", "11", "12"}},
        ListingCase{"empty listing", "", {"-9"}}));

TEST(PsParse, LogsTheColumnsOfEveryLineThatNamesAProgram)
{
    ryx_test::LogCapture log;
    const QList<QStringList> found = psParse(QStringLiteral("  7 ? 00:00:01 TovmirTray\n"), kNames);
    // Both names occur in the line, but its command equals only "TovmirTray", so one row is
    // returned although two are logged.
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first(), (QStringList{"7", "?", "00:00:01", "TovmirTray"}));
    // The line names "Tovmir" too, so it is split once per name.
    EXPECT_EQ(log.lines(), (QStringList{R"([INF] [] ("7", "?", "00:00:01", "TovmirTray"))",
                                        R"([INF] [] ("7", "?", "00:00:01", "TovmirTray"))"}));
}

TEST(StatusSaysRunning, RunningOnlyWhenNotNegated)
{
    // Case does not matter, as "RUNNING" and "Not running." show. A "not" before the word turns
    // the answer to false, and so does a text without the word, such as "inactive (dead)" or an
    // empty one.
    const std::pair<const char *, bool> cases[] = {
        {"   Active: active (running) since Tue 2026-12-15 10:00:00 UTC", true},
        {"TovmirService is RUNNING", true},
        {"   Active: inactive (dead)", false},
        {"TovmirService is not running", false},
        {"Not running.", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(statusSaysRunning(QString::fromUtf8(c.first)), c.second) << c.first;
}
