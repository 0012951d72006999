#pragma once

#include "RyxPeerScenario.h"

#include <QFile>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

class RyxPeerConnection;

// A stand-in for the VPN service at the other end of the control socket: listens on
// 127.0.0.1, cuts incoming frames at "}\n\n" and plays a scenario of replies, pushes,
// split writes and dropped connections. Every event can be logged as one JSON line.
class RyxServicePeer : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 22143;

    explicit RyxServicePeer(QObject *parent = nullptr);
    ~RyxServicePeer() override;

    // Takes a scenario in its JSON form (README.md); false with the reason on a fault.
    bool setScenario(const QJsonObject &json, QString *error = nullptr);
    bool loadScenario(const QString &path, QString *error = nullptr);
    // Writes one JSON line per event to the file (truncated first).
    bool setLogFile(const QString &path, QString *error = nullptr);
    // Received "password" members are logged as "***" unless this is set.
    void setLogPasswords(bool on) { m_logPasswords = on; }

    // Listens on 127.0.0.1 only; port 0 picks a free one (see port()).
    bool listen(quint16 port = kDefaultPort, QString *error = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    void close();

    // Sends a message to every connected client at once.
    void push(const QJsonObject &message);
    // Closes every connection.
    void dropConnections();
    int connectionCount() const { return m_connections.size(); }
    // The messages received so far, in order of arrival.
    QList<QJsonObject> received() const { return m_received; }

signals:
    void clientConnected(int connection);
    void clientDisconnected(int connection);
    void messageReceived(int connection, const QJsonObject &message);

private:
    friend class RyxPeerConnection;
    void onNewConnection();
    void onFrame(RyxPeerConnection *connection, const QByteArray &frame);
    void log(QJsonObject event);

    QTcpServer m_server;
    RyxPeerScenario m_scenario;
    QList<int> m_ruleUses;
    QList<RyxPeerConnection *> m_connections;
    QList<QJsonObject> m_received;
    QFile m_log;
    bool m_logPasswords = false;
    int m_lastId = 0;
    QElapsedTimer m_clock;
};
