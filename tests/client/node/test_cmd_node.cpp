// "node info": request payloads, the answer dispatch, orders, units, history entries.
#include "RyxCmdNode.h"
#include "RyxJsonCmdController.h"
#include "RyxNodeTransactionHistory.h"
#include "RyxNodeWalletData.h"
#include "log_capture.h"
#include "python_json.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <functional>
#include <limits>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// The two orders spell their fields differently: the first uses node_addr, node_location and
// price_unit, the second nodeAddress, nodeLocation and priceUnit, so tests that load both run the
// order reader over both forms. The letter case of "day" and "Day" matters too, because the unit
// code lookup is case-sensitive.
const char kOrders[] = R"([
  {"hash": "0xA1", "node_addr": "addrA", "node_location": "Paris", "price": "10", "price_unit": "day",
   "srv_uid": "1", "tx_cond_hash": "c1", "units": "1", "version": "1"},
  {"hash": "0xB2", "nodeAddress": "addrB", "nodeLocation": "Oslo", "price": "3", "priceUnit": "Day"}
])";

// Member order matters: sent is built from controller's address, so controller must be declared
// first, and it is also destroyed last, after the command registered with it and the spy watching
// it.
struct CmdNode : testing::Test {
    RyxJsonCmdController controller;
    RyxCmdNode cmd;
    QSignalSpy sent{&controller, &RyxJsonCmdController::sendRyxCmd};

    // Registration ties the command to the controller in both directions: requests come out
    // through sendRyxCmd, where sent records them, and answers given to handleCmd are dispatched
    // to cmd.
    void SetUp() override { controller.addNewHandler(&cmd); }
    // The result is pasted into the message as raw text, so the argument must itself be a complete
    // JSON value, not a string to be quoted.
    void answer(const QByteArray &result) { controller.handleCmd(R"({"command": "node info", "result": )" + result + "}"); }
    QJsonObject lastParams() const
    {
        // Calling last() on an empty spy is not allowed, so a test that has sent nothing gets an
        // empty object instead.
        if (sent.isEmpty())
            return {};
        return QJsonDocument::fromJson(sent.last().at(0).toByteArray()).object().value(QLatin1String("params")).toObject();
    }
    // Makes the five selections in a fixed order. Each slot emits sigContinueEnable once, which
    // ContinueNeedsAllFiveSelections counts, and an empty argument leaves that selection unmade.
    void select(const QString &network, const QString &wallet, const QString &token, const QString &value,
                const QString &hash)
    {
        cmd.slotChooseNetwork(network);
        cmd.slotChooseWallet(wallet);
        cmd.slotChooseToken(token);
        cmd.slotSetValue(value);
        cmd.slotChooseOrder(hash);
    }
};

} // namespace

