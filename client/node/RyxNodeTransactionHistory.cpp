/*
 * Holds the purchase rows as a list model and keeps them in step with a stored copy reached
 * through the command object. A change goes through _insert() or itemUpdated(), which start a
 * delay timer; save() then sends the whole list as one JSON array, or defers it while the link is
 * down. In the other direction load() requests the value and _onGotValue() rebuilds the rows from
 * it, unless local changes are still unsent. The flags m_pending, m_saveDeferred and m_linkUp
 * decide which side wins, so the order in which they are set matters.
 */
#include "RyxNodeTransactionHistory.h"

#include "RyxCmdDataLocal.h"
#include "RyxServiceClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTimer>

namespace {

const QString kSettingName = QStringLiteral("nodeOrderHistory");
// Used for writing and reading alike: created keeps whole seconds only, and rows stored in another
// format would come back with an invalid date.
const QString kCreatedFormat = QStringLiteral("hh:mm:ss dd.MM.yyyy");
const QString kInfo = QStringLiteral("info");
constexpr int kSaveDelayMs = 2000;
constexpr int kFlushWaitMs = 1000;

using History = RyxNodeTransactionHistory;

const QHash<QByteArray, int> s_fieldMap = {
    {"ipAddress", History::IpAddress},   {"network", History::Network},       {"wallet", History::Wallet},
    {"token", History::Token},           {"tokenValue", History::TokenValue}, {"unit", History::Unit},
    {"unitValue", History::UnitValue},   {"priceValue", History::PriceValue}, {"portions", History::Portions},
    {"totalValue", History::TotalValue}, {"created", History::Created},       {"isSigned", History::IsSigned},
};

// Becomes null by itself when the object is deleted, so instance() does not hand out a dangling
// pointer.
QPointer<History> s_instance;

} // namespace

// Indexed by role minus IpAddress: TokenValue is 22 and IpAddress 18, so index 4 gives tokenValue.
// The order must follow FieldId, or data() and the JSON form would mix up the columns.
QString History::Transaction::*const History::Transaction::s_texts[10] = {
    &Transaction::ipAddress,  &Transaction::network,   &Transaction::wallet,     &Transaction::token,
    &Transaction::tokenValue, &Transaction::unit,      &Transaction::unitValue,  &Transaction::priceValue,
    &Transaction::portions,   &Transaction::totalValue,
};

QHash<int, QByteArray> History::s_roles;

// The order is nested under "info" and the row's own columns lie beside it, so the two sets of key
// names cannot clash.
QJsonObject History::Transaction::toJsonObject() const
{
    QJsonObject object{{kInfo, order.toJsonObject()}};
    for (auto it = s_fieldMap.cbegin(); it != s_fieldMap.cend(); ++it) {
        const QString key = QString::fromLatin1(it.key());
        if (it.value() == Created)
            object.insert(key, created.toString(kCreatedFormat));
        else if (it.value() == IsSigned)
            object.insert(key, isSigned);
        else
            object.insert(key, this->*s_texts[it.value() - IpAddress]);
    }
    return object;
}

void History::Transaction::fromJson(const QJsonObject &object)
{
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() == kInfo) {
            order.fromJson(it.value().toObject());
            continue;
        }
        // An unknown key gives 0, which matches no branch below and is skipped. Columns that the
        // object lacks keep their present value.
        const int id = s_fieldMap.value(it.key().toUtf8(), 0);
        if (id == Created)
            created = QDateTime::fromString(it.value().toString(), kCreatedFormat);
        else if (id == IsSigned)
            isSigned = it.value().toBool();
        else if (id >= IpAddress && id <= TotalValue)
            this->*s_texts[id - IpAddress] = it.value().toString();
    }
}

History *History::instance()
{
    if (!s_instance) {
        s_instance = new History;
        static const bool s_cleanup = [] {
            // The history lives until the application object goes.
            qAddPostRoutine([] { delete s_instance.data(); });
            return true;
        }();
        Q_UNUSED(s_cleanup)
    }
    return s_instance;
}

