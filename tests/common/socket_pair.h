#pragma once

// A connected pair of TCP sockets on 127.0.0.1 for tests that feed bytes through a real socket.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace ryx_test {

// Runs the event loop until the condition holds or the time is up; returns the condition.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

struct SocketPair {
    QTcpServer server;
    QTcpSocket client;          // the reading end under test
    QTcpSocket *peer = nullptr; // the writing end, owned by the server

    SocketPair()
    {
        server.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        waitFor([this] { return server.hasPendingConnections() && client.state() == QAbstractSocket::ConnectedState; });
        peer = server.nextPendingConnection();
        if (peer)
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    bool ok() const { return peer && client.state() == QAbstractSocket::ConnectedState; }
};

} // namespace ryx_test
