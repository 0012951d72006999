/*
 * Shows server records in ping order without moving them: m_list holds them in arrival order, and
 * m_sorted holds their numbers in display order. Methods take and return display rows, the current
 * row included, and go through m_sorted to reach a record. Each number from 0 to the list size
 * minus one must appear in m_sorted once, so additions and removals change both containers.
 * InsertServerOperation finds the row first and writes the number later, because Qt must be told
 * the row before the list changes.
 */
#include "RyxSortedServerList.h"

#include <QDebug>

#include <algorithm>

namespace {

// Unknown pings sort as 10000 ms among the shown records.
int orderingPing(const RyxServerInfo &record)
{
    return record.ping() == -1 ? 10000 : record.ping();
}

} // namespace

InsertServerOperation::InsertServerOperation(const RyxSortedServerList &list, QList<int> &sortedIndexes,
                                             const RyxServerInfo &record, int recordNumber)
    : m_sortedIndexes(sortedIndexes)
    , m_recordNumber(recordNumber)
    , m_row(sortedIndexes.size())
{
    if (record.ping() == -1)
        return;
    // The comparison is strict, so a record goes after those with an equal ping: among pings 20,
    // 50, 50 and -1, a new 50 gets row 3, before the unknown one. With no greater ping the
    // defaults stand and it is appended.
    for (int row = 0; row < sortedIndexes.size(); row++) {
        if (orderingPing(list.record(sortedIndexes.at(row))) > record.ping()) {
            m_row = row;
            m_append = false;
            return;
        }
    }
}

void InsertServerOperation::finish()
{
    // The destructor calls finish() again, and this flag keeps the number from being stored twice.
    if (m_done)
        return;
    m_done = true;
    if (m_append)
        m_sortedIndexes.append(m_recordNumber);
    else
        m_sortedIndexes.insert(m_row, m_recordNumber);
}

RyxSortedServerList::RyxSortedServerList() = default;

RyxSortedServerList &RyxSortedServerList::operator=(const QVector<RyxServerInfo> &records)
{
    beginResetModel();
    m_sorted.clear();
    m_list = records;
    m_list.setCurrent(-1);
    sortKeepingCurrent();
    endResetModel();
    return *this;
}

RyxSortedServerList *RyxSortedServerList::instance()
{
    static RyxSortedServerList list;
    return &list;
}

int RyxSortedServerList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_sorted.size();
}

bool RyxSortedServerList::validRow(int row, const char *operation) const
{
    if (row >= 0 && row < m_sorted.size())
        return true;
    qWarning() << "[RyxSortedServerList]" << operation << "row out of range:" << row << "of" << m_sorted.size();
    return false;
}

const RyxServerInfo &RyxSortedServerList::at(int row) const
{
    return row >= 0 && row < m_sorted.size() ? record(m_sorted.at(row)) : RyxServerList::defaultRecord();
}

QString RyxSortedServerList::nameAt(int row) const
{
    return row >= 0 && row < m_sorted.size() ? at(row).name() : QString();
}

QVector<RyxServerInfo> RyxSortedServerList::records() const
{
    QVector<RyxServerInfo> out;
    out.reserve(m_sorted.size());
    for (int number : m_sorted)
        out.append(record(number));
    return out;
}

template <typename Match>
int RyxSortedServerList::firstRow(Match match) const
{
    const auto found = std::find_if(cbegin(), cend(), match);
    return found == cend() ? -1 : found.position();
}

int RyxSortedServerList::indexOf(const RyxServerInfo &wanted) const
{
    return firstRow([&](const RyxServerInfo &r) { return r == wanted; });
}

int RyxSortedServerList::indexOfName(const QString &name) const
{
    return firstRow([&](const RyxServerInfo &r) { return r.name() == name; });
}

int RyxSortedServerList::indexOfAddress(const QString &address) const
{
    return firstRow([&](const RyxServerInfo &r) { return r.address() == address; });
}

int RyxSortedServerList::indexOfOrderHash(const QString &hash) const
{
    return firstRow([&](const RyxServerInfo &r) { return r.orderHash() == hash; });
}

void RyxSortedServerList::setCurrent(int row)
{
    const int previous = current();
    if (row == previous)
        return;
    const QString previousName = nameAt(previous);
    m_list.setCurrent(row);
    emit currentChanged();
    m_sortIndexData = {previous, previousName, row, nameAt(row)};
}

QVariant RyxSortedServerList::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    return at(index.row()).value(role);
}

