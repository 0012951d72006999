// The order history and a node purchase against the service peer program over a
// real loopback socket.
#include "RyxCmdDataLocal.h"
#include "RyxCmdNode.h"
#include "RyxJsonCmdController.h"
#include "RyxNodeTransactionHistory.h"
#include "RyxNodeWalletData.h"
#include "RyxServiceClient.h"
#include "qt_print.h"
#include "service_peer_process.h"
#include "socket_pair.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using ryx_test::peerReceived;
using ryx_test::ServicePeerProcess;
using ryx_test::TempDir;
using ryx_test::waitFor;

namespace {

using History = RyxNodeTransactionHistory;

// The client end of the link, forwarding between the controller and the socket;
// it never touches a service unit and reconnects only when the test says so.
class TestLink : public RyxServiceClient
{
public:
    // Outgoing path: each command the controller emits is sent as UTF-8 text. Passing this as the
    // context object ends the connection when the link is destroyed.
    explicit TestLink(RyxJsonCmdController *controller)
        : m_controller(controller)
    {
        connect(controller, &RyxJsonCmdController::sendRyxCmd, this,
                [this](const QByteArray &ba) { sendCmd(QString::fromUtf8(ba)); });
    }
    // Incoming path: the bytes go unchanged to the controller, which passes answers on to its
    // registered handlers.
    void procCmdController(const QByteArray &a_cmd) override { m_controller->handleCmd(a_cmd); }

private:
    // Not owned. The controller must outlive the link, which PeerTest ensures by declaring it
    // first.
    RyxJsonCmdController *m_controller;
};

// Everything except the hash is constant, including the creation time. Two rows built from the
// same hash therefore give the same JSON, and a test can rebuild its expected rows instead of
// keeping them.
History::Transaction makeRow(const QString &hash)
{
    History::Transaction row;
    row.order.setHash(hash);
    row.order.setPrice(QStringLiteral("12"));
    row.network = QStringLiteral("Alderfold");
    row.created = QDateTime(QDate(2026, 12, 15), QTime(19, 5, 7));
    return row;
}

// Produces the same compact array text that the history stores, in list order, so saved values can
// be compared byte for byte.
QByteArray rowsJson(const QList<History::Transaction> &rows)
{
    QJsonArray array;
    for (const auto &row : rows)
        array.append(row.toJsonObject());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Member order matters. The link takes the controller's address and the spies take the link's, so
// each must be declared after what it uses. Destruction runs the other way round, which also ends
// the peer object before the directory that holds its log.
struct PeerTest : testing::Test {
    TempDir dir;
    ServicePeerProcess peer;
    RyxJsonCmdController controller;
    RyxCmdDataLocal relay;
    TestLink link{&controller};
    QSignalSpy connected{&link, &RyxServiceClient::ctlConnected};
    QSignalSpy disconnected{&link, &RyxServiceClient::ctlDisconnected};
    // A shared instance, fetched when the fixture is built and deleted in TearDown. The members
    // are destroyed only after TearDown, so the relay and the link still exist while the history
    // goes away.
    History *history = History::instance();

    // The relay must be known to the controller to receive "data local" answers. The history needs
    // both objects: the relay to load and save, the link to learn about the connection. Nothing is
    // connected until a test calls startPeer().
    void SetUp() override
    {
        controller.addNewHandler(&relay);
        history->setCmdDataLocal(&relay);
        history->setServiceClient(&link);
    }
    void TearDown() override { delete History::instance(); }

    // Call it once per test, after wiring up any extra handlers: it waits for a connection count
    // of exactly 1. An ASSERT that fails in here leaves only this helper, not the test that called
    // it.
    void startPeer(const QByteArray &scenario)
    {
        const QString path = dir.write(QStringLiteral("scenario.json"), scenario);
        ASSERT_TRUE(peer.start({QStringLiteral("--scenario"), path, QStringLiteral("--log"), logPath()}));
        // The port is known only after the peer has started, so it has to be set between start and
        // connect.
        link.setPort(peer.port());
        link.connectToService();
        ASSERT_TRUE(waitFor([&] { return connected.count() == 1; }));
    }
    QString logPath() const { return dir.filePath(QStringLiteral("peer.log")); }

    // The messages of one command the peer has received, in order.
    QList<QJsonObject> received(const QString &command) const { return peerReceived(logPath(), command); }
    // Payloads of the "data local" saves the peer has received.
    QList<QJsonObject> saves() const
    {
        // The log is read again on each call, so the result grows with time and waitFor can poll
        // it. Load requests use the same command with the action "get" and are left out.
        QList<QJsonObject> out;
        for (const QJsonObject &message : received(QStringLiteral("data local"))) {
            const QJsonObject params = message.value(QLatin1String("params")).toObject();
            if (params.value(QLatin1String("action")) == QLatin1String("set"))
                out << params;
        }
        return out;
    }
    // Undoes the stored form: mid(7) drops the seven characters of "base64," and the rest is
    // decoded. A missing prefix fails the test but does not stop it.
    static QByteArray savedJson(const QJsonObject &params)
    {
        const QString value = params.value(QLatin1String("value")).toString();
        EXPECT_TRUE(value.startsWith(QLatin1String("base64,"))) << value.toStdString();
        return QByteArray::fromBase64(value.mid(7).toLatin1());
    }
    // The condition never holds, so waitFor uses up its whole limit.
    static void pause(int ms)
    {
        waitFor([] { return false; }, ms);
    }
};

// A stored value in a "data local" answer, as scenario JSON.
QByteArray storedAnswer(const QByteArray &json)
{
    // Base64 text contains neither quotes nor backslashes, so it can be put into the JSON string
    // without escaping. The result is a bare object that the caller places after "result":.
    return R"({"action": "set", "name": "nodeOrderHistory", "mid": 3, "value": "base64,)" + json.toBase64() + "\"}";
}

} // namespace