// The cases share one command object and run in order, so state set by one is used by later ones.
// The select() call in the search case also supplies the network, wallet, token, value and order
// for the cond_tx_create and connect cases; moving those ahead of it would change their payloads.
TEST_F(CmdNode, RequestPayloadsAreExactMessages)
{
    // The orders must be loaded before 0xA1 is chosen: the connect payload takes addrA, Paris and
    // the price 10 from the stored order, and the unit "DAY" in cond_tx_create is derived from its
    // "day".
    answer(QByteArray(R"({"order_list": )") + kOrders + "}");
    cmd.slotSetUnit(QStringLiteral("All"));
    cmd.slotSetMinValueUnit(QStringLiteral("1"));
    cmd.slotSetMaxValueUnit(QStringLiteral("50"));
    // Only hash and price are set, so the expected payload shows that unset order fields are sent
    // as empty strings rather than left out, and that the price travels under the key price_coins.
    RyxNodeOrderInfo historyOrder;
    historyOrder.setHash(QStringLiteral("0xH"));
    historyOrder.setPrice(QStringLiteral("2"));

    // params holds the compact JSON of the params member alone; the envelope around it is added
    // when the expected list is built.
    struct Case {
        std::function<void()> send;
        QByteArray params;
    };
    const Case cases[] = {
        {[&] { cmd.startNodeDetection(); }, R"({"start_node_detection":true})"},
        {[&] { cmd.slotNodeDetection(); }, R"({"start_node_detection":true})"},
        {[&] { cmd.stopCheckNode(); }, R"({"start_node_detection":false})"},
        {[&] { cmd.noCdbModeRequest(); }, R"({"nocdb_mode_request":true})"},
        {[&] { cmd.walletsRequest(); }, R"({"data_wallet_request":true})"},
        {[&] { cmd.slotWalletsDataRequest(); }, R"({"data_wallet_request":true})"},
        {[&] { cmd.slotRequestNetworkFee(QStringLiteral("Alderfold")); }, R"({"get_fee_data":"Alderfold"})"},
        {[&] {
             cmd.slotRequestIpNode(QStringLiteral("1"), QJsonArray{QStringLiteral("addrA"), QStringLiteral("addrB")});
         },
         R"({"get_ip_order_list":{"node_adress_list":["addrA","addrB"],"srv_uid":"1"}})"},
        {[&] {
             // Wallet, value and order do not appear in the search payload; they are chosen here
             // for the cases that follow. The price limits 1 and 50 and the unit "All" were set
             // before the table.
             select(QStringLiteral("Alderfold"), QStringLiteral("w1"), QStringLiteral("FERN"), QStringLiteral("5"),
                    QStringLiteral("0xA1"));
             cmd.slotStartSearchOrders();
         },
         R"({"search_orders":{"max_price":"50","min_price":"1","network_name":"Alderfold","token_name":"FERN","unit":"All"}})"},
        {[&] { cmd.slotCondTxCreate(); },
         R"({"cond_tx_create":{"network_name":"Alderfold","token_name":"FERN","unit":"DAY","value":"5","wallet_name":"w1"}})"},
        {[&] { cmd.slotCheckSigned(); }, R"({"check_signed":true})"},
        {[&] { cmd.slotStartConnectByOrder(); },
         R"({"start_connect_by_order":{"direction":"","ext":"","hash":"0xA1","nodeAddress":"addrA","nodeLocation":"Paris",)"
         R"("pkey":"","priceUnit":"day","price_coins":"10","srvUid":"1","txCondHash":"c1","units":"1","version":"1"},)"
         R"("token":"FERN"})"},
        {[&] { cmd.slotStartConnectByHistoryOrder(historyOrder, QStringLiteral("QUIL"), QStringLiteral("Quillnet")); },
         R"({"network":"Quillnet","start_connect_by_order":{"direction":"","ext":"","hash":"0xH","nodeAddress":"",)"
         R"("nodeLocation":"","pkey":"","priceUnit":"","price_coins":"2","srvUid":"","txCondHash":"","units":"",)"
         R"("version":""},"token":"QUIL"})"},
    };
    QList<QByteArray> expected;
    for (const Case &c : cases)
        expected << R"({"command":"node info","params":)" + c.params + "}";
    // The controller sends indented JSON, so the compact expectations are converted to that form,
    // all in one call.
    const QList<QByteArray> indented = ryx_test::pythonIndented(expected);
    // The loop below indexes both lists with the same i, so a short result has to stop the test
    // here.
    ASSERT_EQ(indented.size(), expected.size());
    for (int i = 0; i < expected.size(); i++) {
        // Without clearing, the count of one would include the messages of earlier cases.
        sent.clear();
        cases[i].send();
        ASSERT_EQ(sent.count(), 1) << expected.at(i).constData();
        // Raw bytes are compared, not parsed objects, so key order and white space are part of
        // what is checked.
        EXPECT_EQ(sent.last().at(0).toByteArray(), indented.at(i)) << expected.at(i).constData();
    }
}

// The network is checked before the token, and each refusal logs its own message and sends
// nothing.
TEST_F(CmdNode, SearchIsRefusedWithoutNetworkOrToken)
{
    LogCapture log;
    cmd.slotStartSearchOrders();
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [] [OrderList Fix] ERROR: Network not selected, cannot proceed with search")));
    cmd.slotChooseNetwork(QStringLiteral("Alderfold"));
    // The same call now passes the network check and stops at the token check.
    cmd.slotStartSearchOrders();
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [] [OrderList Fix] ERROR: Token not selected, cannot proceed with search")));
    EXPECT_TRUE(sent.isEmpty());
    cmd.slotChooseToken(QStringLiteral("FERN"));
    // Wallet, value and order are still unset, which shows that a search needs only the network
    // and the token.
    cmd.slotStartSearchOrders();
    EXPECT_EQ(sent.count(), 1);
}

