// Wallet data: parsing the wallets answer, flat lists and fee reshaping.
#include "RyxNodeWalletData.h"
#include "log_capture.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// Two wallets (listed b before a), two networks, a "0" token and zero-balance gaps.
const char kWallets[] = R"({
  "wb": [
    {"network": "Alderfold", "address": "addrB1", "tokens": [
      {"tokenName": "FERN", "balance": "10.5", "datoshi": "10500000000000000000"},
      {"tokenName": "mFERN", "balance": "3", "datoshi": "3000000000000000000"}]},
    {"network": "Quillnet", "address": "addrK1", "tokens": [
      {"tokenName": "QUIL", "balance": "4", "datoshi": "4000000000000000000"}]}],
  "wa": [
    {"network": "Alderfold", "address": "addrB2", "tokens": [
      {"tokenName": "mFERN", "balance": "7", "datoshi": "7"},
      {"tokenName": "0", "balance": "1", "datoshi": "1"},
      {"tokenName": "0x", "balance": "2", "datoshi": "2"}]}]
})";

// Writes each row as network:wallet:token:balance. Each call also compares the two flat lists, so
// a test that uses it checks that they agree in content and order.
QStringList rows(const RyxNodeWalletData &data)
{
    QStringList out;
    for (const auto &r : data.walletTokenList())
        out << QStringLiteral("%1:%2:%3:%4").arg(r.network, r.wallet, r.tokenName, r.balance);
    QStringList twins;
    for (const auto &r : data.tokenBalanceList())
        twins << QStringLiteral("%1:%2:%3:%4").arg(r.network, r.wallet, r.tokenName, r.balance);
    EXPECT_EQ(out, twins) << "the two flat lists must hold the same rows";
    return out;
}

// The object is shared by all tests here. Loading the wallets again in SetUp drops fees left by an
// earlier test, but the current indexes stay as they were.
struct WalletData : testing::Test {
    RyxNodeWalletData &data = *RyxNodeWalletData::instance();
    void SetUp() override { data.setWalletsData(QJsonDocument::fromJson(kWallets).object()); }
};

} // namespace

TEST_F(WalletData, WalletsAnswerFillsTreeAndFlatListsInKeyOrder)
{
    ASSERT_EQ(data.wallets().size(), 2);
    // QJsonObject sorts its keys, so wa comes first although the answer lists wb first. Index 1 is
    // therefore wb in the checks below.
    EXPECT_EQ(data.wallets().at(0).name, QStringLiteral("wa"));
    EXPECT_EQ(data.wallets().at(1).networks.at(1).address, QStringLiteral("addrK1"));
    // Alderfold occurs in both wallets but is listed once.
    EXPECT_EQ(data.networkList(), QStringList({QStringLiteral("Alderfold"), QStringLiteral("Quillnet")}));
    EXPECT_TRUE(data.networkFeeMap().isEmpty());
    // The "0" token is dropped, "0x" stays.
    EXPECT_EQ(rows(data), QStringList({QStringLiteral("Alderfold:wa:mFERN:7"), QStringLiteral("Alderfold:wa:0x:2"),
                                       QStringLiteral("Alderfold:wb:FERN:10.5"), QStringLiteral("Alderfold:wb:mFERN:3"),
                                       QStringLiteral("Quillnet:wb:QUIL:4")}));
}

TEST_F(WalletData, WalletsAnswerEmitsNetworkListThenDataUpdated)
{
    QStringList order;
    QStringList networks;
    // The connections end with this local object. Without it the shared instance would keep
    // lambdas that refer to variables of a finished test.
    QObject context;
    QObject::connect(&data, &RyxNodeWalletData::sigNetworksList, &context, [&](const QStringList &list) {
        order << QStringLiteral("networks");
        networks = list;
    });
    QObject::connect(&data, &RyxNodeWalletData::sigDataUpdated, &context, [&] { order << QStringLiteral("data"); });
    // The first wallet holds a network object and the bare number 5, the second repeats N. No
    // entry has tokens, so the flat lists must stay empty while the network list is filled.
    data.setWalletsData(QJsonDocument::fromJson(R"({"w1":[{"network":"N"},5],"w2":[{"network":"N"}]})").object());
    EXPECT_EQ(order, QStringList({QStringLiteral("networks"), QStringLiteral("data")}));
    // A non-object element is a network with an empty name; N is listed once.
    EXPECT_EQ(networks, QStringList({QStringLiteral("N"), QString()}));
    EXPECT_TRUE(rows(data).isEmpty());
}

