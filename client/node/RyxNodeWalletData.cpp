/*
 * Turns the wallet JSON into nested wallets and networks plus two flat row lists, one entry per
 * network, wallet and token. setWalletsData() rebuilds everything, and setNetworkFee() then
 * narrows the rows of a network to its native token, adding a zero row where a wallet has none.
 * Both flat lists are filled through _appendRow() and must stay paired. Fees are dropped with each
 * new wallet object, so setNetworkFee() has to follow setWalletsData(), not precede it.
 */
#include "RyxNodeWalletData.h"

#include <QDebug>

#include <algorithm>

namespace {

const QString kRowKey = QStringLiteral("%1:%2:%3");

// Missing or wrongly typed members become empty texts or an empty token list, so a network is
// returned in any case.
RyxNodeWalletData::Network readNetwork(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    RyxNodeWalletData::Network network;
    network.name = object.value(QLatin1String("network")).toString();
    network.address = object.value(QLatin1String("address")).toString();
    const QJsonArray tokens = object.value(QLatin1String("tokens")).toArray();
    for (const QJsonValue &t : tokens) {
        const QJsonObject token = t.toObject();
        RyxNodeWalletData::Token item;
        item.tokenName = token.value(QLatin1String("tokenName")).toString();
        // An entry named "0" is left out here and therefore reaches neither the nested data nor
        // the flat lists.
        if (item.tokenName == QLatin1String("0"))
            continue;
        item.balance = token.value(QLatin1String("balance")).toString();
        item.datoshi = token.value(QLatin1String("datoshi")).toString();
        network.tokens.append(item);
    }
    return network;
}

} // namespace

RyxNodeWalletData *RyxNodeWalletData::instance()
{
    static RyxNodeWalletData s_instance;
    return &s_instance;
}

// Adds to both lists together, because _removeForeignTokens() looks for a twin in the second list
// for each row it drops from the first.
void RyxNodeWalletData::_appendRow(const QString &network, const QString &wallet, const QString &token,
                                   const QString &balance)
{
    m_walletTokenList.append({network, wallet, token, balance});
    m_tokenBalanceList.append({network, wallet, token, balance});
}

void RyxNodeWalletData::setWalletsData(const QJsonObject &object)
{
    m_wallets.clear();
    m_tokenBalanceList.clear();
    m_walletTokenList.clear();
    // Without this, fees from the previous data would still decide which of the new rows are
    // foreign.
    m_feeMap.clear();
    m_networkList.clear();

    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        Wallet wallet;
        wallet.name = it.key();
        const QJsonArray networks = it.value().toArray();
        for (const QJsonValue &n : networks)
            wallet.networks.append(readNetwork(n));
        for (const Network &network : qAsConst(wallet.networks)) {
            for (const Token &token : network.tokens)
                _appendRow(network.name, wallet.name, token.tokenName, token.balance);
            // Keeps each name once, in order of first appearance. A network without tokens is
            // listed too, although it adds no rows.
            if (!m_networkList.contains(network.name))
                m_networkList.append(network.name);
        }
        m_wallets.append(wallet);
    }

    // Sent only after all lists are rebuilt, so a receiver that reads them back sees the new data
    // throughout.
    emit sigNetworksList(m_networkList);
    emit sigDataUpdated();
    _printWalletsData();
}

void RyxNodeWalletData::_printWalletsData() const
{
    // Addresses and balances: debug level only.
    qDebug() << "RyxNodeWalletData::_printWalletsData";
    // A QDebug object writes its text when it is destroyed, so a named one gathers the whole loop
    // into a single message. The three messages appear when the function returns.
    QDebug networks = qDebug();
    networks << "networks";
    for (const QString &name : m_networkList)
        networks << name;
    QDebug wallets = qDebug();
    wallets << "wallets";
    for (const auto &row : m_walletTokenList)
        wallets << kRowKey.arg(row.network, row.wallet, row.tokenName);
    QDebug tokens = qDebug();
    tokens << "tokens";
    for (const auto &row : m_tokenBalanceList)
        tokens << QStringLiteral("%1:%2:%3:%4").arg(row.network, row.wallet, row.tokenName, row.balance);
}