TEST_F(PeerTest, ThreeQuickAppendsGiveOneSetTwoSecondsAfterTheLast)
{
    startPeer(R"({"rules": []})");
    QElapsedTimer clock;
    clock.start();
    qint64 sentAt = -1;
    // The time is taken when the client emits the command, not when the peer logs it, so process
    // and polling delays do not enter the measurement. Each command overwrites the value.
    QObject::connect(&controller, &RyxJsonCmdController::sendRyxCmd, &relay, [&] { sentAt = clock.elapsed(); });

    history->append(makeRow(QStringLiteral("a")));
    pause(300);
    history->append(makeRow(QStringLiteral("b")));
    pause(300);
    history->append(makeRow(QStringLiteral("c")));
    // The appends come at about 0, 300 and 600 ms. If each one restarts the two-second delay, the
    // save leaves near 2600, which is 2000 after this reading. Counted from the first append it
    // would leave near 2000, only 1400 after it, and miss the lower bound below.
    const qint64 lastAppend = clock.elapsed();

    ASSERT_TRUE(waitFor([&] { return saves().size() == 1; }, 5000));
    // Counted from the last append (a coarse timer may be 5% early), not the first.
    EXPECT_GE(sentAt - lastAppend, 1850);
    EXPECT_LE(sentAt - lastAppend, 3000);
    EXPECT_EQ(savedJson(saves().at(0)),
              rowsJson({makeRow(QStringLiteral("a")), makeRow(QStringLiteral("b")), makeRow(QStringLiteral("c"))}));
    EXPECT_EQ(saves().at(0).value(QLatin1String("name")).toString(), QStringLiteral("nodeOrderHistory"));
    // The wait above ended with the first save. This extra time lets a second one show up in the
    // log if the earlier appends had started saves of their own.
    pause(300);
    EXPECT_EQ(saves().size(), 1);
}

