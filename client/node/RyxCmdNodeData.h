#pragma once

#include "RyxNodeOrderInfo.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariant>

// The orders of the searches so far, by hash, with a display entry per order.
class OrderListData
{
public:
    // A copy of the order, or a default order.
    RyxNodeOrderInfo order(const QString &hash) const;
    // The order's JSON form (a default order's when there is none).
    QJsonObject orderInfo(const QString &hash) const;
    // Hash -> {nodeLocation, price text}.
    const QMap<QString, QVariant> &orders() const { return m_display; }
    const QString &unit() const { return m_unit; }
    // "All" means no unit filter.
    void setUnit(const QString &unit);
    // Adds or overwrites the orders of the array and rebuilds every display entry.
    void setData(const QJsonArray &array);

private:
    QHash<QString, RyxNodeOrderInfo> m_orders;
    QString m_unit;
    QMap<QString, QVariant> m_display;
};

// The node command's selections and the texts of the purchase under way.
struct RyxCmdNodeData {
    // The transaction texts, in the order of a history row's text columns.
    enum TxText { IpAddress, Network, Wallet, Token, TokenValue, Unit, UnitValue, PriceValue, Portions, TotalValue };
    static constexpr int kTxTextCount = TotalValue + 1;

    RyxCmdNodeData();

    bool error = false;
    OrderListData orderList;
    QString value;
    QString unit;
    QString maxPrice;
    QString minPrice;
    QString orderHash;
    QString txTexts[kTxTextCount];

    QString &network() { return txTexts[Network]; }
    QString &wallet() { return txTexts[Wallet]; }
    QString &token() { return txTexts[Token]; }
};
