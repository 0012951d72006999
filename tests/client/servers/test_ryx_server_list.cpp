// Server list and ping-sorted list: rows, notifications, current row and display order.
#include "RyxServerList.h"
#include "RyxSortedServerList.h"
#include "log_capture.h"
#include "model_test_util.h"

#include <QSignalSpy>

#include <algorithm>
#include <gtest/gtest.h>

using servers_test::ModelTester;
using servers_test::server;

namespace {

template <typename List>
QStringList names(const List &list)
{
    // Iterating gives the rows as shown, which for the sorted list is the display order and not
    // the order of arrival.
    QStringList out;
    for (const RyxServerInfo &record : list)
        out << record.name();
    return out;
}

// Record numbers shown are each record exactly once.
void expectIndexesArePermutation(const RyxSortedServerList &list)
{
    // Sorted, the numbers must read 0, 1, 2 and so on. A number used twice shows up at once: 0, 1,
    // 1, 3 is not 0, 1, 2, 3.
    QList<int> numbers = list.getSortedIndexes();
    std::sort(numbers.begin(), numbers.end());
    QList<int> expected;
    for (int i = 0; i < numbers.size(); i++)
        expected << i;
    EXPECT_EQ(numbers, expected);
}

} // namespace

TEST(RyxServerList, ChangesAreAnnouncedToViews)
{
    RyxServerList list;
    // Created before the first change, because it has to see each begin and end notification to
    // compare it with the rows.
    ModelTester tester(&list);
    QSignalSpy sizes(&list, &RyxServerList::sizeChanged);
    QSignalSpy moved(&list, &QAbstractItemModel::rowsMoved);

    EXPECT_EQ(list.append(server(1)), 0);
    list << server(2) << server(3);
    list.insert(1, server(4));
    EXPECT_EQ(names(list), (QStringList{"Europe.p1", "Europe.p4", "Europe.p2", "Europe.p3"}));
    // Four records were added by three different ways, append, << and insert, each with one
    // signal.
    EXPECT_EQ(sizes.count(), 4);

    // The second argument is the row where the record ends up. Qt counts the destination before
    // the record is taken out, so the announced row is one higher when moving down.
    EXPECT_TRUE(list.move(0, 3));
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(4).toInt(), 4); // towards the end the destination is to + 1
    EXPECT_EQ(names(list), (QStringList{"Europe.p4", "Europe.p2", "Europe.p3", "Europe.p1"}));
    EXPECT_TRUE(list.move(3, 0));
    EXPECT_EQ(list.first().name(), "Europe.p1");

    // The rows are now p1, p4, p2, p3. This takes out p4 and the erase below takes p1.
    EXPECT_TRUE(list.remove(1));
    list.erase(list.begin());
    EXPECT_EQ(names(list), (QStringList{"Europe.p2", "Europe.p3"}));
    // Four additions and two removals. The moves do not count, as the size stayed the same.
    EXPECT_EQ(sizes.count(), 6);

    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(sizes.count(), 6); // clear is a reset, without sizeChanged
}

TEST(RyxServerList, RowsOutsideTheListChangeNothing)
{
    RyxServerList list;
    ModelTester tester(&list);
    list << server(1) << server(2);
    QSignalSpy sizes(&list, &RyxServerList::sizeChanged);
    ryx_test::LogCapture log;

    EXPECT_FALSE(list.remove(2));
    EXPECT_FALSE(list.remove(-1));
    // With two rows, a record may be inserted at 0, 1 or 2, but removed or moved only at 0 or 1.
    // That is why 3 is the first bad row here and 2 is the first one for remove and move.
    EXPECT_FALSE(list.insert(3, server(9)));
    EXPECT_FALSE(list.insert(-1, server(9)));
    EXPECT_FALSE(list.move(0, 2));
    EXPECT_EQ(sizes.count(), 0);
    EXPECT_EQ(names(list), (QStringList{"Europe.p1", "Europe.p2"}));
    // One warning for each refused call: two removals, two insertions and one move.
    EXPECT_EQ(log.lines("WRN").size(), 5);

    // Reading past the end gives a default record, with an unknown ping, instead of failing.
    EXPECT_EQ(list.at(7).ping(), -1);
    EXPECT_TRUE(list.qValue(2).toMap().isEmpty());
    // A row that does not exist has an invalid index, and data() must answer that with an invalid
    // variant.
    EXPECT_FALSE(list.data(list.index(0).sibling(5, 0), RyxServerType::name).isValid());
    EXPECT_TRUE(list.insert(2, server(3))); // at the end is a valid place
}