TEST_F(PeerTest, GetAnswerReloadsTheRows)
{
    // Two rows that differ from the local one, so both the size and the hashes tell whether the
    // list was replaced or only extended.
    const QByteArray stored = rowsJson({makeRow(QStringLiteral("x")), makeRow(QStringLiteral("y"))});
    startPeer(R"({"rules": [{"command": "data local", "match": {"action": "get", "name": "nodeOrderHistory"},
                             "reply": [{"result": )" + storedAnswer(stored) + "}]}]}");
    history->append(makeRow(QStringLiteral("old")));
    history->save();
    // Created after the append and the save, so only the reload is counted.
    QSignalSpy updated(history, &History::listUpdated);
    history->load();
    ASSERT_TRUE(waitFor([&] { return updated.count() == 1; }));
    ASSERT_EQ(history->size(), 2);
    EXPECT_EQ(history->at(0).order.hash(), QStringLiteral("x"));
    EXPECT_EQ(history->at(1).order.price(), QStringLiteral("12"));
    // Turning the loaded rows back into JSON must give the stored text again, which covers the
    // fields not checked one by one, such as network and creation time.
    EXPECT_EQ(rowsJson({history->at(0), history->at(1)}), stored);
    // The save above is a "data local" message as well. The request from load() was sent after it
    // and is therefore the last one.
    EXPECT_EQ(received(QStringLiteral("data local")).last().value(QLatin1String("params")).toObject(),
              QJsonObject({{QStringLiteral("action"), QStringLiteral("get")},
                           {QStringLiteral("name"), QStringLiteral("nodeOrderHistory")}}));
}

TEST_F(PeerTest, ValueArrivingWhileSaveIsPendingIsIgnored)
{
    // The service answers every save with an older stored list.
    startPeer(R"({"rules": [{"command": "data local", "match": {"action": "set"},
                             "reply": [{"delay_ms": 50, "result": )" + storedAnswer("[]") + "}]}]}");
    // Watching the relay proves that the answer has arrived. Without this wait the checks below
    // would also pass if no answer had come yet.
    QSignalSpy got(&relay, &RyxCmdDataLocal::sigGotValue);
    history->append(makeRow(QStringLiteral("mine")));
    history->save();
    ASSERT_TRUE(waitFor([&] { return got.count() == 1; }));
    // The answer carries an empty list, so accepting it would leave size 0 here.
    ASSERT_EQ(history->size(), 1);
    EXPECT_EQ(history->at(0).order.hash(), QStringLiteral("mine"));
}

TEST_F(PeerTest, SaveWhileLinkIsDownReachesPeerWhenItIsBack)
{
    // The first load request makes the peer drop the connection.
    startPeer(R"({"rules": [{"command": "data local", "match": {"action": "get"}, "times": 1,
                             "reply": [{"drop": true}]}]})");
    // The rule fires once only, so this request costs the connection and the link stays up after
    // the reconnect further down.
    history->load();
    ASSERT_TRUE(waitFor([&] { return disconnected.count() == 1; }));

    history->append(makeRow(QStringLiteral("offline")));
    history->save();
    // save() has been called, but with the link down nothing could leave, so the change must still
    // count as unsent.
    EXPECT_TRUE(history->hasUnsentChanges());
    // Gives a message sent by mistake time to reach the log before the check that there is none.
    pause(200);
    EXPECT_TRUE(saves().isEmpty());

    link.connectToService();
    // The count is 2 because startPeer() already produced the first connection.
    ASSERT_TRUE(waitFor([&] { return connected.count() == 2; }));
    // Nothing calls save() again: the history has to send the waiting rows by itself once the link
    // is back.
    ASSERT_TRUE(waitFor([&] { return saves().size() == 1; }));
    EXPECT_EQ(savedJson(saves().at(0)), rowsJson({makeRow(QStringLiteral("offline"))}));
    EXPECT_FALSE(history->hasUnsentChanges());
}