TEST_F(WalletData, NetworkFeeKeepsOnlyNativeTokenRowsAndAddsZeroRows)
{
    QSignalSpy updated(&data, &RyxNodeWalletData::sigDataUpdated);
    data.setNetworkFee(QStringLiteral("Alderfold"), QStringLiteral("FERN"), QStringLiteral("0.05"));
    // Rows are removed and added, yet listeners hear of it once.
    EXPECT_EQ(updated.count(), 1);
    // Foreign tokens of Alderfold are gone, wa gets a zero FERN row, wb keeps its
    // balance, Quillnet (no fee known) is untouched.
    EXPECT_EQ(rows(data), QStringList({QStringLiteral("Alderfold:wb:FERN:10.5"), QStringLiteral("Quillnet:wb:QUIL:4"),
                                       QStringLiteral("Alderfold:wa:FERN:0")}));
    ASSERT_TRUE(data.networkFeeMap().contains(QStringLiteral("Alderfold")));
    EXPECT_EQ(data.networkFeeMap().value(QStringLiteral("Alderfold")).fee, QStringLiteral("0.05"));
    // The fee is also written into the tree, for both wallets that have Alderfold: wa at index 0
    // and wb at index 1. Quillnet, the second network of wb, stays without one.
    EXPECT_EQ(data.wallets().at(0).networks.at(0).nativeToken, QStringLiteral("FERN"));
    EXPECT_EQ(data.wallets().at(1).networks.at(0).fee, QStringLiteral("0.05"));
    EXPECT_TRUE(data.wallets().at(1).networks.at(1).fee.isEmpty());

    // The second network: its one row is already the native one.
    LogCapture log;
    // Only wb has Quillnet and it already holds QUIL, so no row is dropped. wa gets no zero row
    // because it does not have that network at all.
    data.setNetworkFee(QStringLiteral("Quillnet"), QStringLiteral("QUIL"), QStringLiteral("1"));
    EXPECT_EQ(rows(data), QStringList({QStringLiteral("Alderfold:wb:FERN:10.5"), QStringLiteral("Quillnet:wb:QUIL:4"),
                                       QStringLiteral("Alderfold:wa:FERN:0")}));
    EXPECT_TRUE(log.contains(
        QStringLiteral("[DBG] [] Wallet:network:nativeToken combination already exists: \"wb:Quillnet:QUIL\"")));
    // The second fee is added beside the first and does not replace it.
    EXPECT_EQ(data.networkFeeMap().size(), 2);
}

TEST_F(WalletData, FeeForUnknownNetworkChangesNothing)
{
    // Taken before the call, so the check covers row order as well as content.
    const QStringList before = rows(data);
    LogCapture log;
    data.setNetworkFee(QStringLiteral("Nowhere"), QStringLiteral("X"), QStringLiteral("1"));
    EXPECT_EQ(rows(data), before);
    EXPECT_TRUE(data.networkFeeMap().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [] Network \"Nowhere\" not found or has no native token info")));
}

TEST_F(WalletData, NewWalletsAnswerDropsFeesButKeepsIndexes)
{
    // This fee cuts the flat lists from five rows to three. Getting five again below shows that a
    // new answer rebuilds them from scratch instead of filtering the old rows.
    data.setNetworkFee(QStringLiteral("Alderfold"), QStringLiteral("FERN"), QStringLiteral("0.05"));
    data.setCurrentWallet(1);
    data.setWalletsData(QJsonDocument::fromJson(kWallets).object());
    EXPECT_TRUE(data.networkFeeMap().isEmpty());
    EXPECT_EQ(rows(data).size(), 5);
    // The index is not adjusted to the new data, so a caller has to cope with one chosen under the
    // previous answer.
    EXPECT_EQ(data.currentWallet(), 1);
}

TEST_F(WalletData, IndexSettersNotifyOnlyOnChange)
{
    QSignalSpy network(&data, &RyxNodeWalletData::sigCurrentNetworkChanged);
    QSignalSpy token(&data, &RyxNodeWalletData::sigCurrentTokenChanged);
    // The first call changes the value and signals, the second repeats it and must stay silent.
    // The setter takes 5 although there are only two networks, so it does no range check.
    data.setCurrentNetwork(5);
    data.setCurrentNetwork(5);
    // The token index goes through the property system instead. setProperty() returns true both
    // times because it reports that the property could be written, not that its value changed.
    EXPECT_TRUE(data.setProperty("currentToken", 7));
    EXPECT_TRUE(data.setProperty("currentToken", 7));
    EXPECT_EQ(network.count(), 1);
    EXPECT_EQ(token.count(), 1);
    EXPECT_EQ(data.property("currentNetwork").toInt(), 5);
    // Puts both indexes back to -1, since the instance lives on after this test. The signals were
    // counted before, so these two changes do not disturb the checks.
    data.setCurrentNetwork(-1);
    data.setCurrentToken(-1);
}
