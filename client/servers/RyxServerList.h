/*
 * Serves one vector of servers to two kinds of user: C++ code through container-style calls, and
 * Qt views or QML through the model interface and the properties. Changes made with the methods
 * for adding, removing and moving rows are announced to the views. Code that writes through the
 * iterators bypasses those announcements.
 */
#pragma once

#include "RyxAbstractServerList.h"
#include "RyxServerInfo.h"

#include <QAbstractListModel>
#include <QVector>

// Server records in the order they were added, with a current row.
// Row arguments outside the list are refused (a warning, nothing changed); record access
// outside it gives a default record.
class RyxServerList : public QAbstractListModel, public RyxAbstractServerList
{
    Q_OBJECT
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)

public:
    using Records = QVector<RyxServerInfo>;
    using iterator = Records::iterator;
    using const_iterator = Records::const_iterator;

    RyxServerList();
    explicit RyxServerList(const Records &records);
    RyxServerList(const RyxServerList &other);
    RyxServerList(RyxServerList &&other) noexcept;
    RyxServerList &operator=(const RyxServerList &other);
    RyxServerList &operator=(RyxServerList &&other) noexcept;
    RyxServerList &operator=(const Records &records);

    static RyxServerList *instance();

    int size() const { return m_records.size(); }
    bool empty() const { return m_records.isEmpty(); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

    const RyxServerInfo &at(int row) const;
    const RyxServerInfo &operator[](int row) const { return at(row); }
    // A copy, for callers that keep the record while the list may change; the references from at()
    // point into the vector.
    RyxServerInfo value(int row) const { return at(row); }
    const RyxServerInfo &first() const { return at(0); }
    const RyxServerInfo &last() const { return at(size() - 1); }
    // Gives write access to the records without any dataChanged signal.
    iterator begin() { return m_records.begin(); }
    iterator end() { return m_records.end(); }
    const_iterator begin() const { return m_records.cbegin(); }
    const_iterator end() const { return m_records.cend(); }
    const_iterator cbegin() const { return m_records.cbegin(); }
    const_iterator cend() const { return m_records.cend(); }
    const Records &records() const { return m_records; }

    int indexOf(const RyxServerInfo &record) const;
    int indexOfName(const QString &name) const;
    int indexOfAddress(const QString &address) const;

    int current() const { return m_current; }
    // Emits currentChanged only when the number differs.
    void setCurrent(int row);
    const RyxServerInfo &currentServer() const;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QVariant qValue(int a_index) const;

    // Returns the row of the new record.
    int append(const RyxServerInfo &record);
    int append(RyxServerInfo &&record);
    RyxServerList &operator<<(const RyxServerInfo &record);
    bool insert(int row, const RyxServerInfo &record);
    bool remove(int row);
    // The position must come from this list, since its distance from begin() gives the row.
    iterator erase(iterator position);
    // The second argument is the row the record has afterwards: in A, B, C, move(0, 2) gives B, C,
    // A.
    bool move(int from, int to);
    void clear();

    // A process-wide default record for lookups that find nothing.
    static const RyxServerInfo &defaultRecord();

signals:
    void currentChanged();
    void sizeChanged();

private:
    // Warns with the operation's name when it refuses; at() tests the range itself, so lookups
    // that miss stay silent.
    bool validRow(int row, const char *operation) const;

    Records m_records;
    // -1 means that no row is current.
    int m_current = -1;
};
