#pragma once

#include "RyxServerInfo.h"

#include <QMultiMap>
#include <QObject>

// Spare servers by location; each one drawn is taken out of the pool.
class RyxAlternativeServersContainer : public QObject
{
    Q_OBJECT
public:
    explicit RyxAlternativeServersContainer(QObject *parent = nullptr);

    bool hasAddress(const QString &address) const;
    // Adds the servers not yet pooled (by address), leaving out "Auto".
    void refill(const QList<RyxServerInfo> &servers);
    // A random server of the location (of any location for "UNKNOWN"), taken out of the pool;
    // a default record when there is none.
    RyxServerInfo takeNext(const QString &location);
    int count() const { return m_servers.size(); }

private:
    QMultiMap<QString, RyxServerInfo> m_servers;
};
