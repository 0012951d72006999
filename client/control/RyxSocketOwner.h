#pragma once

#include <QByteArray>
#include <QHostAddress>

// Who owns the socket at the other end of a loopback TCP connection, read from the
// kernel's socket tables. A socket accepted by a listening socket inherits its owner,
// so this is the owner of the listening socket that accepted the connection.
namespace RyxSocketOwner {

// The owner's uid as listed in one table in the form of /proc/net/tcp or
// /proc/net/tcp6, or -1 when no row has the given local and remote ends.
long long uidInTable(const QByteArray &table, const QHostAddress &localAddress, quint16 localPort,
                     const QHostAddress &remoteAddress, quint16 remotePort);

// The uid of the process side that accepted our connection from (ourAddress, ourPort)
// to (peerAddress, peerPort), from /proc/net/tcp and /proc/net/tcp6; -1 when not found.
long long peerUid(const QHostAddress &peerAddress, quint16 peerPort, const QHostAddress &ourAddress, quint16 ourPort);

} // namespace RyxSocketOwner