TEST_F(PeerTest, QuitSendsTheWaitingSave)
{
    startPeer(R"({"rules": []})");
    QElapsedTimer clock;
    clock.start();
    history->append(makeRow(QStringLiteral("late")));
    ASSERT_TRUE(history->hasUnsentChanges());
    // quit() has no effect before the event loop runs, so it is queued and takes effect inside
    // exec().
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out
    // Checked directly after exec() returns, with no further waiting: the save must have been
    // handed over while aboutToQuit was being emitted.
    EXPECT_FALSE(history->hasUnsentChanges());
    // abort() drops whatever the socket has not written yet. The peer can see the save only if its
    // bytes were flushed before the loop ended, so handing them to the socket buffer is not
    // enough.
    link.socket()->abort(); // as at exit: whatever is still buffered is lost
    ASSERT_TRUE(waitFor([&] { return saves().size() == 1; }, 1500));
    // The delayed save would come about 2000 ms after the append, so arriving below 1900 means
    // that quitting caused it.
    EXPECT_LT(clock.elapsed(), 1900); // not the delayed save
    EXPECT_EQ(savedJson(saves().at(0)), rowsJson({makeRow(QStringLiteral("late"))}));
}

namespace {

// The service side of one purchase: node, wallets, fee, orders, transaction, signing.
const char kPurchaseScenario[] = R"({"rules": [
  {"command": "node info", "match": {"start_node_detection": true},
   "reply": [{"delay_ms": 30, "result": {"node_detected": true}}]},
  {"command": "node info", "match": {"data_wallet_request": true},
   "reply": [{"result": {"wallets_data": {
      "wb": [{"network": "Alderfold", "address": "addrB1", "tokens": [
               {"tokenName": "FERN", "balance": "10", "datoshi": "10"},
               {"tokenName": "mFERN", "balance": "3", "datoshi": "3"}]},
             {"network": "Quillnet", "address": "addrK1", "tokens": [
               {"tokenName": "QUIL", "balance": "4", "datoshi": "4"}]}],
      "wa": [{"network": "Alderfold", "address": "addrB2", "tokens": [
               {"tokenName": "mFERN", "balance": "7", "datoshi": "7"}]}]}},
      "split_at": [5, 64]}]},
  {"command": "node info", "match": {"get_fee_data": "Alderfold"},
   "reply": [{"result": {"get_fee_data": {"network": "Alderfold", "native_token": "FERN", "fee": "0.05"}}}]},
  {"command": "node info", "match": {"search_orders": {"network_name": "Alderfold", "token_name": "FERN",
                                                       "unit": "All", "min_price": "1", "max_price": "100"}},
   "reply": [{"result": {"order_list": [
      {"hash": "0xA1", "node_addr": "addrA", "node_location": "Paris", "price": "10", "price_unit": "day",
       "srv_uid": "1", "tx_cond_hash": "", "units": "1", "version": "1"},
      {"hash": "0xB2", "nodeAddress": "addrB", "nodeLocation": "Oslo", "price": "3", "priceUnit": "HOUR"}]}}]},
  {"command": "node info", "match": {"cond_tx_create": {"wallet_name": "wb", "network_name": "Alderfold",
                                                        "token_name": "FERN", "value": "20", "unit": "DAY"}},
   "reply": [{"result": {"transaction_hash_in_mempool": true}},
             {"delay_ms": 50, "result": {"transaction_hash_in_ledger": true}}]},
  {"command": "node info", "match": {"check_signed": true},
   "reply": [{"result": {"signing_info": {"utype": 2, "uid": 77, "units": "DAY", "value": "2"}}}]},
  {"command": "node info", "match": {"token": "FERN"},
   "reply": [{"result": {"transaction_in_queue": true, "queue_id": "q1", "app_type": "Dashboard"}}]}
]})";

} // namespace

