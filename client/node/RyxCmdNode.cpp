/*
 * Turns user choices into JSON requests to the service and the service's answers into signals. The
 * choice slots fill the fields of d and report through sigContinueEnable whether a purchase can go
 * on; the request slots read those fields and send them through sendCmd. Answers enter at
 * handleResult, which picks one handler from s_routes, and errors enter at handleError. A purchase
 * is gathered in the static s_historyOrder and copied into the transaction history by
 * _updateHistoryItem, so texts and order must be chosen before slotCondTxCreate takes its
 * snapshot.
 */
#include "RyxCmdNode.h"

#include "RyxNodeWalletData.h"

#include <QDebug>
#include <QMap>

#include <cmath>
#include <limits>

// Every operation starts its trace with the same marker and its own signature.
#define RYX_UICMD_TRACE qDebug() << " --->UiCMD<--- " << Q_FUNC_INFO

// The purchase being built, shared by all instances. It is kept between calls, so a later step
// changes its own fields and leaves the others as the earlier step set them.
RyxNodeTransactionHistory::Transaction RyxCmdNode::s_historyOrder;

// Price unit of an order to the code sent in "cond_tx_create". Look-ups are case-sensitive:
// "GIGABYTE" and "gb" both give "GB", while "Gigabyte" finds nothing.
const QHash<QString, const char *> RyxCmdNode::s_unitConvertMap = {
    {QStringLiteral("TERABYTE"), "TB"}, {QStringLiteral("tb"), "TB"},     {QStringLiteral("GIGABYTE"), "GB"},
    {QStringLiteral("gb"), "GB"},       {QStringLiteral("MEGABYTE"), "MB"}, {QStringLiteral("mb"), "MB"},
    {QStringLiteral("KILOBYTE"), "KB"}, {QStringLiteral("kb"), "KB"},     {QStringLiteral("BYTE"), "B"},
    {QStringLiteral("b"), "B"},         {QStringLiteral("SECOND"), "SEC"}, {QStringLiteral("sec"), "SEC"},
    {QStringLiteral("MINUTE"), "MIN"},  {QStringLiteral("min"), "MIN"},   {QStringLiteral("HOUR"), "HOUR"},
    {QStringLiteral("hour"), "HOUR"},   {QStringLiteral("DAY"), "DAY"},   {QStringLiteral("day"), "DAY"},
};

namespace {

// A JSON number as a 64-bit integer (0 when it is not a whole number in range):
// uids past 2^31 keep their value.
qlonglong readInt64(const QJsonValue &value)
{
    const double v = value.toDouble();
    constexpr double kLimit = 9223372036854775808.0; // 2^63
    // The range is tested before the cast, because converting a double outside it is undefined.
    // The upper bound is exclusive: 2^63 itself does not fit, while -2^63 does. 5000000000 passes;
    // 3.5 truncates to 3, differs from itself and gives 0.
    if (!value.isDouble() || std::trunc(v) != v || v < -kLimit || v >= kLimit)
        return 0;
    return qlonglong(v);
}

} // namespace

// One row of the answer dispatch: the key, what its value must be, the handler.
struct RyxCmdNode::Route {
    // True accepts the boolean true and nothing else, so a key that carries false, 1 or "true"
    // counts as absent and the dispatch goes on to the next row.
    enum Kind { Array, Object, True };
    const char *key;
    Kind kind;
    void (RyxCmdNode::*handle)(const QJsonObject &result, const QJsonValue &value);

    bool matches(const QJsonValue &value) const
    {
        switch (kind) {
        case Array: return value.isArray();
        case Object: return value.isObject();
        case True: return value.isBool() && value.toBool();
        }
        return false;
    }
};