// The unit code comes from an exact match on the chosen order's price unit: "day" gives "DAY" and
// "TERABYTE" gives "TB", but "Day" gives an empty code, as does a hash that belongs to no loaded
// order.
TEST_F(CmdNode, PriceUnitMapsToUnitCodeExactly)
{
    answer(R"({"order_list": [{"hash": "d1", "priceUnit": "day"}, {"hash": "d2", "priceUnit": "Day"},
                              {"hash": "d3", "priceUnit": "TERABYTE"}, {"hash": "d4", "priceUnit": "sec"}]})");
    const std::pair<const char *, const char *> cases[] = {{"d1", "DAY"}, {"d2", ""}, {"d3", "TB"}, {"d4", "SEC"},
                                                           {"missing", ""}};
    for (const auto &c : cases) {
        cmd.slotChooseOrder(QString::fromLatin1(c.first));
        // The request goes out even with nothing but the order chosen. The spy is not cleared
        // between rounds, so a round that sent nothing would read the previous unit: d2 would see
        // "DAY" instead of the empty text.
        cmd.slotCondTxCreate();
        EXPECT_EQ(lastParams().value(QLatin1String("cond_tx_create")).toObject().value(QLatin1String("unit")).toString(),
                  QString::fromLatin1(c.second))
            << c.first;
    }
}

// Sends one answer per known key and checks that the matching signal fires once while the other
// listed signals stay silent.
TEST_F(CmdNode, EveryAnswerKeyEmitsItsSignal)
{
    QSignalSpy walletsUpdated(&cmd, &RyxCmdNode::sigWalletsDataUpdated);
    QSignalSpy detected(&cmd, &RyxCmdNode::sigNodeDetected);
    QSignalSpy mempool(&cmd, &RyxCmdNode::sigTransactionHashInMempool);
    QSignalSpy ledger(&cmd, &RyxCmdNode::sigTransactionHashInledger);
    QSignalSpy queue(&cmd, &RyxCmdNode::sigTransactionInQueue);
    QSignalSpy orderList(&cmd, &RyxCmdNode::sigOrderList);
    QSignalSpy orderListUpdated(&cmd, &RyxCmdNode::sigOrderListDataUpdated);
    QSignalSpy signing(&cmd, &RyxCmdNode::sigSigningReceived);
    QSignalSpy ipList(&cmd, &RyxCmdNode::sigNodeIpList);
    QSignalSpy fee(&cmd, &RyxCmdNode::sigFeeData);
    // The loop allows one signal from this list per answer. sigOrderListDataUpdated is not in it
    // because an order_list answer raises it together with sigOrderList.
    const QList<QSignalSpy *> spies = {&walletsUpdated, &detected, &mempool,  &ledger, &queue,
                                       &orderList,      &signing,  &ipList,   &fee};
    // A null spy means that no listed signal may fire: it equals none of the pointers in spies, so
    // the expected count is 0 for each.
    struct Case {
        QByteArray result;
        QSignalSpy *spy;
    };
    const Case cases[] = {
        {R"({"networks": ["Alderfold"]})", nullptr},
        {R"({"wallets_data": {"w1": [{"network": "N", "address": "a", "tokens": []}]}})", &walletsUpdated},
        {R"({"node_detected": true})", &detected},
        {R"({"transaction_hash_in_mempool": true})", &mempool},
        {R"({"transaction_hash_in_ledger": true})", &ledger},
        {R"({"transaction_in_queue": true, "queue_id": "q7", "app_type": "Dashboard"})", &queue},
        {R"({"order_list": [{"hash": "h"}]})", &orderList},
        {R"({"signing_info": {"utype": 3, "uid": 4294967296, "units": "DAY", "value": "2"}})", &signing},
        {R"({"node_ip_list": {"addrA": "127.0.0.1"}})", &ipList},
        {R"({"get_fee_data": {"network": "N", "fee": "0.1"}})", &fee},
        // A boolean that is false, or a value of another type, does not match.
        {R"({"node_detected": false, "transaction_hash_in_mempool": "true", "order_list": {}, "get_fee_data": []})",
         nullptr},
    };
    for (const Case &c : cases) {
        for (QSignalSpy *spy : spies)
            spy->clear();
        answer(c.result);
        for (QSignalSpy *spy : spies)
            EXPECT_EQ(spy->count(), spy == c.spy ? 1 : 0) << c.result.constData();
    }
    // The name comes from the network member of the w1 entry in the wallets_data answer, which the
    // command stores in the shared wallet data object.
    EXPECT_EQ(RyxNodeWalletData::instance()->networkList(), QStringList({QStringLiteral("N")}));
    // The loop cleared the spies before each later case, so an answer must be repeated before its
    // signal arguments can be read.
    answer(R"({"transaction_in_queue": true, "queue_id": "q7", "app_type": "Dashboard"})");
    EXPECT_EQ(queue.last(), QVariantList({QStringLiteral("q7"), QStringLiteral("Dashboard")}));
    answer(R"({"signing_info": {"utype": 3, "uid": 4294967296, "units": "DAY", "value": "2"}})");
    // The uid is 2^32, one more than an unsigned 32-bit integer can hold; cut to 32 bits it would
    // arrive as 0.
    EXPECT_EQ(signing.last(), QVariantList({3, qlonglong(4294967296LL), QStringLiteral("DAY"), QStringLiteral("2")}));
    answer(R"({"get_fee_data": {"network": "N", "fee": "0.1"}})");
    EXPECT_EQ(fee.last().at(0).toJsonObject().value(QLatin1String("fee")).toString(), QStringLiteral("0.1"));
}

