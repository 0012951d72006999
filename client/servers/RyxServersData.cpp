/*
 * Serves server records as the rows of a flat Qt list model and keeps the chosen server as its own
 * copy, so replacing or emptying the rows does not change the choice. Row edits run between begin
 * and end notifications, which keeps attached views in step. Selection by name, record or row ends
 * in _setCurrentServerByIndex(), which decides whether anything changed, while its caller picks
 * the signal to emit.
 */
#include "RyxServersData.h"

#include "RyxCountryTables.h"

#include <QDebug>

RyxServersData *RyxServersData::instance()
{
    static RyxServersData model;
    return &model;
}

RyxServersData::RyxServersData()
{
    loadDatas();
}

const QMap<QString, QString> &RyxServersData::countryMap()
{
    return RyxCountryTables::second();
}

QString RyxServersData::findInCountriesMap(const QString &name)
{
    QString code;
    // There is no break on a match, so a later part overrides an earlier one: if the table maps A
    // to XX and B to YY, "A.7.B" ends with code YY. The lookup is case-sensitive.
    for (const QString &part : name.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        const auto found = countryMap().constFind(part);
        if (found != countryMap().cend())
            code = found.value();
    }
    return code.isEmpty() ? QString() : QStringLiteral("://country/%1.png").arg(code);
}

void RyxServersData::addServer(const RyxServerInfo &record)
{
    // The old size is the index of the new row. insertRows() puts a default record there and
    // setData() fills it, so views see an insertion and then a data change; serverAdded goes out
    // once the row is complete.
    const int row = m_servers.size();
    insertRows(row, 1);
    setData(index(row), QVariant::fromValue(record), Qt::EditRole);
    m_locations.addLocation(record.location(), QString());
    emit serverAdded(record);
}

void RyxServersData::addServer(const QString &location, const QString &name, const QString &address, quint16 port)
{
    addServer(RyxServerInfo(location, name, address, port));
}

void RyxServersData::clearServerList()
{
    beginResetModel();
    m_servers.clear();
    endResetModel();
    emit serversCleared();
}

int RyxServersData::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_servers.size();
}

QVariant RyxServersData::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const RyxServerInfo &server = m_servers.at(index.row());
    switch (role) {
    case Qt::DisplayRole: return server.name();
    // The name in its own letter case: the table's names are in mixed case.
    case FlagRole: return server.name().isEmpty() ? QString() : findInCountriesMap(server.name());
    case ConnectionQualityRole: return int(server.connQuality());
    case PingRole: return server.ping();
    case AddressRole: return server.address();
    default: return QVariant();
    }
}

bool RyxServersData::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole
        || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return false;
    m_servers[index.row()] = value.value<RyxServerInfo>();
    emit dataChanged(index, index, {Qt::DisplayRole, FlagRole});
    return true;
}

QMap<int, QVariant> RyxServersData::itemData(const QModelIndex &index) const
{
    // The base class gathers only roles below Qt::UserRole (256), which would leave out FlagRole
    // (266).
    return {{Qt::DisplayRole, data(index, Qt::DisplayRole)}, {FlagRole, data(index, FlagRole)}};
}

Qt::ItemFlags RyxServersData::flags(const QModelIndex &index) const
{
    // The root of a list is no item: it has no flags (views and the model tester rely on it).
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractListModel::flags(index);
}

bool RyxServersData::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || row > m_servers.size() || count <= 0)
        return false;
    // The last row is inclusive: row 2 with count 3 announces rows 2 to 4. A row equal to the size
    // appends.
    beginInsertRows(QModelIndex(), row, row + count - 1);
    for (int i = 0; i < count; i++)
        m_servers.insert(row, RyxServerInfo());
    endInsertRows();
    return true;
}

bool RyxServersData::removeRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || row < 0 || row >= m_servers.size() || count <= 0)
        return false;
    // The sum is taken in 64 bits so that a huge count cannot overflow, then cut to the end of the
    // list: with 5 rows, row 3 and count 10 give last = 4, so rows 3 and 4 go. erase() takes an
    // exclusive end, hence the + 1.
    const int last = int(qMin(qint64(row) + count, qint64(m_servers.size()))) - 1;
    beginRemoveRows(QModelIndex(), row, last);
    m_servers.erase(m_servers.begin() + row, m_servers.begin() + last + 1);
    endRemoveRows();
    return true;
}

QModelIndex RyxServersData::indexOf(const QVariant &value, int role) const
{
    if (role != Qt::DisplayRole)
        return QModelIndex();
    const QString wanted = value.toString().toUpper();
    for (int row = 0; row < m_servers.size(); row++) {
        if (m_servers.at(row).name().toUpper() == wanted)
            return index(row);
    }
    return QModelIndex();
}

void RyxServersData::setPackSources(const QList<RyxServerInfo> &first, const QList<RyxServerInfo> &second)
{
    m_firstSource = first;
    m_secondSource = second;
}

void RyxServersData::packServerList()
{
    // Rows put in by other means are replaced, not merged. The sources are kept, so a second call
    // gives the same rows again.
    beginResetModel();
    m_servers = m_firstSource + m_secondSource;
    endResetModel();
}

bool RyxServersData::_setCurrentServerByIndex(int index)
{
    if (index < 0 || index >= m_servers.size())
        return false;
    const RyxServerInfo &server = m_servers.at(index);
    // The name is compared besides operator==, so a record that equals the current one but carries
    // another name still counts as a change.
    if (m_currentServer.name() == server.name() && m_currentServer == server)
        return false;
    m_currentServer = server;
    return true;
}

int RyxServersData::lastIndexOf(const RyxServerInfo &server) const
{
    return m_servers.lastIndexOf(server);
}

void RyxServersData::setCurrentServer(int a_serverIndex)
{
    if (_setCurrentServerByIndex(a_serverIndex))
        emit currentServerNameChanged(m_currentServer.name());
}

void RyxServersData::setCurrentServerNotSignal(int a_serverIndex)
{
    // This path emits a signal too, but a different one, so slots connected only to
    // currentServerNameChanged are not told.
    if (_setCurrentServerByIndex(a_serverIndex))
        emit currentServerNameChangedNotRequestChangingServer(m_currentServer.name());
}

void RyxServersData::setCurrentServer(QString a_serverName)
{
    // Names are compared exactly here, unlike in indexOf(), which ignores letter case.
    if (m_currentServer.name() == a_serverName)
        return;
    for (int row = 0; row < m_servers.size(); row++) {
        if (m_servers.at(row).name() == a_serverName) {
            setCurrentServer(row);
            return;
        }
    }
}

void RyxServersData::setCurrentServer(const RyxServerInfo *a_server)
{
    qDebug() << "Selecting the current server: " << (a_server ? a_server->name() : QStringLiteral("null"));
    if (a_server)
        setCurrentServer(lastIndexOf(*a_server));
}

void RyxServersData::setCurrentServerFromService(const RyxServerInfo *a_server)
{
    qDebug() << "Selecting the current server received from the service: "
             << (a_server ? a_server->name() : QStringLiteral("null"));
    if (!a_server)
        return;
    // An unknown record is added first because selection works only on rows; its index is then
    // looked up afresh, since it was -1 before.
    if (lastIndexOf(*a_server) < 0)
        addServer(*a_server);
    setCurrentServerNotSignal(lastIndexOf(*a_server));
}