// Tested in this order; the first key that matches ends the dispatch.
const RyxCmdNode::Route RyxCmdNode::s_routes[] = {
    {"networks", Route::Array, &RyxCmdNode::_onNetworks},
    {"wallets_data", Route::Object, &RyxCmdNode::_onWalletsData},
    {"node_detected", Route::True, &RyxCmdNode::_onNodeDetected},
    {"transaction_hash_in_mempool", Route::True, &RyxCmdNode::_onInMempool},
    {"transaction_hash_in_ledger", Route::True, &RyxCmdNode::_onInLedger},
    {"transaction_in_queue", Route::True, &RyxCmdNode::_onInQueue},
    {"order_list", Route::Array, &RyxCmdNode::_onOrderList},
    {"signing_info", Route::Object, &RyxCmdNode::_onSigningInfo},
    {"node_ip_list", Route::Object, &RyxCmdNode::_onNodeIpList},
    {"get_fee_data", Route::Object, &RyxCmdNode::_onFeeData},
};

// ---------------------------------------------------------------------------
// Private data

RyxCmdNodeData::RyxCmdNodeData()
    : value(QLatin1String(""))
    , unit(QLatin1String(""))
    , maxPrice(QLatin1String(""))
    , minPrice(QLatin1String(""))
    , orderHash(QLatin1String(""))
{
    for (QString &text : txTexts)
        text = QLatin1String("");
    qDebug() << "[OrderList Fix] RyxCmdNodeData initialized with safe defaults";
}

// An unknown hash gives a default-constructed order, not an error.
RyxNodeOrderInfo OrderListData::order(const QString &hash) const
{
    return m_orders.value(hash);
}

QJsonObject OrderListData::orderInfo(const QString &hash) const
{
    return m_orders.value(hash).toJsonObject();
}

// "All" is stored as no unit, so it leaves no text in the price. Display texts already built keep
// the old unit until the next setData.
void OrderListData::setUnit(const QString &unit)
{
    m_unit = unit == QLatin1String("All") ? QString() : unit;
}

void OrderListData::setData(const QJsonArray &array)
{
    // Keyed by hash, so an order that comes again replaces its earlier entry.
    for (const QJsonValue &item : array) {
        RyxNodeOrderInfo info;
        info.fromJson(item.toObject());
        m_orders.insert(info.hash(), info);
    }
    // Goes over all orders held, not just those in this array, so that every display text uses the
    // current unit. Price 5, no unit and price unit "GB" read "5 per GB".
    for (auto it = m_orders.cbegin(); it != m_orders.cend(); ++it) {
        const RyxNodeOrderInfo &info = it.value();
        const QString price = QStringLiteral("%1%2 per %3").arg(info.price(), m_unit, info.priceUnit());
        m_display.insert(it.key(), QStringList{info.nodeLocation(), price});
        qDebug() << info;
    }
}

// ---------------------------------------------------------------------------
// Command

RyxCmdNode::RyxCmdNode(QObject *parent)
    : RyxCmdClientAbstract(RyxJsonCmdType::NodeInfo, parent)
    , d(std::make_unique<RyxCmdNodeData>())
    , m_connectedAppType(QStringLiteral("Dashboard"))
{
    // The record is static, so a new instance clears a signed flag left by an earlier one; the
    // other fields stay.
    s_historyOrder.isSigned = false;
}

RyxCmdNode::~RyxCmdNode() = default;

// True from an error until the next result arrives; sending a new request does not clear it.
bool RyxCmdNode::hasError() const
{
    return d->error;
}

RyxNodeOrderInfo RyxCmdNode::orderData(const QString &hash) const
{
    return d->orderList.order(hash);
}

const OrderListData &RyxCmdNode::orderList() const
{
    return d->orderList;
}

void RyxCmdNode::setConnectedAppType(const QString &appType)
{
    if (m_connectedAppType == appType)
        return;
    m_connectedAppType = appType;
    qDebug() << "[RyxCmdNode] Connected app type updated to:" << appType;
}

// Sends a request of a single top-level key. Requests that need more keys beside it build their
// own payload and call sendCmd.
void RyxCmdNode::_send(const QString &key, const QJsonValue &value)
{
    const QJsonObject payload{{key, value}};
    sendCmd(&payload);
}

void RyxCmdNode::startNodeDetection()
{
    RYX_UICMD_TRACE;
    _send(QStringLiteral("start_node_detection"), true);
}

// Same key as startNodeDetection; the value false is what makes it a stop.
void RyxCmdNode::stopCheckNode()
{
    RYX_UICMD_TRACE;
    _send(QStringLiteral("start_node_detection"), false);
}