History::RyxNodeTransactionHistory(QObject *parent)
    : QAbstractListModel(parent)
{
    // The role table is static and filled once. Order ids run from 1 to 17 and the row's own from
    // 18 to 29, so neither loop overwrites entries of the other.
    if (s_roles.isEmpty()) {
        const auto &orderFields = RyxNodeOrderInfo::fields();
        for (auto it = orderFields.cbegin(); it != orderFields.cend(); ++it)
            s_roles.insert(it.value(), it.key());
        for (auto it = s_fieldMap.cbegin(); it != s_fieldMap.cend(); ++it)
            s_roles.insert(it.value(), it.key());
    }
    // A change still waiting for its delayed save goes out before the program ends.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &History::flushPendingSave);
}

History::~RyxNodeTransactionHistory() = default;

const QHash<QByteArray, int> &History::fields()
{
    return s_fieldMap;
}

// Searches from the front, so the first of several rows with the same hash is found; -1 means
// none.
int History::indexOf(const QString &hash) const
{
    for (int i = 0; i < m_rows.size(); i++) {
        if (m_rows.at(i).order.hash() == hash)
            return i;
    }
    return -1;
}

const History::Transaction &History::current() const
{
    static const Transaction s_default;
    if (m_currentIndex < 0 || m_currentIndex >= m_rows.size())
        return s_default;
    return m_rows.at(m_currentIndex);
}

// The index is stored without a range check, which current() makes on reading. Setting the same
// index again emits nothing.
void History::setCurrentIndex(int index)
{
    if (m_currentIndex == index)
        return;
    m_currentIndex = index;
    emit currentIndexChanged();
}

// Shared path of append(), prepend() and insert(). Views rely on the begin and end calls enclosing
// the change, and pos must lie between 0 and the row count. Forwarding lets one body copy an
// lvalue row and move an rvalue one.
template <typename Row> void History::_insert(int pos, Row &&row)
{
    beginInsertRows(QModelIndex(), pos, pos);
    m_rows.insert(pos, std::forward<Row>(row));
    endInsertRows();
    _requestSave();
}

void History::append(const Transaction &row)
{
    _insert(m_rows.size(), row);
    // The size already counts the new row: with three rows before, it was put at position 3 and
    // the index becomes 3.
    setCurrentIndex(m_rows.size() - 1);
}

void History::append(Transaction &&row)
{
    _insert(m_rows.size(), std::move(row));
    setCurrentIndex(m_rows.size() - 1);
}

void History::prepend(const Transaction &row)
{
    _insert(0, row);
    setCurrentIndex(0);
}

void History::prepend(Transaction &&row)
{
    _insert(0, std::move(row));
    setCurrentIndex(0);
}

void History::insert(int pos, const Transaction &row)
{
    _insert(pos, row);
}

void History::insert(int pos, Transaction &&row)
{
    _insert(pos, std::move(row));
}

void History::insert(iterator it, const Transaction &row)
{
    // The iterator must belong to the list as it is now; one taken before another change gives no
    // usable position.
    _insert(int(it - m_rows.begin()), row);
}

void History::insert(iterator it, Transaction &&row)
{
    _insert(int(it - m_rows.begin()), std::move(row));
}

void History::itemUpdated(int i)
{
    const QModelIndex changed = index(i);
    // The empty role list tells views that any role of the row may have changed.
    emit dataChanged(changed, changed, {});
    _requestSave();
}

void History::_requestSave()
{
    if (!m_saveTimer) {
        m_saveTimer = new QTimer(this);
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(kSaveDelayMs);
        connect(m_saveTimer, &QTimer::timeout, this, &History::save);
    }
    // Starting a running timer restarts it: changes at 0 s and 1.5 s lead to one save at 3.5 s.
    m_saveTimer->start();
}

// Turns false once save() has passed the list to m_cmd; it does not tell whether the service
// stored it.
bool History::hasUnsentChanges() const
{
    return m_saveDeferred || (m_saveTimer && m_saveTimer->isActive());
}

