#pragma once

#include "RyxAbstractServerList.h"
#include "RyxServerList.h"

#include <QAbstractListModel>
#include <QList>

#include <iterator>
#include <type_traits>

class RyxSortedServerList;

// A position in a sorted list's display order.
template <bool Const>
class RyxSortedServerListIteratorBase
{
    using List = std::conditional_t<Const, const RyxSortedServerList, RyxSortedServerList>;

public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = RyxServerInfo;
    using difference_type = int;
    using reference = std::conditional_t<Const, const RyxServerInfo &, RyxServerInfo &>;
    using pointer = std::conditional_t<Const, const RyxServerInfo *, RyxServerInfo *>;

    RyxSortedServerListIteratorBase() = default;
    RyxSortedServerListIteratorBase(List *list, int position) : m_list(list), m_position(position) {}
    template <bool C = Const, typename = std::enable_if_t<C>>
    RyxSortedServerListIteratorBase(const RyxSortedServerListIteratorBase<false> &other)
        : m_list(other.list()), m_position(other.position())
    {
    }

    bool isNull() const { return m_list == nullptr; }
    List *list() const { return m_list; }
    // Position in the list of sorted indexes.
    int position() const { return m_position; }
    // Number of the record (its place in arrival order) shown at this position.
    int internalIndex() const;

    reference operator*() const;
    pointer operator->() const { return &**this; }
    reference operator[](int n) const { return *(*this + n); }

    RyxSortedServerListIteratorBase &operator++() { ++m_position; return *this; }
    RyxSortedServerListIteratorBase operator++(int) { auto old = *this; ++m_position; return old; }
    RyxSortedServerListIteratorBase &operator--() { --m_position; return *this; }
    RyxSortedServerListIteratorBase operator--(int) { auto old = *this; --m_position; return old; }
    RyxSortedServerListIteratorBase &operator+=(int n) { m_position += n; return *this; }
    RyxSortedServerListIteratorBase &operator-=(int n) { m_position -= n; return *this; }
    RyxSortedServerListIteratorBase operator+(int n) const { return {m_list, m_position + n}; }
    RyxSortedServerListIteratorBase operator-(int n) const { return {m_list, m_position - n}; }
    int operator-(const RyxSortedServerListIteratorBase &other) const { return m_position - other.m_position; }

    bool operator==(const RyxSortedServerListIteratorBase &o) const { return m_list == o.m_list && m_position == o.m_position; }
    bool operator!=(const RyxSortedServerListIteratorBase &o) const { return !(*this == o); }
    bool operator<(const RyxSortedServerListIteratorBase &o) const { return m_position < o.m_position; }
    bool operator<=(const RyxSortedServerListIteratorBase &o) const { return m_position <= o.m_position; }
    bool operator>(const RyxSortedServerListIteratorBase &o) const { return m_position > o.m_position; }
    bool operator>=(const RyxSortedServerListIteratorBase &o) const { return m_position >= o.m_position; }

private:
    List *m_list = nullptr;
    int m_position = 0;
};

using RyxSortedServerListIterator = RyxSortedServerListIteratorBase<false>;
using RyxSortedServerListConstIterator = RyxSortedServerListIteratorBase<true>;

// Finds where a record goes in the display order (before the first shown record with a
// greater ping, -1 counting as 10000; at the end for an unknown ping) and puts its number there
// on finish() or destruction.
class InsertServerOperation
{
public:
    InsertServerOperation(const RyxSortedServerList &list, QList<int> &sortedIndexes, const RyxServerInfo &record,
                          int recordNumber);
    ~InsertServerOperation() { finish(); }
    InsertServerOperation(const InsertServerOperation &) = delete;
    InsertServerOperation &operator=(const InsertServerOperation &) = delete;

    operator int() const { return m_row; }
    bool isAppend() const { return m_append; }
    void finish();

private:
    QList<int> &m_sortedIndexes;
    int m_recordNumber;
    int m_row = 0;
    bool m_append = true;
    bool m_done = false;
};

// The records of an embedded RyxServerList shown ordered by ping: records stay in arrival
// order, a list of record numbers gives the display order. Row arguments outside the list are
// refused.
class RyxSortedServerList : public QAbstractListModel, public RyxAbstractServerList
{
    Q_OBJECT
    Q_PROPERTY(int current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)

public:
    // What the last change of the current row did.
    struct SortIndexData {
        int previousIndex = 0;
        QString previousName;
        int newIndex = 0;
        QString newName;
    };
    using iterator = RyxSortedServerListIterator;
    using const_iterator = RyxSortedServerListConstIterator;

    RyxSortedServerList();
    // Takes the records in arrival order and sorts them.
    RyxSortedServerList &operator=(const QVector<RyxServerInfo> &records);

    static RyxSortedServerList *instance();

    int size() const { return m_sorted.size(); }
    bool empty() const { return m_sorted.isEmpty(); }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return {this, 0}; }
    const_iterator cend() const { return {this, size()}; }

    // Records by display row; a default record outside the rows.
    const RyxServerInfo &at(int row) const;
    const RyxServerInfo &operator[](int row) const { return at(row); }
    RyxServerInfo value(int row) const { return at(row); }
    const RyxServerInfo &first() const { return at(0); }
    const RyxServerInfo &last() const { return at(size() - 1); }

    int indexOf(const RyxServerInfo &record) const;
    int indexOfName(const QString &name) const;
    int indexOfAddress(const QString &address) const;
    int indexOfOrderHash(const QString &hash) const;

    int current() const { return m_list.current(); }
    void setCurrent(int row);
    const RyxServerInfo &currentServer() const { return at(current()); }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;
    Q_INVOKABLE QVariant qValue(int a_index) const;

    const QList<int> &getSortedIndexes() const { return m_sorted; }
    const SortIndexData &sortIndexData() const { return m_sortIndexData; }

    int append(const RyxServerInfo &record);
    RyxSortedServerList &operator<<(const RyxServerInfo &record);
    // Puts the record at the display row whatever its ping.
    bool insert(int row, const RyxServerInfo &record);
    bool remove(int row);
    iterator erase(iterator position);
    // Places the records at these display rows again by their current pings. Rows outside the
    // list and repeated rows are dropped.
    void update(QList<int> rows);
    void clear();

    // Re-sorts every record by ping inside a model reset; the current record stays current.
    void _sort();

    operator RyxServerList() const { return RyxServerList(records()); }
    operator QVector<RyxServerInfo>() const { return records(); }

signals:
    void currentChanged();
    void sizeChanged();

private:
    template <bool> friend class RyxSortedServerListIteratorBase;
    friend class InsertServerOperation;

    QVector<RyxServerInfo> records() const;
    const RyxServerInfo &record(int number) const { return m_list.at(number); }
    RyxServerInfo &record(int number) { return m_list.begin()[number]; }
    bool validRow(int row, const char *operation) const;
    QString nameAt(int row) const;
    // First display row whose record matches, or -1.
    template <typename Match>
    int firstRow(Match match) const;
    void sortKeepingCurrent();

    RyxServerList m_list;
    QList<int> m_sorted;
    SortIndexData m_sortIndexData;
};

template <bool Const>
int RyxSortedServerListIteratorBase<Const>::internalIndex() const
{
    return m_list->m_sorted.at(m_position);
}

template <bool Const>
typename RyxSortedServerListIteratorBase<Const>::reference RyxSortedServerListIteratorBase<Const>::operator*() const
{
    return m_list->record(internalIndex());
}