void RyxCmdNode::noCdbModeRequest()
{
    RYX_UICMD_TRACE;
    _send(QStringLiteral("nocdb_mode_request"), true);
}

void RyxCmdNode::walletsRequest()
{
    RYX_UICMD_TRACE;
    _send(QStringLiteral("data_wallet_request"), true);
}

void RyxCmdNode::slotNodeDetection()
{
    RYX_UICMD_TRACE;
    startNodeDetection();
}

void RyxCmdNode::slotWalletsDataRequest()
{
    RYX_UICMD_TRACE;
    walletsRequest();
}

void RyxCmdNode::slotRequestNetworkFee(QString a_networkName)
{
    RYX_UICMD_TRACE;
    _send(QStringLiteral("get_fee_data"), a_networkName);
}

void RyxCmdNode::slotStartSearchOrders()
{
    RYX_UICMD_TRACE;
    // Network and token are required: without either, nothing is sent and no signal is emitted,
    // just a log line. Unit and prices may be empty.
    if (d->network().isEmpty()) {
        qDebug() << "[OrderList Fix] ERROR: Network not selected, cannot proceed with search";
        return;
    }
    if (d->token().isEmpty()) {
        qDebug() << "[OrderList Fix] ERROR: Token not selected, cannot proceed with search";
        return;
    }
    qDebug() << "[OrderList Fix] Search parameters validation:";
    qDebug() << "  network:" << d->network();
    qDebug() << "  token:" << d->token();
    qDebug() << "  unit:" << d->unit;
    qDebug() << "  minPrice string:" << d->minPrice << "parsed:" << d->minPrice.toULongLong();
    qDebug() << "  maxPrice string:" << d->maxPrice << "parsed:" << d->maxPrice.toULongLong();
    // The prices go out as the strings that were set; the numbers parsed above serve the log
    // alone.
    const QJsonObject search{
        {QStringLiteral("network_name"), d->network()}, {QStringLiteral("token_name"), d->token()},
        {QStringLiteral("unit"), d->unit},              {QStringLiteral("min_price"), d->minPrice},
        {QStringLiteral("max_price"), d->maxPrice},
    };
    qDebug() << "[OrderList Fix] Final JSON payload:" << search;
    _send(QStringLiteral("search_orders"), search);
}

// The network name travels under the key "srv_uid".
void RyxCmdNode::slotRequestIpNode(QString networkName, QJsonArray orderList)
{
    RYX_UICMD_TRACE;
    _send(QStringLiteral("get_ip_order_list"),
          QJsonObject{{QStringLiteral("srv_uid"), networkName}, {QStringLiteral("node_adress_list"), orderList}});
}

void RyxCmdNode::slotCondTxCreate()
{
    RYX_UICMD_TRACE;
    // The order comes from the last lists received, by the chosen hash. Its own price unit decides
    // the unit sent, not the one chosen for the search in d->unit, and a unit missing from the map
    // is sent as an empty string.
    const RyxNodeOrderInfo order = d->orderList.order(d->orderHash);
    const char *unitCode = s_unitConvertMap.value(order.priceUnit(), "");
    _send(QStringLiteral("cond_tx_create"), QJsonObject{
                                                {QStringLiteral("wallet_name"), d->wallet()},
                                                {QStringLiteral("network_name"), d->network()},
                                                {QStringLiteral("token_name"), d->token()},
                                                {QStringLiteral("value"), d->value},
                                                {QStringLiteral("unit"), QString::fromLatin1(unitCode)},
                                            });
    s_historyOrder.order = order;
    // s_texts holds pointers to members, so text i of the selection lands in the i-th listed
    // member of the record. The two orders must stay in step, together with the ids in
    // slotSetTransactionInfo.
    for (int i = 0; i < RyxCmdNodeData::kTxTextCount; i++)
        s_historyOrder.*RyxNodeTransactionHistory::Transaction::s_texts[i] = d->txTexts[i];
    s_historyOrder.created = QDateTime::currentDateTime();
    // A new transaction starts unsigned, even when the shared record was signed for the purchase
    // before; slotCheckSigned sets the flag again.
    s_historyOrder.isSigned = false;
    _updateHistoryItem();
}