QHash<int, QByteArray> RyxSortedServerList::roleNames() const
{
    return serverRoleNames();
}

QVariant RyxSortedServerList::qValue(int a_index) const
{
    if (a_index < 0 || a_index >= m_sorted.size())
        return QVariantMap();
    return RyxServerType(at(a_index)).asVariantMap();
}

int RyxSortedServerList::append(const RyxServerInfo &newRecord)
{
    // The record will get number m_list.size(), so that is read before the append. finish() is
    // called explicitly because the destructor would store the number only after endInsertRows().
    InsertServerOperation operation(*this, m_sorted, newRecord, m_list.size());
    const int row = operation;
    beginInsertRows(QModelIndex(), row, row);
    m_list.append(newRecord);
    operation.finish();
    endInsertRows();
    emit sizeChanged();
    return row;
}

RyxSortedServerList &RyxSortedServerList::operator<<(const RyxServerInfo &newRecord)
{
    append(newRecord);
    return *this;
}

bool RyxSortedServerList::insert(int row, const RyxServerInfo &newRecord)
{
    if (row != m_sorted.size() && !validRow(row, "insert"))
        return false;
    beginInsertRows(QModelIndex(), row, row);
    // The size is the new record's number only until the append on the next line, so the order of
    // the two matters.
    m_sorted.insert(row, m_list.size());
    m_list.append(newRecord);
    if (current() >= row)
        m_list.setCurrent(current() + 1);
    endInsertRows();
    emit sizeChanged();
    return true;
}

bool RyxSortedServerList::remove(int row)
{
    if (!validRow(row, "remove"))
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    const int number = m_sorted.takeAt(row);
    // Records behind the removed one move up by one in m_list, so their numbers drop too: removing
    // row 1 from {2, 0, 1} takes out number 0 and leaves {1, 0}.
    for (int &other : m_sorted) {
        if (other > number)
            other--;
    }
    m_list.remove(number);
    if (current() >= row) {
        const int lowered = current() - 1;
        m_list.setCurrent(lowered < size() ? lowered : size() - 1);
    }
    endRemoveRows();
    emit sizeChanged();
    return true;
}

RyxSortedServerList::iterator RyxSortedServerList::erase(iterator position)
{
    if (position.list() != this || !remove(position.position()))
        return end();
    return {this, position.position()};
}

void RyxSortedServerList::update(QList<int> rows)
{
    // std::unique() drops only adjacent duplicates, so the rows must be sorted first.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int row) { return row < 0 || row >= size(); }),
               rows.end());

    QList<int> numbers;
    // Going from the last row to the first keeps the remaining row values valid while entries are
    // taken out.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row) {
        beginRemoveRows(QModelIndex(), *row, *row);
        numbers.append(m_sorted.takeAt(*row));
        endRemoveRows();
    }
    // Record numbers stay valid here because m_list does not change. All the records are taken out
    // before any goes back, since the search for a place expects the remaining rows to be in ping
    // order.
    for (int number : qAsConst(numbers)) {
        InsertServerOperation operation(*this, m_sorted, m_list.at(number), number);
        const int row = operation;
        beginInsertRows(QModelIndex(), row, row);
        operation.finish();
        endInsertRows();
    }
}

void RyxSortedServerList::_sort()
{
    // A reset invalidates persistent indexes, so view selections do not survive this call.
    beginResetModel();
    sortKeepingCurrent();
    endResetModel();
}

void RyxSortedServerList::sortKeepingCurrent()
{
    const int previous = current();
    const bool hadCurrent = previous >= 0 && previous < m_sorted.size();
    // The current server is remembered by record number, because its row may change. With pings
    // 50, -1, 20 the loop builds {0}, {0, 1}, {2, 0, 1}, so a current record 0 ends up at row 1.
    // Callers must already be inside a model reset.
    const int number = hadCurrent ? m_sorted.at(previous) : -1;
    const QString previousName = hadCurrent ? m_list.at(number).name() : QString();
    m_sorted.clear();
    for (int i = 0; i < m_list.size(); i++)
        InsertServerOperation(*this, m_sorted, m_list.at(i), i).finish();
    const int row = hadCurrent ? m_sorted.indexOf(number) : -1;
    m_list.setCurrent(row);
    m_sortIndexData = {number, previousName, row, nameAt(row)};
}

void RyxSortedServerList::clear()
{
    // Both containers are emptied within one reset, so no view reads a number whose record is
    // gone.
    beginResetModel();
    m_list.clear();
    m_sorted.clear();
    endResetModel();
}
