#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

// Flat rows for a user interface, one per wallet, network and token.
namespace RyxNodeWalletDataStruct {

struct WalletToken {
    QString network;
    QString wallet;
    QString tokenName;
    QString balance;
};

struct TokenBalance {
    QString network;
    QString wallet;
    QString tokenName;
    QString balance;
};

struct NetworkFee {
    QString network;
    QString nativeToken;
    QString fee;
};

} // namespace RyxNodeWalletDataStruct

// The user's wallets as the VPN service reports them, with the fee of each
// network and the current choice of network, wallet and token.
class RyxNodeWalletData : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentNetwork READ currentNetwork WRITE setCurrentNetwork NOTIFY sigCurrentNetworkChanged)
    Q_PROPERTY(int currentWallet READ currentWallet WRITE setCurrentWallet NOTIFY sigCurrentWalletChanged)
    Q_PROPERTY(int currentToken READ currentToken WRITE setCurrentToken NOTIFY sigCurrentTokenChanged)

public:
    struct Token {
        QString tokenName;
        QString balance;
        QString datoshi;
    };
    struct Network {
        QString name;
        QString address;
        QString nativeToken;
        QString fee;
        QList<Token> tokens;
    };
    struct Wallet {
        QString name;
        QList<Network> networks;
    };

    static RyxNodeWalletData *instance();

    // Replaces every wallet, list and fee with the service's "wallets_data" object.
    void setWalletsData(const QJsonObject &object);
    // Records a network's native token and fee; the flat lists then keep only
    // native-token rows for fee-known networks, with a "0" row for wallets lacking one.
    void setNetworkFee(const QString &network, const QString &nativeToken, const QString &fee);
    void setOrderListData(const QJsonArray &) {}

    const QList<Wallet> &wallets() const { return m_wallets; }
    const QStringList &networkList() const { return m_networkList; }
    const QMap<QString, RyxNodeWalletDataStruct::NetworkFee> &networkFeeMap() const { return m_feeMap; }
    const QList<RyxNodeWalletDataStruct::WalletToken> &walletTokenList() const { return m_walletTokenList; }
    const QList<RyxNodeWalletDataStruct::TokenBalance> &tokenBalanceList() const { return m_tokenBalanceList; }

    int currentNetwork() const { return m_currentNetwork; }
    void setCurrentNetwork(int index);
    int currentWallet() const { return m_currentWallet; }
    void setCurrentWallet(int index);
    int currentToken() const { return m_currentToken; }
    void setCurrentToken(int index);

signals:
    void sigCurrentNetworkChanged();
    void sigCurrentWalletChanged();
    void sigCurrentTokenChanged();
    void sigDataUpdated();
    void sigNetworksList(QStringList a_list);

private:
    RyxNodeWalletData() = default;

    void _setIndex(int &field, int index, void (RyxNodeWalletData::*changed)());
    void _printWalletsData() const;
    void _removeForeignTokens();
    void _addMissingNativeTokens(const QString &network);
    void _appendRow(const QString &network, const QString &wallet, const QString &token, const QString &balance);

    QList<Wallet> m_wallets;
    QStringList m_networkList;
    QMap<QString, RyxNodeWalletDataStruct::NetworkFee> m_feeMap;
    QList<RyxNodeWalletDataStruct::WalletToken> m_walletTokenList;
    QList<RyxNodeWalletDataStruct::TokenBalance> m_tokenBalanceList;
    int m_currentNetwork = -1;
    int m_currentWallet = -1;
    int m_currentToken = -1;
};