// An answer is handled by at most one key. Keys are tried in the command's own order, and a key
// whose value does not match is passed over so that the next can be tried.
TEST_F(CmdNode, FirstMatchingKeyWins)
{
    QSignalSpy detected(&cmd, &RyxCmdNode::sigNodeDetected);
    QSignalSpy orderList(&cmd, &RyxCmdNode::sigOrderList);
    QSignalSpy walletsUpdated(&cmd, &RyxCmdNode::sigWalletsDataUpdated);
    QSignalSpy fee(&cmd, &RyxCmdNode::sigFeeData);

    answer(R"({"node_detected": false, "order_list": [{"hash": "h"}]})");
    EXPECT_EQ(orderList.count(), 1);
    EXPECT_EQ(detected.count(), 0);

    // An empty networks array still counts as a match, so wallets_data in the same answer is not
    // reached.
    answer(R"({"networks": [], "wallets_data": {"w": []}})");
    EXPECT_EQ(walletsUpdated.count(), 0);

    answer(R"({"node_detected": true, "order_list": [{"hash": "h"}], "get_fee_data": {}})");
    EXPECT_EQ(detected.count(), 1);
    // Still 1 from the first answer: node_detected is true this time and ends the dispatch before
    // order_list.
    EXPECT_EQ(orderList.count(), 1);
    EXPECT_EQ(fee.count(), 0);
}

// The error object sits inside the result. It raises sigNodeError with code and message and sets
// the flag, which the next result without an error clears, even one with no known key such as
// "nothing".
TEST_F(CmdNode, ErrorAnswerSetsFlagUntilNextResult)
{
    QSignalSpy error(&cmd, &RyxCmdNode::sigNodeError);
    answer(R"({"error": {"code": 12, "message": "wallet locked"}})");
    ASSERT_EQ(error.count(), 1);
    EXPECT_EQ(error.at(0), QVariantList({12, QStringLiteral("wallet locked")}));
    EXPECT_TRUE(cmd.hasError());
    answer(R"({"nothing": 1})");
    EXPECT_FALSE(cmd.hasError());
}

