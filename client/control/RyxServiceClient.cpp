/*
 * Keeps the TCP link to the local service and retries it on a timer. Once a socket connects, the
 * owner of its other end is checked, and only then is ctlConnected emitted and the timer stopped.
 * Errors that leave the socket unconnected start the timer again, unless
 * stopReconnectingToService() was called. Messages from the parser go to procCmdController() of
 * the derived class.
 */
#include "RyxServiceClient.h"

#include "RyxCmdParser.h"
#include "RyxSocketOwner.h"

#include <QDebug>
#include <QHostAddress>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <unistd.h>

// m_socket is declared before m_parser in the class and must stay so: the parser is given the
// socket while the members are initialised.
RyxServiceClient::RyxServiceClient(QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_parser(new RyxCmdParser(m_socket, this))
{
    m_reconnectTimer.setInterval(m_reconnectPeriod);
    connect(m_parser, &RyxCmdParser::cmdReady, this, &RyxServiceClient::procCmdController);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &RyxServiceClient::onCtlSocketError);
    connect(m_socket, &QTcpSocket::connected, this, &RyxServiceClient::onCtlSocketConnected);
    connect(m_socket, &QTcpSocket::disconnected, this, &RyxServiceClient::ctlDisconnected);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RyxServiceClient::connectToService);
}

void RyxServiceClient::sendCmd(QString a_cmd)
{
    // Nothing is queued while the link is down.
    if (m_socket->state() != QAbstractSocket::ConnectedState || !m_socket->isWritable()) {
        qCritical() << "Can't send command. Socket is not writable";
        return;
    }
    // The newline is added here, so callers pass the bare message.
    m_socket->write(a_cmd.toUtf8() + '\n');
}

void RyxServiceClient::init()
{
    qDebug() << "[RyxServiceClient::init]";
    RyxServiceNativeLinux::init();
    emit serviceInitialized();
}

void RyxServiceClient::connectToService()
{
    // connectToHost() refuses a socket that is still connecting or connected, so the old attempt
    // goes first. An established link is dropped as well.
    m_socket->abort();
    qDebug() << "Connecting to localhost: " << m_port;
    m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_port, QIODevice::ReadWrite);
}

void RyxServiceClient::startReconnectingToService()
{
    // Restarting a running timer would begin its interval anew, and errors arriving faster than
    // once a second would keep putting off the next attempt.
    if (m_reconnectTimer.isActive() || m_reconnectStopped)
        return;
    qInfo() << "Start trying to reconnect to service";
    m_reconnectTimer.start(m_reconnectPeriod);
}

void RyxServiceClient::stopReconnectingToService()
{
    m_reconnectStopped = true;
    m_reconnectTimer.stop();
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        m_socket->abort();
}

// Any local process can listen on the control port while the service is down; only
// a listener of root or of our own user may receive what we send.
bool RyxServiceClient::peerIsTrusted() const
{
    const long long uid = RyxSocketOwner::peerUid(m_socket->peerAddress(), m_socket->peerPort(),
                                                  m_socket->localAddress(), m_socket->localPort());
    // An unknown owner is -1, which the widened getuid() can never equal, so it is refused.
    if (uid == 0 || uid == static_cast<long long>(::getuid()))
        return true;
    if (uid < 0)
        qCritical().noquote() << QStringLiteral("Control port %1: the owner of the listening socket is not known").arg(m_port);
    else
        qCritical().noquote() << QStringLiteral("Control port %1 is held by a process of another user").arg(m_port);
    return false;
}

void RyxServiceClient::onCtlSocketConnected()
{
    // This comes before ctlConnected, since a listener may start sending as soon as it gets that
    // signal.
    if (!peerIsTrusted()) {
        {
            // The link never counted as established: no disconnect to report.
            const QSignalBlocker blocker(m_socket);
            // The blocker ends with this inner block, so later attempts signal normally.
            m_socket->abort();
        }
        // Does nothing when the timer made this attempt, as it is still running; after a direct
        // connectToService() call it starts the retries.
        startReconnectingToService();
        return;
    }
    emit ctlConnected();
    if (m_reconnectTimer.isActive()) {
        qInfo() << "Connect timer stopped";
        m_reconnectTimer.stop();
    }
}

void RyxServiceClient::onCtlSocketError(QAbstractSocket::SocketError socketError)
{
    Q_UNUSED(socketError)
    qDebug() << "onCtlSocketError() sockCtl->errorString() == " << m_socket->errorString();
    // A directly connected listener that calls stopReconnectingToService() here still prevents the
    // retry below.
    emit ctlError(m_socket->errorString());
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        startReconnectingToService();
}