void History::save()
{
    // Stopped first, so that a direct call is not followed by a second, delayed save of the same
    // rows.
    if (m_saveTimer)
        m_saveTimer->stop();
    if (!m_cmd)
        return;
    if (!m_linkUp) {
        // The link would drop the message: keep it until the link is back.
        m_saveDeferred = true;
        qDebug() << "Order history save waits for the control link";
        return;
    }
    QJsonArray rows;
    for (const Transaction &row : qAsConst(m_rows))
        rows.append(row.toJsonObject());
    // Both flags are set before sending, so a value signalled during sendValue() already finds
    // m_pending set and cannot replace the rows.
    m_saveDeferred = false;
    m_pending = true;
    m_cmd->sendValue(kSettingName, QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

void History::flushPendingSave()
{
    if (!hasUnsentChanges())
        return;
    // With the link down, the save() below only marks the list as deferred.
    if (!m_linkUp)
        qWarning() << "Order history not saved: the control link is down";
    save();
    // Quitting: the socket would drop what is still buffered.
    if (m_linkUp && m_client) {
        QTcpSocket *socket = m_client->socket();
        // flush() writes what the socket accepts at once; the wait, limited to 1 s, is for the
        // remainder.
        socket->flush();
        if (socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(kFlushWaitMs);
    }
}

void History::load()
{
    if (!m_cmd)
        return;
    // Cleared so that the answer is accepted: after a save, _onGotValue() ignores incoming values
    // until this has run.
    m_pending = false;
    m_cmd->requestValue(kSettingName);
}

void History::setCmdDataLocal(RyxCmdDataLocal *cmd)
{
    m_cmd = cmd;
    // With cmd as the context object, the connection ends when cmd is destroyed.
    if (cmd)
        connect(cmd, &RyxCmdDataLocal::sigGotValue, cmd,
                [this](const QString &name, const QVariant &value, int) { _onGotValue(name, value); });
}

void History::setServiceClient(RyxServiceClient *client)
{
    if (!client)
        return;
    m_client = client;
    // The signals report later changes only, so the present state has to be read here.
    m_linkUp = client->socket()->state() == QAbstractSocket::ConnectedState;
    connect(client, &RyxServiceClient::ctlConnected, this, &History::_onLinkUp);
    connect(client, &RyxServiceClient::ctlDisconnected, this, &History::_onLinkDown);
}

void History::_onLinkUp()
{
    m_linkUp = true;
    // Only a deferred save is sent here; a change whose timer is still running is left to the
    // timer.
    if (m_saveDeferred)
        save();
}

void History::_onLinkDown()
{
    m_linkUp = false;
}

void History::_onGotValue(const QString &name, const QVariant &value)
{
    if (name != kSettingName || m_pending)
        return;
    // Local rows newer than the stored list are kept; their save replaces it.
    if (hasUnsentChanges())
        return;
    beginResetModel();
    m_rows.clear();
    // Data that is not a JSON array yields an empty one, which leaves the list empty.
    const QJsonArray rows = QJsonDocument::fromJson(value.toByteArray()).array();
    for (const QJsonValue &item : rows) {
        Transaction row;
        row.fromJson(item.toObject());
        m_rows.append(std::move(row));
    }
    endResetModel();
    emit listUpdated();
}

int History::rowCount(const QModelIndex &) const
{
    return m_rows.size();
}

QHash<int, QByteArray> History::roleNames() const
{
    return s_roles;
}

QVariant History::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Transaction &row = m_rows.at(index.row());
    if (role >= IpAddress && role <= TotalValue)
        return row.*Transaction::s_texts[role - IpAddress];
    if (role == Created)
        return row.created.toString(kCreatedFormat);
    if (role == IsSigned)
        return row.isSigned;
    // Order fields go from role to name and back to an id: role 13 gives "node_addr", which reads
    // nodeAddress. An unknown role ends as an empty text.
    return row.order.value(s_roles.value(role));
}