// A second order_list answer adds to the stored orders instead of replacing them, and the updated
// signal fires once per answer.
TEST_F(CmdNode, OrderListsAccumulateWithDisplayEntries)
{
    QSignalSpy updated(&cmd, &RyxCmdNode::sigOrderListDataUpdated);
    cmd.slotSetUnit(QStringLiteral("All"));
    answer(QByteArray(R"({"order_list": )") + kOrders + "}");
    // The filter text is placed directly after the price in the display entry. 0xA1 arrived under
    // "All", yet after the next answer it reads "10" + "x" + " per day".
    cmd.slotSetUnit(QStringLiteral("x"));
    answer(R"({"order_list": [{"hash": "0xC3", "nodeLocation": "Rome", "price": "7", "priceUnit": "HOUR"}]})");
    EXPECT_EQ(updated.count(), 2);
    const QMap<QString, QVariant> &display = cmd.orderList().orders();
    // QMap returns its keys sorted, so this order does not depend on the order of arrival.
    EXPECT_EQ(display.keys(), QStringList({QStringLiteral("0xA1"), QStringLiteral("0xB2"), QStringLiteral("0xC3")}));
    // The display entry is rebuilt for every order with the unit filter of now.
    EXPECT_EQ(display.value(QStringLiteral("0xA1")).toStringList(),
              QStringList({QStringLiteral("Paris"), QStringLiteral("10x per day")}));
    EXPECT_EQ(display.value(QStringLiteral("0xC3")).toStringList(),
              QStringList({QStringLiteral("Rome"), QStringLiteral("7x per HOUR")}));
    EXPECT_EQ(cmd.orderData(QStringLiteral("0xA1")).nodeAddress(), QStringLiteral("addrA"));
    // An unknown hash yields the JSON of a default order, with its members present but empty, not
    // an empty object.
    EXPECT_EQ(cmd.orderList().orderInfo(QStringLiteral("none")), RyxNodeOrderInfo().toJsonObject());
}

// Orders are keyed by hash, so those without one overwrite each other under the empty key and the
// last, with price 2, remains. The number 5 is no object and adds no entry of its own.
TEST_F(CmdNode, OrdersWithoutHashShareTheEmptyHash)
{
    answer(R"({"order_list": [5, {"price": "1"}, {"price": "2"}]})");
    EXPECT_EQ(cmd.orderList().orders().keys(), QStringList({QString()}));
    EXPECT_EQ(cmd.orderData(QString()).price(), QStringLiteral("2"));
}

// The five are network, wallet, token, value and order. The order hash need not belong to a loaded
// order: "h" is enough.
TEST_F(CmdNode, ContinueNeedsAllFiveSelections)
{
    QSignalSpy enable(&cmd, &RyxCmdNode::sigContinueEnable);
    select(QStringLiteral("N"), QStringLiteral("w"), QStringLiteral("T"), QStringLiteral("1"), QString());
    cmd.slotChooseOrder(QStringLiteral("h"));
    cmd.slotSetMinValueUnit(QStringLiteral("1")); // the price slots emit nothing
    cmd.slotSetUnit(QStringLiteral("All"));
    // Five signals come from select(), one from choosing "h" and one from slotSetUnit. The fifth
    // is still false because select() passed an empty hash; the sixth is the first true one.
    ASSERT_EQ(enable.count(), 7);
    QList<bool> values;
    for (const auto &args : enable)
        values << args.at(0).toBool();
    EXPECT_EQ(values, QList<bool>({false, false, false, false, false, true, true}));
}