TEST(RyxServerList, CurrentServerAndLookups)
{
    RyxServerList list;
    RyxServerInfo hashed = server(3, QStringLiteral("Asia.Tokyo"));
    list << server(1) << server(2) << hashed;
    QSignalSpy current(&list, &RyxServerList::currentChanged);

    EXPECT_EQ(list.current(), -1);
    EXPECT_EQ(list.currentServer().name(), QString());
    EXPECT_EQ(list.currentServer().ping(), -1);
    list.setCurrent(2);
    list.setCurrent(2);
    // Setting the same row again is no change and stays silent.
    EXPECT_EQ(current.count(), 1);
    EXPECT_EQ(list.currentServer().name(), "Asia.Tokyo");
    // The row is not checked when it is set but when the record is asked for, so callers have to
    // expect an empty record.
    list.setCurrent(9); // stored, but gives the default record
    EXPECT_EQ(list.currentServer().name(), QString());

    EXPECT_EQ(list.indexOfName("Asia.Tokyo"), 2);
    EXPECT_EQ(list.indexOfName("asia.tokyo"), -1);
    // The test helper builds the address from the ping, so ping 2 gives 192.0.2.2.
    EXPECT_EQ(list.indexOfAddress("192.0.2.2"), 1);
    RyxServerInfo same = hashed;
    same.setName(QStringLiteral("Other"));
    // Found in spite of the new name, because records are compared by addresses and port.
    EXPECT_EQ(list.indexOf(same), 2);

    EXPECT_EQ(list.data(list.index(2), RyxServerType::name).toString(), "Asia.Tokyo");
    EXPECT_EQ(list.data(list.index(2), RyxServerType::port).toInt(), 8443);
    EXPECT_EQ(list.roleNames().value(261), "ping");
    EXPECT_EQ(list.qValue(0).toMap().value("address").toString(), "192.0.2.1");
}

TEST(RyxSortedServerList, AppendOrdersByPingWithUnknownLast)
{
    RyxSortedServerList list;
    ModelTester tester(&list);
    const RyxServerInfo records[] = {server(50, "A.first"), server(-1, "B.unknown"), server(20, "C.p20"),
                                     server(50, "D.second"), server(0, "E.p0")};
    for (const RyxServerInfo &record : records)
        list.append(record);
    // A and D both have 50 ms and keep their order of arrival. The unknown one came second but
    // goes to the end.
    EXPECT_EQ(names(list), (QStringList{"E.p0", "C.p20", "A.first", "D.second", "B.unknown"}));
    expectIndexesArePermutation(list);

    // An unknown ping ranks as a fixed high value and not as infinity: it goes behind 9999, as the
    // next test shows, but stays ahead of 12000 here.
    RyxSortedServerList slow;
    slow << server(-1, "A.unknown") << server(12000, "B.slow");
    EXPECT_EQ(names(slow), (QStringList{"A.unknown", "B.slow"}));
}

TEST(RyxSortedServerList, EveryArrivalOrderGivesTheSameDisplayOrder)
{
    QVector<int> pings{-1, 0, 5, 30, 200, 9999}; // next_permutation starts from ascending order
    const QStringList expected{"Europe.p0", "Europe.p5", "Europe.p30", "Europe.p200", "Europe.p9999", "Europe.p-1"};
    int permutations = 0;
    do {
        RyxSortedServerList list;
        for (int ping : pings)
            list.append(server(ping));
        // Stops at the first wrong order and prints its number, rather than repeating the failure
        // for hundreds of permutations.
        ASSERT_EQ(names(list), expected) << permutations;
        permutations++;
    } while (std::next_permutation(pings.begin(), pings.end()));
    // Six different pings give 6! = 720 orders, which proves that the loop went through all of
    // them.
    EXPECT_EQ(permutations, 720);
}

TEST(RyxSortedServerList, InsertAndRemoveKeepTheCurrentRecord)
{
    RyxSortedServerList list;
    ModelTester tester(&list);
    list << server(10) << server(20) << server(30) << server(40);
    QSignalSpy sizes(&list, &RyxSortedServerList::sizeChanged);

    // Row 2 is p30. The current row is a position, so it has to be shifted whenever a row above it
    // comes or goes.
    list.setCurrent(2);
    EXPECT_TRUE(list.remove(0));
    // The row above is gone, so p30 moved from 2 to 1 and the current row moved with it.
    EXPECT_EQ(list.current(), 1);
    EXPECT_EQ(list.currentServer().name(), "Europe.p30");
    expectIndexesArePermutation(list);

    // Unlike append, insert does not look at the ping, so p99 stands before p20 until the list is
    // sorted again.
    EXPECT_TRUE(list.insert(0, server(99))); // at the row asked, whatever the ping
    EXPECT_EQ(list.at(0).name(), "Europe.p99");
    EXPECT_EQ(list.current(), 2);
    EXPECT_EQ(list.currentServer().name(), "Europe.p30");

    list.setCurrent(list.size() - 1);
    EXPECT_TRUE(list.remove(list.size() - 1));
    // The current record itself was removed from the end, so the row before it takes over; an
    // unchanged number would point past the list.
    EXPECT_EQ(list.current(), list.size() - 1);
    EXPECT_EQ(sizes.count(), 3);
    expectIndexesArePermutation(list);

    EXPECT_FALSE(list.remove(list.size()));
    EXPECT_FALSE(list.insert(list.size() + 1, server(1)));
    // Erasing the end does nothing and returns the end, without a signal.
    EXPECT_EQ(list.erase(list.end()), list.end());
    EXPECT_EQ(sizes.count(), 3);
}