TEST_F(PeerTest, ScriptedPurchaseRecordsEachStepInTheHistory)
{
    // A second handler next to the relay: the controller now serves "node info" answers as well as
    // "data local" ones.
    RyxCmdNode node;
    controller.addNewHandler(&node);
    // Shared like the history, but the fixture does not delete it, so the wallet data outlives
    // this test.
    RyxNodeWalletData *wallets = RyxNodeWalletData::instance();
    // The host's wiring: fee answers go to the wallet data.
    QObject::connect(&node, &RyxCmdNode::sigFeeData, wallets, [wallets](const QJsonObject &fee) {
        wallets->setNetworkFee(fee.value(QLatin1String("network")).toString(),
                               fee.value(QLatin1String("native_token")).toString(),
                               fee.value(QLatin1String("fee")).toString());
    });
    startPeer(kPurchaseScenario);

    // Here and below the spy is created before the request, so a quick answer cannot be missed.
    QSignalSpy detected(&node, &RyxCmdNode::sigNodeDetected);
    node.startNodeDetection();
    ASSERT_TRUE(waitFor([&] { return detected.count() == 1; }));

    QSignalSpy walletsUpdated(&node, &RyxCmdNode::sigWalletsDataUpdated);
    node.walletsRequest();
    ASSERT_TRUE(waitFor([&] { return walletsUpdated.count() == 1; }));
    EXPECT_EQ(wallets->networkList(), QStringList({QStringLiteral("Alderfold"), QStringLiteral("Quillnet")}));

    // This spy connects after the wiring above, and slots run in the order of connection. When it
    // counts 1, the wallet data has already taken the fee.
    QSignalSpy fee(&node, &RyxCmdNode::sigFeeData);
    node.slotRequestNetworkFee(QStringLiteral("Alderfold"));
    ASSERT_TRUE(waitFor([&] { return fee.count() == 1; }));
    QStringList rows;
    for (const auto &row : wallets->walletTokenList())
        rows << QStringLiteral("%1:%2:%3:%4").arg(row.network, row.wallet, row.tokenName, row.balance);
    // The fee answer names FERN as Alderfold's native token. Both mFERN rows are gone, wallet wa,
    // which held no FERN, gets a row with 0, and Quillnet keeps its 4 QUIL because its fee was not
    // asked for.
    EXPECT_EQ(rows, QStringList({QStringLiteral("Alderfold:wb:FERN:10"), QStringLiteral("Quillnet:wb:QUIL:4"),
                                 QStringLiteral("Alderfold:wa:FERN:0")}));

    // The search is refused until network and token are chosen.
    QSignalSpy orders(&node, &RyxCmdNode::sigOrderListDataUpdated);
    // Unit and price limits are set first, so the three search calls differ only in network and
    // token: neither chosen, network only, then both. Only the third may reach the peer.
    node.slotSetUnit(QStringLiteral("All"));
    node.slotSetMinValueUnit(QStringLiteral("1"));
    node.slotSetMaxValueUnit(QStringLiteral("100"));
    node.slotStartSearchOrders();
    node.slotChooseNetwork(QStringLiteral("Alderfold"));
    node.slotStartSearchOrders();
    node.slotChooseToken(QStringLiteral("FERN"));
    node.slotStartSearchOrders();
    ASSERT_TRUE(waitFor([&] { return orders.count() == 1; }));
    // The list shows location and price text. Order 0xA1 costs 10 with the unit "day", which gives
    // "10 per day".
    EXPECT_EQ(node.orderList().orders().value(QStringLiteral("0xA1")).toStringList(),
              QStringList({QStringLiteral("Paris"), QStringLiteral("10 per day")}));

    QSignalSpy continueEnable(&node, &RyxCmdNode::sigContinueEnable);
    node.slotChooseWallet(QStringLiteral("wb"));
    node.slotSetValue(QStringLiteral("20"));
    node.slotChooseOrder(QStringLiteral("0xA1"));
    // Each of the three choices emits the signal directly, so no wait is needed. Only the value of
    // the last one is checked, once wallet, value and order are all set.
    ASSERT_EQ(continueEnable.count(), 3);
    EXPECT_TRUE(continueEnable.last().at(0).toBool());
    // unitValue goes in as the number 2, and the history row must hold it as the text "2".
    node.slotSetTransactionInfo(QVariantMap{{QStringLiteral("ipAddress"), QStringLiteral("127.0.0.1")},
                                            {QStringLiteral("unit"), QStringLiteral("DAY")},
                                            {QStringLiteral("unitValue"), 2},
                                            {QStringLiteral("totalValue"), QStringLiteral("20")}});

    // Sizes are compared with this starting value, so the test does not rely on an empty history.
    const int before = history->size();
    QSignalSpy mempool(&node, &RyxCmdNode::sigTransactionHashInMempool);
    QSignalSpy ledger(&node, &RyxCmdNode::sigTransactionHashInledger);
    node.slotCondTxCreate();
    ASSERT_EQ(history->size(), before + 1); // recorded at once
    const int row = history->size() - 1;
    EXPECT_EQ(history->currentIndex(), row);
    EXPECT_EQ(history->at(row).order.hash(), QStringLiteral("0xA1"));
    EXPECT_EQ(history->at(row).wallet, QStringLiteral("wb"));
    EXPECT_EQ(history->at(row).unitValue, QStringLiteral("2"));
    EXPECT_FALSE(history->at(row).isSigned);
    // The peer answers this one request twice, the ledger message 50 ms after the mempool one, so
    // both signals are awaited together.
    ASSERT_TRUE(waitFor([&] { return mempool.count() == 1 && ledger.count() == 1; }));

    QSignalSpy signing(&node, &RyxCmdNode::sigSigningReceived);
    QSignalSpy changed(history, &QAbstractItemModel::dataChanged);
    node.slotCheckSigned();
    // Checked before any answer is awaited: the row is marked signed when the check is requested.
    // The signing details follow separately through sigSigningReceived.
    EXPECT_TRUE(history->at(row).isSigned);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(waitFor([&] { return signing.count() == 1; }));
    EXPECT_EQ(signing.at(0), QVariantList({2, qlonglong(77), QStringLiteral("DAY"), QStringLiteral("2")}));

    QSignalSpy queued(&node, &RyxCmdNode::sigTransactionInQueue);
    node.slotStartConnectByOrder();
    EXPECT_EQ(history->size(), before + 1); // the same order: updated, not appended
    // One change came from the signing step and one from this step. An appended row would have
    // raised the size instead.
    EXPECT_EQ(changed.count(), 2);
    ASSERT_TRUE(waitFor([&] { return queued.count() == 1; }));

    // What the peer was asked, in order: no search before network and token.
    QList<QJsonObject> asked;
    for (const QJsonObject &message : received(QStringLiteral("node info")))
        asked << message.value(QLatin1String("params")).toObject();
    // One message for each step. Had the two early searches been sent, there would be nine.
    ASSERT_EQ(asked.size(), 7);
    // keys() returns the names sorted, so a message with two members always joins the same way, as
    // in "start_connect_by_order+token".
    QStringList keys;
    for (const QJsonObject &params : asked)
        keys << params.keys().join(QLatin1Char('+'));
    EXPECT_EQ(keys, QStringList({QStringLiteral("start_node_detection"), QStringLiteral("data_wallet_request"),
                                 QStringLiteral("get_fee_data"), QStringLiteral("search_orders"),
                                 QStringLiteral("cond_tx_create"), QStringLiteral("check_signed"),
                                 QStringLiteral("start_connect_by_order+token")}));
    // The connect request carries the whole order record in its JSON form, not just the hash.
    EXPECT_EQ(asked.at(6).value(QLatin1String("start_connect_by_order")).toObject(),
              node.orderData(QStringLiteral("0xA1")).toJsonObject());

    // The history reaches the service once, after the last step.
    ASSERT_TRUE(waitFor([&] { return saves().size() == 1; }, 4000));
    const QJsonArray saved = QJsonDocument::fromJson(savedJson(saves().at(0))).array();
    ASSERT_EQ(saved.size(), before + 1);
    // A save holds the whole list, and the new purchase is its last entry.
    const QJsonObject entry = saved.last().toObject();
    EXPECT_TRUE(entry.value(QLatin1String("isSigned")).toBool());
    // The order sits under "info" in its own JSON form, where the price 10 from the search answer
    // is named "price_coins".
    EXPECT_EQ(entry.value(QLatin1String("info")).toObject().value(QLatin1String("price_coins")).toString(),
              QStringLiteral("10"));
    EXPECT_EQ(entry.value(QLatin1String("totalValue")).toString(), QStringLiteral("20"));
}
