#pragma once

#include "RyxNodeOrderInfo.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QVariant>

class QTimer;
class RyxCmdDataLocal;
class RyxServiceClient;

// The user's node-service purchases, one row per order, as a list model.
// The list is kept at the VPN service under "nodeOrderHistory" through the
// settings relay: changes are saved 2 s after the last of them, in one message.
class RyxNodeTransactionHistory : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)

public:
    // Roles of the row's own columns; 1 to 17 are the order's field ids.
    enum FieldId : int {
        IpAddress = RyxNodeOrderInfo::LastFieldId + 1,
        Network,
        Wallet,
        Token,
        TokenValue,
        Unit,
        UnitValue,
        PriceValue,
        Portions,
        TotalValue,
        Created,
        IsSigned,
    };

    struct Transaction {
        RyxNodeOrderInfo order;
        QString ipAddress;
        QString network;
        QString wallet;
        QString token;
        QString tokenValue;
        QString unit;
        QString unitValue;
        QString priceValue;
        QString portions;
        QString totalValue;
        QDateTime created;
        bool isSigned = false;

        // The ten text columns, in role order (IpAddress to TotalValue).
        static QString Transaction::*const s_texts[10];

        QJsonObject toJsonObject() const;
        void fromJson(const QJsonObject &object);
    };

    using iterator = QList<Transaction>::iterator;
    using const_iterator = QList<Transaction>::const_iterator;

    static RyxNodeTransactionHistory *instance();
    ~RyxNodeTransactionHistory() override;

    int size() const { return m_rows.size(); }
    const Transaction &at(int i) const { return m_rows.at(i); }
    Transaction &operator[](int i) { return m_rows[i]; }
    iterator begin() { return m_rows.begin(); }
    iterator end() { return m_rows.end(); }
    const_iterator begin() const { return m_rows.cbegin(); }
    const_iterator end() const { return m_rows.cend(); }
    const_iterator cbegin() const { return m_rows.cbegin(); }
    const_iterator cend() const { return m_rows.cend(); }

    int indexOf(const QString &hash) const;
    // The current row, or a shared default row when the index is out of range.
    const Transaction &current() const;
    int currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(int index);

    void append(const Transaction &row);
    void append(Transaction &&row);
    void prepend(const Transaction &row);
    void prepend(Transaction &&row);
    void insert(int pos, const Transaction &row);
    void insert(int pos, Transaction &&row);
    void insert(iterator it, const Transaction &row);
    void insert(iterator it, Transaction &&row);
    // Announces that row i was changed through operator[] and schedules a save.
    void itemUpdated(int i);

    // Sends the list to the service now (the delayed save calls it).
    void save();
    // Asks the service for the stored list; its answer replaces the rows.
    void load();
    void setCmdDataLocal(RyxCmdDataLocal *cmd);
    // The control link that carries the relay. Saves made while it is down are
    // sent when it is back; without a link every save is sent at once.
    void setServiceClient(RyxServiceClient *client);
    // Sends a save still waiting (timer running or link down); run on quit.
    void flushPendingSave();
    // True while local changes have not been handed to the link yet.
    bool hasUnsentChanges() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QHash<int, QByteArray> roleNames() const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    static const QHash<QByteArray, int> &fields();

signals:
    void currentIndexChanged();
    void listUpdated();

private:
    explicit RyxNodeTransactionHistory(QObject *parent = nullptr);

    template <typename Row> void _insert(int pos, Row &&row);
    void _requestSave();
    void _onGotValue(const QString &name, const QVariant &value);
    void _onLinkUp();
    void _onLinkDown();

    QList<Transaction> m_rows;
    int m_currentIndex = -1;
    QPointer<RyxCmdDataLocal> m_cmd;
    QPointer<RyxServiceClient> m_client;
    bool m_pending = false;
    QTimer *m_saveTimer = nullptr;
    bool m_linkUp = true;
    bool m_saveDeferred = false;

    static QHash<int, QByteArray> s_roles;
};
