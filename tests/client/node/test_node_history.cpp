// Order-transaction history: rows, roles, JSON rows, save and reload through the relay.
#include "RyxCmdDataLocal.h"
#include "RyxJsonCmdController.h"
#include "RyxNodeTransactionHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using History = RyxNodeTransactionHistory;

// The creation time has no milliseconds because its text form stops at seconds; a finer value
// would not survive the trip through JSON.
History::Transaction makeRow(const QString &hash)
{
    History::Transaction row;
    row.order.setHash(hash);
    row.order.setPrice(QStringLiteral("12"));
    row.order.setNodeLocation(QStringLiteral("Paris"));
    row.ipAddress = QStringLiteral("127.0.0.1");
    row.network = QStringLiteral("Alderfold");
    row.wallet = QStringLiteral("w1");
    row.token = QStringLiteral("FERN");
    row.tokenValue = QStringLiteral("5");
    row.unit = QStringLiteral("DAY");
    row.unitValue = QStringLiteral("1");
    row.priceValue = QStringLiteral("12");
    row.portions = QStringLiteral("2");
    row.totalValue = QStringLiteral("24");
    row.created = QDateTime(QDate(2026, 12, 15), QTime(19, 5, 7));
    row.isSigned = true;
    return row;
}

// The history is a single object that instance() creates on demand. Deleting it after each test
// gives the next test an empty one, and the reference is bound anew because each test gets its own
// fixture object.
struct HistoryTest : testing::Test {
    History &history = *History::instance();
    // TearDown runs before the fixture's members are destroyed, so in RelayedHistory the history
    // goes away while its relay and controller still exist. It deletes through instance(), not
    // through the reference, so it also works when a test has replaced the object.
    void TearDown() override { delete History::instance(); }
};

// A history wired to a relay command whose messages are recorded.
struct RelayedHistory : HistoryTest {
    RyxJsonCmdController controller;
    RyxCmdDataLocal relay;
    QSignalSpy sent{&controller, &RyxJsonCmdController::sendRyxCmd};

    void SetUp() override
    {
        controller.addNewHandler(&relay);
        history.setCmdDataLocal(&relay);
    }
    // Plays the part of the other side answering with a stored value. The payload uses the same
    // "base64," prefix that save() writes, and json may be any bytes, including text that is not
    // JSON.
    void storedValue(const QByteArray &json)
    {
        const QJsonObject result{{QStringLiteral("action"), QStringLiteral("set")},
                                 {QStringLiteral("name"), QStringLiteral("nodeOrderHistory")},
                                 {QStringLiteral("value"), QString::fromLatin1("base64," + json.toBase64())}};
        controller.handleCmd(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("data local")},
                                                       {QStringLiteral("result"), result}})
                                 .toJson());
    }
    // At least one message must have been sent, since last() may not be called on an empty spy.
    QJsonObject lastParams() const
    {
        return QJsonDocument::fromJson(sent.last().at(0).toByteArray()).object().value(QLatin1String("params")).toObject();
    }
};

} // namespace

TEST_F(HistoryTest, RoleNamesJoinOrderFieldsAndRowColumns)
{
    const QHash<int, QByteArray> roles = history.roleNames();
    // The map is keyed by role number, so an order field and a row column sharing a number would
    // make the size drop below 29.
    EXPECT_EQ(roles.size(), 29);
    EXPECT_EQ(roles.value(RyxNodeOrderInfo::Price), QByteArray("price"));
    // Some order fields have a second role under another name, so a view can read the same value
    // by either spelling.
    EXPECT_EQ(roles.value(RyxNodeOrderInfo::NodeAddrAlias), QByteArray("node_addr"));
    EXPECT_EQ(roles.value(History::IpAddress), QByteArray("ipAddress"));
    EXPECT_EQ(roles.value(History::IsSigned), QByteArray("isSigned"));
    // Role 0 is Qt::DisplayRole, for which the model offers no name.
    EXPECT_FALSE(roles.contains(0));
}

TEST_F(HistoryTest, DataGivesEachRoleOfARow)
{
    history.append(makeRow(QStringLiteral("h1")));
    const QModelIndex row = history.index(0);
    EXPECT_EQ(history.data(row, RyxNodeOrderInfo::Price), QVariant(QStringLiteral("12")));
    EXPECT_EQ(history.data(row, RyxNodeOrderInfo::NodeLocationAlias), QVariant(QStringLiteral("Paris")));
    EXPECT_EQ(history.data(row, History::TotalValue), QVariant(QStringLiteral("24")));
    EXPECT_EQ(history.data(row, History::Created), QVariant(QStringLiteral("19:05:07 15.12.2026")));
    EXPECT_EQ(history.data(row, History::IsSigned), QVariant(true));
    // An unknown role on a valid row gives a valid variant holding an empty string, whereas a bad
    // index gives an invalid variant.
    EXPECT_EQ(history.data(row, 0), QVariant(QString()));
    // With a single row, index(1) is out of range and so already yields an invalid index.
    EXPECT_FALSE(history.data(history.index(1), History::Wallet).isValid());
    EXPECT_FALSE(history.data(QModelIndex(), History::Wallet).isValid());
}