TEST(RyxSortedServerList, UpdatePlacesChangedPingsAndDropsBadRows)
{
    RyxSortedServerList list;
    ModelTester tester(&list);
    list << server(10, "A.x") << server(20, "B.x") << server(30, "C.x") << server(40, "D.x") << server(50, "E.x");

    // B becomes the slowest and D the fastest.
    auto b = list.begin() + 1;
    // Writing through an iterator changes the record but not its row. The order is out of date
    // until update() is told which rows changed.
    b->setPing(60);
    (list.begin() + 3)->setPing(5);
    // Repeated rows count once and 99 and -4 are ignored. Afterwards the pings read 5, 10, 30, 50,
    // 60, that is D, A, C, E, B.
    list.update({3, 1, 1, 99, -4});
    EXPECT_EQ(names(list), (QStringList{"D.x", "A.x", "C.x", "E.x", "B.x"}));
    expectIndexesArePermutation(list);

    list.update({});
    // With no usable row left, nothing may be lost or moved.
    list.update({7});
    EXPECT_EQ(list.size(), 5);
    expectIndexesArePermutation(list);
}

TEST(RyxSortedServerList, CurrentChangeIsRecordedAndSortKeepsIt)
{
    RyxSortedServerList list;
    list << server(30, "A.x") << server(10, "B.x") << server(20, "C.x");
    QSignalSpy current(&list, &RyxSortedServerList::currentChanged);
    // The list is shown as B, C, A with pings 10, 20, 30, so row 1 is C.
    list.setCurrent(1);
    list.setCurrent(1);
    EXPECT_EQ(current.count(), 1);
    // No row was current before, hence -1.
    EXPECT_EQ(list.sortIndexData().previousIndex, -1);
    EXPECT_EQ(list.sortIndexData().newIndex, 1);
    EXPECT_EQ(list.sortIndexData().newName, "C.x");

    (list.begin() + 1)->setPing(1); // C is now the fastest
    // C moves from row 1 to row 0. The current row follows the record and does not stay on the
    // number.
    list._sort();
    EXPECT_EQ(names(list), (QStringList{"C.x", "B.x", "A.x"}));
    EXPECT_EQ(list.current(), 0);
    EXPECT_EQ(list.currentServer().name(), "C.x");
    // The move by sorting is recorded as well, and the record that was current before it is C
    // itself.
    EXPECT_EQ(list.sortIndexData().previousName, "C.x");

    // Assigning a vector replaces the contents, sorts them by ping and forgets the current row, as
    // the old record is gone.
    list = QVector<RyxServerInfo>{server(7, "Z.x"), server(3, "Y.x")};
    EXPECT_EQ(names(list), (QStringList{"Y.x", "Z.x"}));
    EXPECT_EQ(list.current(), -1);
}

TEST(RyxSortedServerList, LookupsIteratorsAndConversions)
{
    RyxSortedServerList list;
    RyxServerInfo hashed = server(40, "D.x");
    hashed.setOrderHash(QStringLiteral("0x5a"));
    // Arrival order is C, D, A, B but display order is A, B, C, D. Rows and record numbers
    // therefore differ, and a lookup that mixed them up would fail.
    list << server(30, "C.x") << hashed << server(10, "A.x") << server(20, "B.x");

    EXPECT_EQ(list.indexOfOrderHash("0x5a"), 3);
    EXPECT_EQ(list.indexOfOrderHash("0x00"), -1);
    EXPECT_EQ(list.indexOfName("B.x"), 1);
    // The address ending in 30 belongs to C, which arrived first but is shown in row 2.
    EXPECT_EQ(list.indexOfAddress("192.0.2.30"), 2);
    EXPECT_EQ(list.indexOf(hashed), 3);
    EXPECT_EQ(list.data(list.index(0), RyxServerType::ping).toInt(), 10);
    EXPECT_EQ(list.qValue(3).toMap().value("name").toString(), "D.x");

    const RyxSortedServerListConstIterator a = list.cbegin();
    const RyxSortedServerListConstIterator later = a + 3;
    EXPECT_EQ(later - a, 3);
    EXPECT_LT(a, later);
    // Distance and comparison go by displayed row, while the internal index is the number of the
    // record in order of arrival. The rows A, B, C, D hold the records 2, 3, 0, 1.
    EXPECT_EQ(later.internalIndex(), 1); // D arrived second
    EXPECT_EQ(a[2].name(), "C.x");
    EXPECT_TRUE(RyxSortedServerListIterator().isNull());
    // A mutable iterator converts to a constant one at the same row; the other direction is not
    // tested.
    RyxSortedServerListConstIterator fromMutable = list.begin();
    EXPECT_EQ(fromMutable, list.cbegin());

    // Both conversions hand over the records in display order, so the receiver need not know about
    // record numbers.
    const QVector<RyxServerInfo> shown = list;
    EXPECT_EQ(names(shown), (QStringList{"A.x", "B.x", "C.x", "D.x"}));
    const RyxServerList plain = list;
    EXPECT_EQ(plain.at(3).name(), "D.x");

    list.clear();
    EXPECT_TRUE(list.empty());
    // Nothing is current in an empty list, so the default record with ping -1 comes back.
    EXPECT_EQ(list.currentServer().ping(), -1);
}
