#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One central-database server.
struct RyxCdbServer {
    QString address;
    quint16 port = 0;
};

// The process-wide list of central-database servers with a current position that only moves
// forward (no wrap-round).
class RyxCdbManager
{
public:
    static RyxCdbManager &instance();

    void addServer(const QString &address, quint16 port);
    void clear();
    bool hasServers() const { return !m_servers.isEmpty(); }
    // A copy of the entry at the current position; none for an empty list or a position
    // outside it.
    std::optional<RyxCdbServer> currentServer() const;
    bool nextServer();
    void resetIndex() { m_index = 0; }
    void setCurrentServer(int index);
    int currentIndex() const { return m_index; }
    const QList<RyxCdbServer> &servers() const { return m_servers; }
    // "address:port" per entry.
    QStringList toStrings() const;

private:
    QList<RyxCdbServer> m_servers;
    int m_index = 0;
};
