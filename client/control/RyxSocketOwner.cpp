/*
 * Finds the uid behind the far end of a TCP connection by writing both endpoints in the kernel's
 * hex notation and comparing them as text with the rows of the socket tables. peerUid() goes
 * through the tables and uidInTable() searches the text of one.
 */
#include "RyxSocketOwner.h"

#include <QFile>
#include <QList>

#include <cstring>

namespace {

// The kernel prints an address as its 32-bit words in memory order, each as %08X.
QByteArray s_kernelAddress(const QHostAddress &address, bool ipv6Table)
{
    quint8 bytes[16] = {};
    int size = 4;
    if (!ipv6Table) {
        bool ok = false;
        const quint32 v4 = address.toIPv4Address(&ok);
        // Without an IPv4 form the text is empty; the endpoint is then only ":" and the port,
        // which matches no row.
        if (!ok)
            return QByteArray();
        for (int i = 0; i < 4; i++)
            bytes[i] = quint8(v4 >> (24 - 8 * i));
    } else {
        // An IPv4 address yields its mapped form ::ffff:a.b.c.d.
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        memcpy(bytes, v6.c, 16);
        size = 16;
    }
    QByteArray out;
    for (int i = 0; i < size; i += 4) {
        quint32 word;
        memcpy(&word, bytes + i, 4);
        out += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return out;
}

QByteArray s_endpoint(const QByteArray &address, quint16 port)
{
    // The port is printed as a number, whatever the byte order: 22143 gives 567F, and 80 is padded
    // to 0050.
    return address + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

QByteArray s_readProcFile(const char *path)
{
    // A table that cannot be opened reads as empty and so has no match.
    QFile file(QString::fromLatin1(path));
    // /proc files report size 0: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

long long RyxSocketOwner::uidInTable(const QByteArray &table, const QHostAddress &localAddress, quint16 localPort,
                                     const QHostAddress &remoteAddress, quint16 remotePort)
{
    // An IPv4 connection stands in /proc/net/tcp, or in /proc/net/tcp6 with mapped addresses.
    const QByteArray local4 = s_endpoint(s_kernelAddress(localAddress, false), localPort);
    const QByteArray remote4 = s_endpoint(s_kernelAddress(remoteAddress, false), remotePort);
    const QByteArray local6 = s_endpoint(s_kernelAddress(localAddress, true), localPort);
    const QByteArray remote6 = s_endpoint(s_kernelAddress(remoteAddress, true), remotePort);
    const QList<QByteArray> lines = table.split('\n');
    // Row 0 holds the column headings.
    for (int i = 1; i < lines.size(); i++) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // Skips the blank piece after the last newline and keeps at(7) below in range.
        if (fields.size() < 8)
            continue;
        const bool match4 = fields.at(1) == local4 && fields.at(2) == remote4;
        const bool match6 = fields.at(1) == local6 && fields.at(2) == remote6;
        if (!match4 && !match6)
            continue;
        bool ok = false;
        const long long uid = fields.at(7).toLongLong(&ok);
        if (ok)
            return uid;
    }
    return -1;
}

long long RyxSocketOwner::peerUid(const QHostAddress &peerAddress, quint16 peerPort, const QHostAddress &ourAddress, quint16 ourPort)
{
    const char *tables[] = {"/proc/net/tcp", "/proc/net/tcp6"};
    for (const char *path : tables) {
        // The peer goes in as the local side. A loopback connection has a row for each end, and
        // with the arguments swapped the row found would be ours, with our own uid.
        const long long uid = uidInTable(s_readProcFile(path), peerAddress, peerPort, ourAddress, ourPort);
        if (uid >= 0)
            return uid;
    }
    return -1;
}