void RyxCmdNode::slotCheckSigned()
{
    RYX_UICMD_TRACE;
    qDebug() << "check signed";
    _send(QStringLiteral("check_signed"), true);
    // Changes just this flag, so the entry updated is that of the order last put into the record
    // by slotCondTxCreate or slotStartConnectByOrder.
    s_historyOrder.isSigned = true;
    _updateHistoryItem();
}

void RyxCmdNode::slotStartConnectByOrder()
{
    RYX_UICMD_TRACE;
    const RyxNodeOrderInfo order = d->orderList.order(d->orderHash);
    const QJsonObject payload{{QStringLiteral("start_connect_by_order"), order.toJsonObject()},
                              {QStringLiteral("token"), d->token()}};
    sendCmd(&payload);
    // Replaces just the order; texts, creation time and signed flag stay as the earlier steps left
    // them.
    s_historyOrder.order = order;
    _updateHistoryItem();
}

// Works from its arguments alone: the current selection and the history record are neither read
// nor changed. The network is sent too, which slotStartConnectByOrder does not do.
void RyxCmdNode::slotStartConnectByHistoryOrder(RyxNodeOrderInfo a_info, QString a_token, QString a_network)
{
    RYX_UICMD_TRACE;
    const QJsonObject payload{{QStringLiteral("start_connect_by_order"), a_info.toJsonObject()},
                              {QStringLiteral("token"), a_token},
                              {QStringLiteral("network"), a_network}};
    sendCmd(&payload);
}

void RyxCmdNode::_updateHistoryItem()
{
    // The hash identifies a purchase in the history, so a record without one has no entry to
    // update and is not stored.
    if (s_historyOrder.order.hash().isEmpty())
        return;
    RyxNodeTransactionHistory *history = RyxNodeTransactionHistory::instance();
    // One entry per order hash: the first call for an order appends it, and later ones overwrite
    // that entry whole, then announce it and make it current.
    const int i = history->indexOf(s_historyOrder.order.hash());
    if (i < 0) {
        history->append(s_historyOrder);
        return;
    }
    (*history)[i] = s_historyOrder;
    history->itemUpdated(i);
    history->setCurrentIndex(i);
}

// ---------------------------------------------------------------------------
// Selections

bool RyxCmdNode::_checkContinue() const
{
    // Unit and price limits are left out, since they narrow the search and are not needed for the
    // purchase.
    return !d->wallet().isEmpty() && !d->network().isEmpty() && !d->token().isEmpty() && !d->value.isEmpty()
        && !d->orderHash.isEmpty();
}

// The field is a reference into d, written before the check so that the signal already counts the
// new value. It is emitted on each call, also when the value or the outcome is the same as before.
void RyxCmdNode::_select(QString &field, const QString &value)
{
    field = value;
    emit sigContinueEnable(_checkContinue());
}

void RyxCmdNode::slotChooseNetwork(QString network)
{
    RYX_UICMD_TRACE;
    _select(d->network(), network);
}

void RyxCmdNode::slotChooseWallet(QString wallet)
{
    RYX_UICMD_TRACE;
    _select(d->wallet(), wallet);
}

void RyxCmdNode::slotChooseToken(QString token)
{
    RYX_UICMD_TRACE;
    _select(d->token(), token);
}

void RyxCmdNode::slotSetValue(QString value)
{
    RYX_UICMD_TRACE;
    _select(d->value, value);
}

void RyxCmdNode::slotChooseOrder(QString hash)
{
    RYX_UICMD_TRACE;
    _select(d->orderHash, hash);
}

void RyxCmdNode::slotSetUnit(QString unit)
{
    RYX_UICMD_TRACE;
    // The order list keeps its own copy of the unit, set before the signal goes out. It shows in
    // price texts from the next order list on.
    d->orderList.setUnit(unit);
    _select(d->unit, unit);
}