// On success the unit name is replaced by its base unit and the limits are scaled in place. On
// failure the unit and both limits keep their values and the multiplier becomes 0.
TEST(CmdNodeUnits, ConvertUnitsTable)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        const char *unit;
        // Only positive limits are scaled: in the Day row the minimum stays -5 while the maximum 1
        // becomes 86400. The largest terabyte count that fits is 8388607, since 8388608 times 2^40
        // is 2^63, one past the signed 64-bit maximum.
        qint64 min, max;
        bool ok;
        // In the refused Terabyte row the minimum 2 would fit when scaled, yet it stays 2: both
        // products are checked before either limit is changed.
        const char *unitOut;
        qint64 minOut, maxOut, multiplier;
    } cases[] = {
        {"Hour", 2, 0, true, "Second", 7200, 0, 3600},
        {"Minute", 1, 3, true, "Second", 60, 180, 60},
        {"Day", -5, 1, true, "Second", -5, 86400, 86400},
        {"Terabyte", 2, 8388607, true, "Byte", 2199023255552LL, 9223370937343148032LL, 1099511627776LL},
        {"Hour", 0, 0, true, "Second", 0, 0, 3600},
        {"Second", 5, 6, false, "Second", 5, 6, 0},  // not in the table
        {"hour", 5, 6, false, "hour", 5, 6, 0},      // exact names only
        // A product past 64 bits is refused, not wrapped.
        {"Terabyte", 2, 8388608, false, "Terabyte", 2, 8388608, 0},
        {"Day", kMax, 1, false, "Day", kMax, 1, 0},
    };
    for (const Case &c : cases) {
        QString unit = QString::fromLatin1(c.unit);
        // Starting at -1 makes the 0 expected on failure visible as a value the call really wrote.
        qint64 min = c.min, max = c.max, multiplier = -1;
        EXPECT_EQ(RyxCmdNode::convertUnits(unit, min, max, &multiplier), c.ok) << c.unit << " " << c.max;
        EXPECT_EQ(unit, QString::fromLatin1(c.unitOut)) << c.unit;
        EXPECT_EQ(min, c.minOut) << c.unit;
        EXPECT_EQ(max, c.maxOut) << c.unit;
        EXPECT_EQ(multiplier, c.multiplier) << c.unit;
    }
    QString unit = QStringLiteral("Hour");
    qint64 min = 1, max = 1;
    EXPECT_TRUE(RyxCmdNode::convertUnits(unit, min, max)); // no multiplier pointer
}

// The history row is put together from three sources: the chosen order, the selections and the
// texts given to slotSetTransactionInfo.
TEST_F(CmdNode, TransactionInfoFillsHistoryEntry)
{
    RyxNodeTransactionHistory *history = RyxNodeTransactionHistory::instance();
    answer(QByteArray(R"({"order_list": )") + kOrders + "}");
    LogCapture log;
    // An unknown name such as "bogus" is logged and skipped while the other entries still take
    // effect. ipAddress and portions are supplied only here, so finding them in the row shows that
    // the map was used.
    cmd.slotSetTransactionInfo(QVariantMap{{QStringLiteral("ipAddress"), QStringLiteral("127.0.0.1")},
                                           {QStringLiteral("tokenValue"), 5},
                                           {QStringLiteral("portions"), QStringLiteral("2")},
                                           {QStringLiteral("bogus"), QStringLiteral("x")}});
    EXPECT_GE(log.indexOf(QStringLiteral("invalid fid: \"bogus\"")), 0);
    select(QStringLiteral("Alderfold"), QStringLiteral("w1"), QStringLiteral("FERN"), QStringLiteral("5"),
           QStringLiteral("0xB2"));
    // The history is a single shared instance and other tests in this program also call
    // slotCondTxCreate, so the row count is compared with its earlier value rather than with 1.
    const int before = history->size();
    // Besides sending the request, this call appends a row to the history, and that row becomes
    // the current one.
    cmd.slotCondTxCreate();
    ASSERT_EQ(history->size(), before + 1);
    const auto &row = history->at(history->size() - 1);
    EXPECT_EQ(history->currentIndex(), history->size() - 1);
    EXPECT_EQ(row.order.hash(), QStringLiteral("0xB2"));
    EXPECT_EQ(row.ipAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(row.tokenValue, QStringLiteral("5"));
    EXPECT_EQ(row.portions, QStringLiteral("2"));
    // Network, wallet and token are both selections and transaction texts.
    EXPECT_EQ(row.network, QStringLiteral("Alderfold"));
    EXPECT_EQ(row.wallet, QStringLiteral("w1"));
    EXPECT_EQ(row.token, QStringLiteral("FERN"));
    // A new row starts unsigned, with its creation time already set.
    EXPECT_FALSE(row.isSigned);
    EXPECT_TRUE(row.created.isValid());
}
