#pragma once

#include "RyxCmdClientAbstract.h"
#include "RyxCmdNodeData.h"
#include "RyxNodeOrderInfo.h"
#include "RyxNodeTransactionHistory.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <memory>

// "node info": paying a blockchain node for VPN service through the VPN service.
// Requests node detection, wallets, fees, order searches, the conditional
// transaction, its signing check and the connection by order; routes each
// answer to a signal or to the wallet data, and records the purchase in the
// order-transaction history.
class RyxCmdNode : public RyxCmdClientAbstract
{
    Q_OBJECT
public:
    explicit RyxCmdNode(QObject *parent = nullptr);
    ~RyxCmdNode() override;

    void startNodeDetection();
    void stopCheckNode();
    void noCdbModeRequest();
    void walletsRequest();

    void handleResult(const QJsonObject &result) override;
    void handleError(int code, const QString &message) override;

    bool hasError() const;
    RyxNodeOrderInfo orderData(const QString &hash) const;
    const OrderListData &orderList() const;

    const QString &getConnectedAppType() const { return m_connectedAppType; }
    void setConnectedAppType(const QString &appType);

    // Converts a time or size unit to its base unit ("Second", "Byte"), scaling
    // min and max when they are at least 1. An unknown unit, or a product that
    // does not fit in 64 bits, changes nothing and gives multiplier 0 and false.
    static bool convertUnits(QString &unit, qint64 &min, qint64 &max, qint64 *multiplier = nullptr);

public slots:
    void slotNodeDetection();
    void slotWalletsDataRequest();
    void slotRequestNetworkFee(QString a_networkName);
    void slotStartSearchOrders();
    void slotRequestIpNode(QString networkName, QJsonArray orderList);
    void slotCondTxCreate();
    void slotCheckSigned();
    void slotStartConnectByOrder();
    void slotStartConnectByHistoryOrder(RyxNodeOrderInfo a_info, QString a_token, QString a_network);

    void slotChooseNetwork(QString network);
    void slotChooseWallet(QString wallet);
    void slotChooseToken(QString token);
    void slotSetValue(QString value);
    void slotChooseOrder(QString hash);
    void slotSetUnit(QString unit);
    void slotSetMinValueUnit(QString price);
    void slotSetMaxValueUnit(QString price);
    void slotSetTransactionInfo(QVariant a_valueMap);

signals:
    void sigNodeError(int code, QString errorMessage);
    void sigNodeDetected();
    void sigWalletsDataUpdated();
    void sigFeeData(QJsonObject a_data);
    void sigOrderList(QJsonArray a_list);
    void sigOrderListDataUpdated();
    void sigNodeIpList(QJsonObject a_list);
    void sigTransactionHashInMempool();
    void sigTransactionHashInledger();
    void sigTransactionInQueue(QString idQueue, QString appType);
    void sigSigningReceived(int utype, qlonglong uid, QString units, QString value);
    void sigContinueEnable(bool);

private:
    struct Route;
    static const Route s_routes[];

    void _send(const QString &key, const QJsonValue &value);
    void _select(QString &field, const QString &value);
    bool _checkContinue() const;
    void _updateHistoryItem();

    void _onNetworks(const QJsonObject &result, const QJsonValue &value);
    void _onWalletsData(const QJsonObject &result, const QJsonValue &value);
    void _onNodeDetected(const QJsonObject &result, const QJsonValue &value);
    void _onInMempool(const QJsonObject &result, const QJsonValue &value);
    void _onInLedger(const QJsonObject &result, const QJsonValue &value);
    void _onInQueue(const QJsonObject &result, const QJsonValue &value);
    void _onOrderList(const QJsonObject &result, const QJsonValue &value);
    void _onSigningInfo(const QJsonObject &result, const QJsonValue &value);
    void _onNodeIpList(const QJsonObject &result, const QJsonValue &value);
    void _onFeeData(const QJsonObject &result, const QJsonValue &value);

    std::unique_ptr<RyxCmdNodeData> d;
    QString m_connectedAppType;

    static RyxNodeTransactionHistory::Transaction s_historyOrder;
    static const QHash<QString, const char *> s_unitConvertMap;
};