// Stored without _select, because the price limits have no part in _checkContinue.
void RyxCmdNode::slotSetMinValueUnit(QString price)
{
    RYX_UICMD_TRACE;
    qDebug() << "[OrderList Fix] Setting minPrice:" << price << "previous value:" << d->minPrice;
    d->minPrice = price;
    qDebug() << "[OrderList Fix] minPrice updated to:" << d->minPrice;
}

void RyxCmdNode::slotSetMaxValueUnit(QString price)
{
    RYX_UICMD_TRACE;
    qDebug() << "[OrderList Fix] Setting maxPrice:" << price << "previous value:" << d->maxPrice;
    d->maxPrice = price;
    qDebug() << "[OrderList Fix] maxPrice updated to:" << d->maxPrice;
}

void RyxCmdNode::slotSetTransactionInfo(QVariant a_valueMap)
{
    RYX_UICMD_TRACE;
    // Ids start at 1 so that 0, the look-up's default, can mean an unknown key. "network" has id 2
    // and fills txTexts[1].
    static const QHash<QString, int> s_fids = {
        {QStringLiteral("ipAddress"), 1},  {QStringLiteral("network"), 2},    {QStringLiteral("wallet"), 3},
        {QStringLiteral("token"), 4},      {QStringLiteral("tokenValue"), 5}, {QStringLiteral("unit"), 6},
        {QStringLiteral("unitValue"), 7},  {QStringLiteral("priceValue"), 8}, {QStringLiteral("portions"), 9},
        {QStringLiteral("totalValue"), 10},
    };
    const QVariantMap map = a_valueMap.toMap();
    // Keys missing from the map keep their earlier text, and an unknown key is logged and skipped
    // without stopping the rest.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const int fid = s_fids.value(it.key(), 0);
        if (fid == 0) {
            qDebug() << Q_FUNC_INFO << "invalid fid:" << it.key();
            continue;
        }
        d->txTexts[fid - 1] = it.value().toString();
    }
}

// ---------------------------------------------------------------------------
// Answers

void RyxCmdNode::handleResult(const QJsonObject &result)
{
    // Whole answers carry wallet addresses, balances and signing data: debug only.
    RYX_UICMD_TRACE << result;
    // Cleared for any result, even one that no route matches.
    d->error = false;
    // One answer reaches at most one handler, so the order of s_routes decides when several keys
    // are present. A key whose value has the wrong type does not end the search. An answer that
    // matches no row is dropped after the trace.
    for (const Route &route : s_routes) {
        const QJsonValue value = result.value(QLatin1String(route.key));
        if (route.matches(value)) {
            (this->*route.handle)(result, value);
            return;
        }
    }
}

void RyxCmdNode::handleError(int code, const QString &message)
{
    // Set before the signal, so that a slot called directly from it sees hasError() as true.
    d->error = true;
    RYX_UICMD_TRACE << QStringLiteral("%1 %2").arg(code).arg(message);
    emit sigNodeError(code, message);
}

void RyxCmdNode::_onNetworks(const QJsonObject &, const QJsonValue &value)
{
    qDebug() << " --->UiCMD<--- " << "networks" << value.toArray();
}

void RyxCmdNode::_onWalletsData(const QJsonObject &, const QJsonValue &value)
{
    // Stored before the signal, which carries no data: receivers read the wallets from the shared
    // instance.
    RyxNodeWalletData::instance()->setWalletsData(value.toObject());
    emit sigWalletsDataUpdated();
}

void RyxCmdNode::_onNodeDetected(const QJsonObject &, const QJsonValue &)
{
    qDebug() << "node detected";
    emit sigNodeDetected();
}

void RyxCmdNode::_onInMempool(const QJsonObject &, const QJsonValue &)
{
    qDebug() << "transaction hash in mempool";
    emit sigTransactionHashInMempool();
}

void RyxCmdNode::_onInLedger(const QJsonObject &, const QJsonValue &)
{
    qDebug() << "transaction hash in ledger";
    emit sigTransactionHashInledger();
}

