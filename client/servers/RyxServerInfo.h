#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

// One VPN server as the client library knows it.
class RyxServerInfo
{
public:
    enum ConnectionQuality : qint16 {
        QualityUnknown = -1,
        QualityNotRated = 0,
    };

    RyxServerInfo();
    RyxServerInfo(const QString &location, const QString &name, const QString &address, quint16 port);
    explicit RyxServerInfo(const QJsonObject &object);

    QString address() const { return m_address; }
    void setAddress(const QString &address) { m_address = address; }
    QString address6() const { return m_address6; }
    void setAddress6(const QString &address6) { m_address6 = address6; }
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString location() const { return m_location; }
    void setLocation(const QString &location) { m_location = location; }
    QString online() const { return m_online; }
    void setOnline(const QString &online) { m_online = online; }
    QString orderHash() const { return m_orderHash; }
    void setOrderHash(const QString &orderHash) { m_orderHash = orderHash; }
    int ping() const { return m_ping; }
    void setPing(int ping) { m_ping = ping; }
    ConnectionQuality connQuality() const { return m_connQuality; }
    void setConnQuality(ConnectionQuality quality) { m_connQuality = quality; }

    bool isAuto() const;
    bool isOnline() const;
    bool isValid() const;

    // The field behind one RyxServerType::FieldId role; an invalid variant for any other number.
    QVariant value(int role) const;

    bool operator==(const RyxServerInfo &other) const;
    bool operator!=(const RyxServerInfo &other) const { return !(*this == other); }
    bool operator<(const RyxServerInfo &other) const;

    static QJsonObject toJSON(const RyxServerInfo &record);
    QJsonObject toJSON() const { return toJSON(*this); }
    static bool _isJsonValid(const QJsonObject &object);
    static bool fromJSON(const QJsonObject &object, RyxServerInfo &record);
    static bool fromJSON(const QJsonArray &array, QVector<RyxServerInfo> &records);

    // "Auto" first, then the measured servers by ascending ping, then those with unknown ping.
    static void sortServerList(QList<RyxServerInfo> &list);
    // One record per general location (the name before its first "."), each standing for
    // its first server outside the excluded location.
    static void addGeneralLocation(const QList<RyxServerInfo> &servers, QList<RyxServerInfo> &locations,
                                   const QString &excludedLocation);

private:
    QString m_address;
    QString m_address6;
    quint16 m_port = 0;
    QString m_name;
    QString m_location;
    QString m_online;
    QString m_orderHash;
    int m_ping = -1;
    ConnectionQuality m_connQuality = QualityNotRated;
};

Q_DECLARE_METATYPE(RyxServerInfo)

using RyxServerInfoList = QVector<RyxServerInfo>;

// Carries one server record and names the model roles of its fields.
class RyxServerType : public QObject
{
    Q_OBJECT
public:
    enum FieldId {
        name = Qt::DisplayRole,
        address = Qt::UserRole,
        address6,
        port,
        location,
        online,
        ping,
        connQuality,
    };
    Q_ENUM(FieldId)

    RyxServerType() = default;
    explicit RyxServerType(const RyxServerInfo &record) : m_record(record) {}
    explicit RyxServerType(RyxServerInfo &&record) : m_record(std::move(record)) {}

    const RyxServerInfo &record() const { return m_record; }
    QVariantMap asVariantMap() const;

private:
    RyxServerInfo m_record;
};
