/*
 * Holds an ordered list of servers and a position in it: callers add entries, read the current one
 * and step on until nextServer returns false.
 */
#include "RyxCdbManager.h"

#include <QDebug>

RyxCdbManager &RyxCdbManager::instance()
{
    static RyxCdbManager manager;
    return manager;
}

void RyxCdbManager::addServer(const QString &address, quint16 port)
{
    m_servers.append({address, port});
    qInfo() << "[RyxCdbManager] Added CDB server:" << address << ":" << port;
}

void RyxCdbManager::clear()
{
    m_servers.clear();
    // An index kept from the old list could lie past the end of a shorter new one.
    m_index = 0;
}

std::optional<RyxCdbServer> RyxCdbManager::currentServer() const
{
    // An empty list still has index 0, so the range is checked before at().
    if (m_index < 0 || m_index >= m_servers.size())
        return std::nullopt;
    return m_servers.at(m_index);
}

bool RyxCdbManager::nextServer()
{
    // With three servers the index goes 0, 1, 2; a further call returns false and leaves it at 2.
    if (m_servers.isEmpty() || m_index >= m_servers.size() - 1)
        return false;
    m_index++;
    return true;
}

void RyxCdbManager::setCurrentServer(int index)
{
    if (index < 0 || index >= m_servers.size()) {
        qWarning() << "[RyxCdbManager] Invalid index setCurrentServer(" << index << ")";
        return;
    }
    m_index = index;
}

QStringList RyxCdbManager::toStrings() const
{
    QStringList out;
    for (const RyxCdbServer &server : m_servers)
        out << QStringLiteral("%1:%2").arg(server.address).arg(server.port);
    return out;
}