// QJsonObject keeps its keys sorted, which makes the compact text predictable. The order is nested
// under "info", and its price is written as price_coins, so reading has to accept that key for
// price() to return "12" again.
TEST_F(HistoryTest, RowJsonFormReadsBackWholeWithPrice)
{
    const QJsonObject json = makeRow(QStringLiteral("h1")).toJsonObject();
    EXPECT_EQ(QJsonDocument(json).toJson(QJsonDocument::Compact),
              QByteArray(R"({"created":"19:05:07 15.12.2026","info":{"direction":"","ext":"","hash":"h1",)"
                         R"("nodeAddress":"","nodeLocation":"Paris","pkey":"","priceUnit":"","price_coins":"12",)"
                         R"("srvUid":"","txCondHash":"","units":"","version":""},"ipAddress":"127.0.0.1",)"
                         R"("isSigned":true,"network":"Alderfold","portions":"2","priceValue":"12","token":"FERN",)"
                         R"("tokenValue":"5","totalValue":"24","unit":"DAY","unitValue":"1","wallet":"w1"})"));
    History::Transaction back;
    back.fromJson(json);
    EXPECT_EQ(back.toJsonObject(), json);
    EXPECT_EQ(back.order.price(), QStringLiteral("12"));
}

// Values are not converted between types: the text "true" is not a boolean, the number 3 is not a
// string, and a time in another format is invalid. The unknown key x is ignored.
TEST_F(HistoryTest, MistypedMembersReadAsEmptyInvalidOrFalse)
{
    History::Transaction row;
    row.fromJson(QJsonDocument::fromJson(R"({"created":"2026-12-15","isSigned":"true","wallet":3,"x":"y"})").object());
    EXPECT_FALSE(row.created.isValid());
    EXPECT_FALSE(row.isSigned);
    EXPECT_TRUE(row.wallet.isEmpty());
    history.append(row);
    // An invalid time is shown as an empty string rather than as an invalid variant.
    EXPECT_EQ(history.data(history.index(0), History::Created), QVariant(QString()));
}

// Appending makes the last row current and prepending makes row 0 current, while insert() leaves
// the index alone. The list grows from a, b to c, a, b, then c, d, a, b, and ends as c, d, a, b, e
// with the index still 0.
TEST_F(HistoryTest, InsertsMoveCurrentOnlyForAppendAndPrepend)
{
    QSignalSpy inserted(&history, &QAbstractItemModel::rowsInserted);
    history.append(makeRow(QStringLiteral("a")));
    history.append(makeRow(QStringLiteral("b")));
    EXPECT_EQ(history.currentIndex(), 1);
    history.prepend(makeRow(QStringLiteral("c")));
    EXPECT_EQ(history.currentIndex(), 0);
    history.insert(1, makeRow(QStringLiteral("d")));
    // insert() takes a position either as a row number or as an iterator; the end iterator adds a
    // last row without making it current.
    history.insert(history.end(), makeRow(QStringLiteral("e")));
    EXPECT_EQ(history.currentIndex(), 0);
    EXPECT_EQ(inserted.count(), 5);
    QStringList hashes;
    for (const auto &row : qAsConst(history))
        hashes << row.order.hash();
    EXPECT_EQ(hashes, QStringList({QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("a"), QStringLiteral("b"),
                                   QStringLiteral("e")}));
    EXPECT_EQ(history.indexOf(QStringLiteral("b")), 3);
    // The hash lookup is case-sensitive and returns -1 when nothing matches.
    EXPECT_EQ(history.indexOf(QStringLiteral("B")), -1);
    EXPECT_EQ(history.current().order.hash(), QStringLiteral("c"));
    // The copying overloads move the current row the same way.
    const auto copied = makeRow(QStringLiteral("f"));
    history.append(copied);
    // Five rows were present, so the sixth has index 5.
    EXPECT_EQ(history.currentIndex(), 5);
    history.prepend(copied);
    EXPECT_EQ(history.currentIndex(), 0);
}

// With no relay set, load() must leave the rows in memory untouched rather than empty them.
TEST_F(HistoryTest, WithoutRelaySavesAndLoadsDoNothing)
{
    history.append(makeRow(QStringLiteral("a")));
    history.save();
    history.load();
    EXPECT_EQ(history.size(), 1);
}