// Sets the fee in every wallet that has the network, then adjusts the flat lists. For example, a
// wallet holding only AAA on a network whose native token is BBB loses the AAA row and gains a BBB
// row with balance "0". The nested token lists are not changed.
void RyxNodeWalletData::setNetworkFee(const QString &network, const QString &nativeToken, const QString &fee)
{
    for (Wallet &wallet : m_wallets) {
        for (Network &item : wallet.networks) {
            if (item.name != network)
                continue;
            item.nativeToken = nativeToken;
            item.fee = fee;
            // Inserted only when a wallet has the network; for an unknown one the map stays as it
            // was.
            m_feeMap.insert(network, {network, nativeToken, fee});
        }
    }
    _removeForeignTokens();
    _addMissingNativeTokens(network);
    emit sigDataUpdated();
}

// Checks the rows of all networks, not just the one last set. Rows stay when their network has no
// fee entry or an empty native token, since nothing is then known to compare with.
void RyxNodeWalletData::_removeForeignTokens()
{
    for (int i = 0; i < m_walletTokenList.size();) {
        // Copied, not referenced, because the row is still needed for the twin search after
        // removeAt() has taken it out of the list.
        const RyxNodeWalletDataStruct::WalletToken row = m_walletTokenList.at(i);
        const auto fee = m_feeMap.constFind(row.network);
        if (fee == m_feeMap.constEnd() || fee->nativeToken.isEmpty() || row.tokenName == fee->nativeToken) {
            i++;
            continue;
        }
        qDebug() << "Removing invalid token from walletTokenList:" << row.network << row.wallet << row.tokenName;
        // The index stays put, since the next row has moved into this position.
        m_walletTokenList.removeAt(i);
        for (int j = 0; j < m_tokenBalanceList.size(); j++) {
            const auto &twin = m_tokenBalanceList.at(j);
            if (twin.network == row.network && twin.wallet == row.wallet && twin.tokenName == row.tokenName) {
                qDebug() << "Removing corresponding entry from tokenBalanceList:" << twin.network << twin.wallet
                         << twin.tokenName << twin.balance;
                m_tokenBalanceList.removeAt(j);
                // One removed row has one twin, so the search ends at the first match; going on
                // would also use the list after its size changed.
                break;
            }
        }
    }
}

void RyxNodeWalletData::_addMissingNativeTokens(const QString &network)
{
    const auto fee = m_feeMap.constFind(network);
    if (fee == m_feeMap.constEnd() || fee->nativeToken.isEmpty()) {
        qDebug() << "Network" << network << "not found or has no native token info";
        return;
    }
    const QString nativeToken = fee->nativeToken;
    qDebug() << "Processing network:" << network << "with native token:" << nativeToken;
    for (const Wallet &wallet : qAsConst(m_wallets)) {
        const bool onNetwork = std::any_of(wallet.networks.cbegin(), wallet.networks.cend(),
                                           [&](const Network &n) { return n.name == network; });
        if (!onNetwork)
            continue;
        // Wallet comes first here, unlike in the printed rows; the comparison below must build its
        // text in the same order.
        const QString key = kRowKey.arg(wallet.name, network, nativeToken);
        const bool present = std::any_of(m_walletTokenList.cbegin(), m_walletTokenList.cend(), [&](const auto &row) {
            return kRowKey.arg(row.wallet, row.network, row.tokenName) == key;
        });
        if (present) {
            qDebug() << "Wallet:network:nativeToken combination already exists:" << key;
        } else {
            // Once this row exists, a repeated call for the same network finds it and adds
            // nothing.
            _appendRow(network, wallet.name, nativeToken, QStringLiteral("0"));
            qDebug() << "Added missing wallet:network:nativeToken:" << key << "with zero balance";
        }
    }
}

// Common part of the three setters, with the field and its change signal passed in. Nothing is
// emitted for an unchanged index, so a receiver that sets the same value again does not start a
// loop.
void RyxNodeWalletData::_setIndex(int &field, int index, void (RyxNodeWalletData::*changed)())
{
    if (field == index)
        return;
    field = index;
    emit(this->*changed)();
}

void RyxNodeWalletData::setCurrentNetwork(int index)
{
    _setIndex(m_currentNetwork, index, &RyxNodeWalletData::sigCurrentNetworkChanged);
}

void RyxNodeWalletData::setCurrentWallet(int index)
{
    _setIndex(m_currentWallet, index, &RyxNodeWalletData::sigCurrentWalletChanged);
}

void RyxNodeWalletData::setCurrentToken(int index)
{
    _setIndex(m_currentToken, index, &RyxNodeWalletData::sigCurrentTokenChanged);
}
