#pragma once

#include "RyxLocationInfo.h"
#include "RyxServerInfo.h"

#include <QAbstractListModel>
#include <QList>
#include <QMap>

// The older process-wide server model: rows of server records, a separately kept copy of
// the current server, and a flag role. Selecting a row, name or record that is not there
// keeps the current server and emits nothing.
class RyxServersData : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        FlagRole = 266,
        ConnectionQualityRole = 267,
        PingRole = 268,
        AddressRole = 269,
    };

    static RyxServersData *instance();
    RyxServersData();

    void addServer(const RyxServerInfo &record);
    void addServer(const QString &location, const QString &name, const QString &address, quint16 port);
    // Empties the rows (a model reset) and emits serversCleared().
    void clearServerList();

    const RyxServerInfo &currentServer() const { return m_currentServer; }
    QString currentServerName() const { return m_currentServer.name(); }
    QString currentServerAdress() const { return m_currentServer.address(); }
    bool currentServerIsAuto() const { return m_currentServer.isAuto(); }
    int serversCount() const { return m_servers.size(); }
    const QList<RyxServerInfo> &servers() const { return m_servers; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QMap<int, QVariant> itemData(const QModelIndex &index) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;

    // The first row whose name equals the value in any letter case (display role only).
    QModelIndex indexOf(const QVariant &value, int role = Qt::DisplayRole) const;

    // The lists that packServerList() joins into the rows.
    void setPackSources(const QList<RyxServerInfo> &first, const QList<RyxServerInfo> &second);
    // The rows become the first source list followed by the second (a model reset).
    void packServerList();

    const RyxLocationInfo &locations() const { return m_locations; }

    // "://country/XX.png" for the last part of the name (split at ".") that names a country
    // in this model's table; empty when none does.
    static QString findInCountriesMap(const QString &name);
    static const QMap<QString, QString> &countryMap();

signals:
    void currentServerNameChanged(QString serverName);
    void currentServerNameChangedNotRequestChangingServer(QString serverName);
    void serverAdded(RyxServerInfo dsi);
    void serversCleared();

public slots:
    void setCurrentServer(const RyxServerInfo *a_server);
    void setCurrentServer(QString a_serverName);
    void setCurrentServer(int a_serverIndex);
    void setCurrentServerNotSignal(int a_serverIndex);
    void setCurrentServerFromService(const RyxServerInfo *a_server);
    void saveDatas() {}

private:
    void loadDatas() {}
    bool _setCurrentServerByIndex(int index);
    int lastIndexOf(const RyxServerInfo &server) const;

    QList<RyxServerInfo> m_servers;
    RyxServerInfo m_currentServer;
    QList<RyxServerInfo> m_firstSource;
    QList<RyxServerInfo> m_secondSource;
    RyxLocationInfo m_locations;
};