TEST_F(RelayedHistory, SaveSendsRowsAsBase64Json)
{
    history.append(makeRow(QStringLiteral("a")));
    // Appending only marks the history as changed and puts off the save; calling save() sends at
    // once and settles the pending change.
    EXPECT_TRUE(sent.isEmpty()); // delayed
    history.save();
    ASSERT_EQ(sent.count(), 1);
    const QJsonObject params = lastParams();
    EXPECT_EQ(params.value(QLatin1String("action")).toString(), QStringLiteral("set"));
    EXPECT_EQ(params.value(QLatin1String("name")).toString(), QStringLiteral("nodeOrderHistory"));
    const QString value = params.value(QLatin1String("value")).toString();
    ASSERT_TRUE(value.startsWith(QLatin1String("base64,")));
    // Skips the seven characters of "base64,".
    const QByteArray json = QByteArray::fromBase64(value.mid(7).toLatin1());
    EXPECT_EQ(json, QJsonDocument(QJsonArray{makeRow(QStringLiteral("a")).toJsonObject()}).toJson(QJsonDocument::Compact));
    EXPECT_FALSE(history.hasUnsentChanges());
}

TEST_F(RelayedHistory, LoadAnswerReplacesRowsAndKeepsCurrentIndex)
{
    history.append(makeRow(QStringLiteral("a")));
    history.append(makeRow(QStringLiteral("b")));
    // Saving first clears the unsent changes; otherwise the loaded value would be ignored, as
    // StoredValueDoesNotReplaceUnsavedRows shows.
    history.save();
    QSignalSpy updated(&history, &History::listUpdated);
    QSignalSpy reset(&history, &QAbstractItemModel::modelReset);
    // This only sends the "get" request. The rows change later, when the answer arrives.
    history.load();
    EXPECT_EQ(lastParams(), QJsonObject({{QStringLiteral("action"), QStringLiteral("get")},
                                         {QStringLiteral("name"), QStringLiteral("nodeOrderHistory")}}));
    storedValue(QJsonDocument(QJsonArray{makeRow(QStringLiteral("z")).toJsonObject()}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.at(0).order.hash(), QStringLiteral("z"));
    EXPECT_EQ(history.at(0).order.price(), QStringLiteral("12"));
    // The index is kept as it was, so with one row left it points past the end, and current() must
    // then return an empty row instead of reading out of range.
    EXPECT_EQ(history.currentIndex(), 1); // past the end now
    EXPECT_TRUE(history.current().order.hash().isEmpty());
    // A value that is no JSON array empties the list.
    storedValue("not json");
    EXPECT_EQ(history.size(), 0);
}

// After save() a stored value is dropped and the row stays; load() opens the way again, and the
// same empty array then clears the list.
TEST_F(RelayedHistory, StoredValueIsIgnoredFromSaveUntilLoad)
{
    history.append(makeRow(QStringLiteral("a")));
    history.save();
    storedValue("[]");
    EXPECT_EQ(history.size(), 1);
    history.load();
    storedValue("[]");
    EXPECT_EQ(history.size(), 0);
}

TEST_F(RelayedHistory, StoredValueDoesNotReplaceUnsavedRows)
{
    // Loading first makes the history ready to accept a value, so the unsent row added next is the
    // only thing that holds the value off.
    history.load();
    history.append(makeRow(QStringLiteral("new")));
    ASSERT_TRUE(history.hasUnsentChanges());
    storedValue("[]");
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.at(0).order.hash(), QStringLiteral("new"));
}

TEST_F(RelayedHistory, OtherNamesAreIgnored)
{
    const QJsonObject result{{QStringLiteral("action"), QStringLiteral("set")},
                             {QStringLiteral("name"), QStringLiteral("other")},
                             {QStringLiteral("value"), QStringLiteral("base64,W10=")}};
    history.append(makeRow(QStringLiteral("a")));
    // Saving and then loading removes both other grounds for ignoring a value, which leaves the
    // name "other" as the only one.
    history.save();
    history.load();
    controller.handleCmd(QJsonDocument(QJsonObject{{QStringLiteral("command"), QStringLiteral("data local")},
                                                   {QStringLiteral("result"), result}})
                             .toJson());
    EXPECT_EQ(history.size(), 1);
}

TEST_F(RelayedHistory, ItemUpdatedAnnouncesRowAndSchedulesSave)
{
    history.append(makeRow(QStringLiteral("a")));
    // Settles the change made by append(), so the unsent state checked at the end can only come
    // from the update.
    history.save();
    QSignalSpy changed(&history, &QAbstractItemModel::dataChanged);
    history[0].wallet = QStringLiteral("w2");
    // Code that writes to a row through operator[] has to call this afterwards, so that views are
    // told and the change is saved.
    history.itemUpdated(0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_TRUE(history.hasUnsentChanges());
}

TEST_F(RelayedHistory, ReplacedInstanceStartsEmpty)
{
    history.append(makeRow(QStringLiteral("a")));
    // From here on the fixture's history reference points to a deleted object, so the checks go
    // through instance(), which creates a fresh one whose index is -1 because it has no rows.
    delete History::instance();
    EXPECT_EQ(History::instance()->size(), 0);
    EXPECT_EQ(History::instance()->currentIndex(), -1);
}
