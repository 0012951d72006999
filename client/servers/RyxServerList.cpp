/*
 * Presents a vector of server records as a Qt list model. Methods that add, drop or move rows
 * enclose the change to the vector in the matching begin and end calls, which keeps attached views
 * and their indexes in step. Row arguments are checked before the begin call, so a refused
 * operation leaves no notification half done. The current row is a separate number, turned into a
 * record only when currentServer() asks for it.
 */
#include "RyxServerList.h"

#include <QDebug>

#include <algorithm>

RyxServerList::RyxServerList() = default;

RyxServerList::RyxServerList(const Records &records)
    : m_records(records)
{
}

// A QObject cannot be copied, so the bases are built anew: the copy has the rows and the current
// row, but no parent and none of the connections.
RyxServerList::RyxServerList(const RyxServerList &other)
    : QAbstractListModel()
    , RyxAbstractServerList()
    , m_records(other.m_records)
    , m_current(other.m_current)
{
}

RyxServerList::RyxServerList(RyxServerList &&other) noexcept
    : QAbstractListModel()
    , RyxAbstractServerList()
    , m_records(std::move(other.m_records))
    , m_current(other.m_current)
{
}

// Assignments replace every row: attached views hear of it as a reset.
RyxServerList &RyxServerList::operator=(const RyxServerList &other)
{
    // Assigning a list to itself would otherwise reset the attached views for nothing.
    if (this != &other) {
        beginResetModel();
        m_records = other.m_records;
        m_current = other.m_current;
        endResetModel();
    }
    return *this;
}

RyxServerList &RyxServerList::operator=(RyxServerList &&other) noexcept
{
    if (this != &other) {
        beginResetModel();
        m_records = std::move(other.m_records);
        m_current = other.m_current;
        endResetModel();
    }
    return *this;
}

RyxServerList &RyxServerList::operator=(const Records &records)
{
    beginResetModel();
    // Only the rows are replaced; the current row number stays as it was.
    m_records = records;
    endResetModel();
    return *this;
}

RyxServerList *RyxServerList::instance()
{
    // Created on the first call and kept until the program ends; callers must not delete it.
    static RyxServerList list;
    return &list;
}

int RyxServerList::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its rows and has no children, which Qt requires a
    // list model to report as 0.
    return parent.isValid() ? 0 : m_records.size();
}

const RyxServerInfo &RyxServerList::defaultRecord()
{
    // Static, so that references handed out by at() outlive the call.
    static const RyxServerInfo record;
    return record;
}

bool RyxServerList::validRow(int row, const char *operation) const
{
    if (row >= 0 && row < m_records.size())
        return true;
    qWarning() << "[RyxServerList]" << operation << "row out of range:" << row << "of" << m_records.size();
    return false;
}

const RyxServerInfo &RyxServerList::at(int row) const
{
    // The fallback lets first() and last() work on an empty list, where last() asks for row -1.
    return row >= 0 && row < m_records.size() ? m_records.at(row) : defaultRecord();
}

int RyxServerList::indexOf(const RyxServerInfo &record) const
{
    // Compares by RyxServerInfo's equality, that is by both addresses and the port; -1 when
    // nothing matches.
    return m_records.indexOf(record);
}

int RyxServerList::indexOfName(const QString &name) const
{
    // The match is exact and case-sensitive, and the first of several records with the same name
    // wins.
    const auto found = std::find_if(m_records.cbegin(), m_records.cend(),
                                    [&](const RyxServerInfo &r) { return r.name() == name; });
    return found == m_records.cend() ? -1 : int(found - m_records.cbegin());
}

int RyxServerList::indexOfAddress(const QString &address) const
{
    const auto found = std::find_if(m_records.cbegin(), m_records.cend(),
                                    [&](const RyxServerInfo &r) { return r.address() == address; });
    return found == m_records.cend() ? -1 : int(found - m_records.cbegin());
}

void RyxServerList::setCurrent(int row)
{
    if (row == m_current)
        return;
    // The row is stored without a range check; one outside the list makes currentServer() return
    // the default record.
    m_current = row;
    emit currentChanged();
}

const RyxServerInfo &RyxServerList::currentServer() const
{
    return at(m_current);
}

QVariant RyxServerList::data(const QModelIndex &index, int role) const
{
    // Turns away invalid indexes, those of another model, those outside the list and those with a
    // parent, so the row can be used below without another test.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    return m_records.at(index.row()).value(role);
}

QHash<int, QByteArray> RyxServerList::roleNames() const
{
    return serverRoleNames();
}

QVariant RyxServerList::qValue(int a_index) const
{
    // The caller gets an empty map here, not an invalid variant.
    if (a_index < 0 || a_index >= m_records.size())
        return QVariantMap();
    return RyxServerType(m_records.at(a_index)).asVariantMap();
}

int RyxServerList::append(const RyxServerInfo &record)
{
    // The temporary selects the rvalue overload; passing the record on unchanged would call this
    // method again. The copy also exists before the vector grows, so the argument may refer to a
    // record of this very list.
    return append(RyxServerInfo(record));
}

int RyxServerList::append(RyxServerInfo &&record)
{
    // The old size is the new record's row, so it must be read before appending.
    const int row = m_records.size();
    beginInsertRows(QModelIndex(), row, row);
    m_records.append(std::move(record));
    endInsertRows();
    emit sizeChanged();
    return row;
}

RyxServerList &RyxServerList::operator<<(const RyxServerInfo &record)
{
    append(record);
    return *this;
}

bool RyxServerList::insert(int row, const RyxServerInfo &record)
{
    // A row equal to the size is allowed and adds at the end; validRow() alone would refuse it.
    if (row != m_records.size() && !validRow(row, "insert"))
        return false;
    beginInsertRows(QModelIndex(), row, row);
    m_records.insert(row, record);
    endInsertRows();
    emit sizeChanged();
    return true;
}

bool RyxServerList::remove(int row)
{
    if (!validRow(row, "remove"))
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_records.remove(row);
    endRemoveRows();
    emit sizeChanged();
    return true;
}

RyxServerList::iterator RyxServerList::erase(iterator position)
{
    // The row is worked out first because removal can invalidate the iterator. The returned
    // iterator is made afresh and points to the record that followed the erased one; erasing end()
    // is refused and gives end() again.
    const int row = int(position - m_records.begin());
    if (!remove(row))
        return m_records.end();
    return m_records.begin() + row;
}

bool RyxServerList::move(int from, int to)
{
    if (!validRow(from, "move") || !validRow(to, "move"))
        return false;
    // Must return before beginMoveRows(), which rejects a move of a row onto itself.
    if (from == to)
        return true;
    // Qt wants the row before which the record lands, counted before the move, while
    // QVector::move() takes the final row. Moving 1 to 3 therefore passes 4, and moving 3 to 1
    // passes 1.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    m_records.move(from, to);
    endMoveRows();
    return true;
}

void RyxServerList::clear()
{
    // A reset also suits an empty list, for which there would be no valid range of rows to
    // announce as removed.
    beginResetModel();
    m_records.clear();
    endResetModel();
}