void RyxCmdNode::_onInQueue(const QJsonObject &result, const QJsonValue &)
{
    // The id and application type stand beside the matched key, not under it, which is why
    // handlers get the whole result as well as the value.
    const QString queueId = result.value(QLatin1String("queue_id")).toString();
    const QString appType = result.value(QLatin1String("app_type")).toString();
    qDebug() << "transaction in queue with ID:" << queueId << "App type:" << appType;
    emit sigTransactionInQueue(queueId, appType);
}

void RyxCmdNode::_onOrderList(const QJsonObject &, const QJsonValue &value)
{
    const QJsonArray list = value.toArray();
    qDebug() << "order list";
    qDebug() << "🔍 [FILTER DEBUG] RyxCmdNode::handleResult: Received order_list count =" << list.size();
    // Sent before the list is stored: a directly connected slot gets the new array here, while
    // orderList() still holds the earlier state. Whoever reads orderList() or orderData() should
    // wait for sigOrderListDataUpdated.
    emit sigOrderList(list);
    d->orderList.setData(list);
    emit sigOrderListDataUpdated();
}

void RyxCmdNode::_onSigningInfo(const QJsonObject &, const QJsonValue &value)
{
    const QJsonObject info = value.toObject();
    const int utype = info.value(QLatin1String("utype")).toInt();
    // Not toInt(), which gives 0 for a number outside the int range.
    const qlonglong uid = readInt64(info.value(QLatin1String("uid")));
    const QString units = info.value(QLatin1String("units")).toString();
    const QString amount = info.value(QLatin1String("value")).toString();
    qDebug() << "signing_info received" << units << amount;
    emit sigSigningReceived(utype, uid, units, amount);
}

void RyxCmdNode::_onNodeIpList(const QJsonObject &, const QJsonValue &value)
{
    emit sigNodeIpList(value.toObject());
}

void RyxCmdNode::_onFeeData(const QJsonObject &, const QJsonValue &value)
{
    emit sigFeeData(value.toObject());
}

// ---------------------------------------------------------------------------
// Units

bool RyxCmdNode::convertUnits(QString &unit, qint64 &min, qint64 &max, qint64 *multiplier)
{
    struct MultiplierItem {
        qint64 multiplier;
        QString baseUnit;
    };
    static const QMap<QString, MultiplierItem> s_multipliers = {
        {QStringLiteral("Minute"), {60, QStringLiteral("Second")}},
        {QStringLiteral("Hour"), {3600, QStringLiteral("Second")}},
        {QStringLiteral("Day"), {86400, QStringLiteral("Second")}},
        {QStringLiteral("Kilobyte"), {1024, QStringLiteral("Byte")}},
        {QStringLiteral("Megabyte"), {1048576, QStringLiteral("Byte")}},
        {QStringLiteral("Gigabyte"), {1073741824, QStringLiteral("Byte")}},
        {QStringLiteral("Terabyte"), {1099511627776LL, QStringLiteral("Byte")}},
    };
    // Set first, so that both failing returns below leave 0 here.
    if (multiplier)
        *multiplier = 0;
    // Names are matched exactly, as "Hour", unlike the spellings in s_unitConvertMap. The base
    // units are not in the table, so "Second" or "Byte" returns false as an unknown unit does.
    const auto it = s_multipliers.constFind(unit);
    if (it == s_multipliers.constEnd())
        return false;
    qDebug() << "multiplier:" << it->multiplier << ", unit:" << it->baseUnit;
    // Only values of at least 1 are scaled; reject what would not fit.
    const qint64 limit = std::numeric_limits<qint64>::max() / it->multiplier;
    // Both values are checked before either is scaled, so a refusal leaves the pair unchanged. For
    // "Hour" the limit is 2562047788015215.
    if (min > limit || max > limit) {
        qWarning() << "convertUnits: value too large for unit" << unit << min << max;
        return false;
    }
    // Zero and negative values pass through unscaled, so the limit needs no lower counterpart.
    // "Hour" with min 0 and max 2 becomes "Second" with 0 and 7200, and multiplier 3600.
    if (min >= 1)
        min *= it->multiplier;
    if (max >= 1)
        max *= it->multiplier;
    unit = it->baseUnit;
    if (multiplier)
        *multiplier = it->multiplier;
    return true;
}
