/*
 * Keeps a pool of spare servers keyed by location: refill adds servers whose address is not pooled
 * yet, and takeNext draws one at random and removes it, so a drawn server comes back only through
 * a later refill.
 */
#include "RyxAlternativeServersContainer.h"

#include <QRandomGenerator>

RyxAlternativeServersContainer::RyxAlternativeServersContainer(QObject *parent)
    : QObject(parent)
{
}

bool RyxAlternativeServersContainer::hasAddress(const QString &address) const
{
    for (const RyxServerInfo &server : m_servers) {
        if (server.address() == address)
            return true;
    }
    return false;
}

void RyxAlternativeServersContainer::refill(const QList<RyxServerInfo> &servers)
{
    for (const RyxServerInfo &server : servers) {
        // The check runs against the growing pool, so duplicates within the passed list are
        // dropped too.
        if (server.isAuto() || hasAddress(server.address()))
            continue;
        m_servers.insert(server.location(), server);
    }
}

RyxServerInfo RyxAlternativeServersContainer::takeNext(const QString &location)
{
    const QList<RyxServerInfo> candidates =
        location == QLatin1String("UNKNOWN") ? m_servers.values() : m_servers.values(location);
    if (candidates.isEmpty())
        return RyxServerInfo();
    const RyxServerInfo picked = candidates.at(int(QRandomGenerator::global()->bounded(quint32(candidates.size()))));
    // The key is the picked server's own location, because "UNKNOWN" in the argument stands for
    // the whole pool.
    m_servers.remove(picked.location(), picked);
    return picked;
}
