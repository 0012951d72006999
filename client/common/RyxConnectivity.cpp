/*
 * Wraps the HTTP manager in a small client and measures whether, and how fast, a server answers.
 * RyxHttpPing either sends one HTTP ping or hands the job to RyxServerConnectivityChecker, and
 * reports through sigResponse or sigNetworkError. The checker tries a TCP connect, a DNS lookup,
 * an HTTP ping and a second TCP connect in turn, and stops at the first one that reaches the
 * server; a resolved name alone does not count. Its steps share m_round: a handler keeps the
 * number of its own step and returns at once when the number has moved on.
 */
#include "RyxConnectivity.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>

RyxConnectClient::RyxConnectClient(QObject *parent)
    : QObject(parent), m_manager(new RyxNetworkAccessManager(this))
{
}

void RyxConnectClient::request_GET(const QString &host, quint16 port, const QString &urlPath,
                                   RyxNetworkReply &reply, const QString &headers, bool)
{
    m_manager->requestHttp_GET(host, port, urlPath, headers, reply);
}

void RyxConnectClient::request_GET_for_ping(const QString &host, quint16 port, const QString &urlPath,
                                            RyxNetworkReply &reply, const QString &headers, bool)
{
    m_manager->requestHttp_GET_for_ping(host, port, urlPath, headers, reply);
}

void RyxConnectClient::request_POST(const QString &host, quint16 port, const QString &urlPath,
                                    const QByteArray &body, RyxNetworkReply &reply, const QString &headers, bool)
{
    m_manager->requestHttp_POST(host, port, urlPath, body, headers, reply);
}

// One client serves the direct HTTP pings and hangs on the application object, so it outlives the
// short-lived RyxHttpPing objects. The QPointer turns null when the client is destroyed with its
// parent, and the next call then creates a new one.
static RyxConnectClient *s_pingClient()
{
    static QPointer<RyxConnectClient> client;
    if (!client)
        client = new RyxConnectClient(QCoreApplication::instance());
    return client;
}

RyxHttpPing::RyxHttpPing(const QString &host, quint16 port, QObject *parent)
    : QObject(parent), m_host(host), m_port(port)
{
    qRegisterMetaType<RyxConnectionMethod>("RyxConnectionMethod");
}

RyxHttpPing::~RyxHttpPing()
{
    if (m_checker)
        m_checker->deleteLater();
}

// Either path ends in sigResponse with milliseconds or sigNetworkError with a text. The checker
// path replaces the checker of an earlier request, while the direct path times one HTTP request
// itself.
void RyxHttpPing::sendRequest(const QString &host, quint16 port)
{
    m_host = host;
    m_port = port;
    if (m_useConnectivityChecker) {
        if (m_checker)
            m_checker->deleteLater();
        m_checker = new RyxServerConnectivityChecker(this);
        connect(m_checker, &RyxServerConnectivityChecker::connectivityChecked, this,
                &RyxHttpPing::onConnectivityChecked);
        connect(m_checker, &RyxServerConnectivityChecker::checkFailed, this,
                &RyxHttpPing::onConnectivityCheckFailed);
        // The 3000 ms apply to each method in turn, not to the whole check: a host name that lets
        // all four run out takes about 12 seconds.
        m_checker->checkServerAvailability(host, port, 3000);
        return;
    }
    // The reply's signals come from a reactor worker; queued to this thread, they run
    // before the reply's own deferred deletion.
    auto *reply = new RyxNetworkReply();
    QPointer<RyxNetworkReply> guard(reply);
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    connect(reply, &RyxNetworkReply::finished, this, [this, guard, elapsed] {
        if (!guard)
            return;
        if (guard->m_error != 0)
            emit sigNetworkError(guard->m_errorString);
        else
            emit sigResponse(elapsed->elapsed());
    }, Qt::QueuedConnection);
    connect(reply, &RyxNetworkReply::sigError, this, [this, guard] {
        emit sigNetworkError(guard ? guard->m_errorString : QStringLiteral("HTTP ping failed"));
    }, Qt::QueuedConnection);
    s_pingClient()->request_GET_for_ping(host, port, QString(), *reply);
}

void RyxHttpPing::onConnectivityChecked(const QString &, ushort, bool available, int responseTime,
                                        RyxConnectionMethod)
{
    if (available)
        emit sigResponse(responseTime);
    else
        emit sigNetworkError(QStringLiteral("Server not available through any connectivity check method"));
}

void RyxHttpPing::onConnectivityCheckFailed(const QString &, ushort, const QString &errorMessage)
{
    emit sigNetworkError(errorMessage);
}

RyxServerConnectivityChecker::RyxServerConnectivityChecker(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<RyxConnectionMethod>("RyxConnectionMethod");
}

RyxServerConnectivityChecker::~RyxServerConnectivityChecker()
{
    releaseRound();
}

void RyxServerConnectivityChecker::trace(const QString &text) const
{
    if (m_debug)
        qDebug().noquote() << "[RyxServerConnectivityChecker]" << text;
}

// Ends whatever is still running. The round number moves first, so signals raised by the aborts
// below find their handlers already out of date. Called before a new check, at the end of one and
// from the destructor.
void RyxServerConnectivityChecker::releaseRound()
{
    m_round++;
    if (m_dnsLookupId != -1)
        QHostInfo::abortHostLookup(m_dnsLookupId);
    m_dnsLookupId = -1;
    for (QObject *object : {(QObject *)m_tcpSocket.data(), (QObject *)m_tcpTimer.data(),
                            (QObject *)m_dnsTimer.data(), (QObject *)m_httpPing.data(),
                            (QObject *)m_httpTimer.data(), (QObject *)m_pingSocket.data(),
                            (QObject *)m_pingTimer.data()}) {
        // Deletion is deferred because this can run inside a handler of one of these very objects,
        // as when connected leads to completeCheck; deleting at once would destroy the sender
        // under its own signal.
        if (object)
            object->deleteLater();
    }
    if (m_tcpSocket)
        m_tcpSocket->abort();
    if (m_pingSocket)
        m_pingSocket->abort();
}

// A call during a running check drops that check without a signal for it, then starts again from
// the first method.
void RyxServerConnectivityChecker::checkServerAvailability(const QString &host, quint16 port, int timeoutMs)
{
    m_host = host;
    m_port = port;
    m_timeoutMs = timeoutMs;
    m_currentMethod = 0;
    trace(QStringLiteral("Starting multi-level connectivity check for %1:%2").arg(host).arg(port));
    releaseRound();
    m_elapsed.start();
    startTcp(false);
}

// The timer is already running when it is returned. Callers connect its timeout afterwards, which
// is in time because it fires only from the event loop.
static QTimer *s_singleShot(QObject *parent, int ms)
{
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->start(ms);
    return timer;
}

// Runs the plain TCP connect, as the first method or, with second set, as the last. The two differ
// in their member pointers and in what a failure does: the first passes on to nextMethod, the last
// ends the check.
void RyxServerConnectivityChecker::startTcp(bool second)
{
    trace(second ? QStringLiteral("Starting socket ping test") : QStringLiteral("Starting TCP connect test"));
    // With m_round at 5 the handlers here capture 6; once nextMethod or releaseRound makes it 7, a
    // late signal from this socket or timer is ignored.
    const quint64 round = ++m_round;
    auto *socket = new QTcpSocket(this);
    QTimer *timer = s_singleShot(this, m_timeoutMs);
    (second ? m_pingSocket : m_tcpSocket) = socket;
    (second ? m_pingTimer : m_tcpTimer) = timer;
    connect(socket, &QTcpSocket::connected, this, [this, round, timer, second] {
        if (round != m_round)
            return;
        timer->stop();
        const int ms = elapsedMs();
        trace((second ? QStringLiteral("Socket ping successful, response time: %1ms")
                      : QStringLiteral("TCP connect successful, response time: %1ms"))
                  .arg(ms));
        completeCheck({true, ms, second ? RyxConnectionMethod::SocketPing : RyxConnectionMethod::TcpConnect, {}});
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, round, timer, second](QAbstractSocket::SocketError) {
                if (round != m_round)
                    return;
                timer->stop();
                if (!second) {
                    trace(QStringLiteral("TCP connect failed, trying next method"));
                    nextMethod();
                    return;
                }
                trace(QStringLiteral("Socket ping failed"));
                // No method follows this one, so its failure is the result of the check; -1 stands
                // for no measured time.
                completeCheck({false, -1, RyxConnectionMethod::SocketPing,
                               QStringLiteral("Socket ping connection failed")});
            });
    connect(timer, &QTimer::timeout, this, [this, round, socket, second] {
        if (round != m_round)
            return;
        m_round++; /* the abort's own signals belong to no method */
        socket->abort();
        if (!second) {
            trace(QStringLiteral("TCP connect timeout, trying next method"));
            nextMethod();
            return;
        }
        trace(QStringLiteral("Socket ping timeout"));
        completeCheck({false, -1, RyxConnectionMethod::SocketPing, QStringLiteral("Socket ping timeout")});
    });
    // Connecting starts only after the handlers are in place, so an early error is not missed.
    // AnyIPProtocol allows both IPv4 and IPv6.
    socket->connectToHost(m_host, m_port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

// Closes the current round and starts the next method. In m_currentMethod 0 is the TCP connect, 1
// the DNS lookup, 2 the HTTP ping and 3 the second connect.
void RyxServerConnectivityChecker::nextMethod()
{
    m_round++;
    if (m_currentMethod == 0) {
        if (m_tcpSocket)
            m_tcpSocket->deleteLater();
        if (m_tcpTimer)
            m_tcpTimer->deleteLater();
    }
    switch (++m_currentMethod) {
    case 1:
        startDns();
        break;
    case 2:
        startHttpPing();
        break;
    case 3:
        startTcp(true);
        break;
    default:
        completeCheck({false, -1, RyxConnectionMethod::SocketPing, QStringLiteral("All connectivity check methods failed")});
    }
}

// A name that resolves says nothing about the server answering: the lookup is traced
// and the check goes on; an address literal needs no lookup at all.
void RyxServerConnectivityChecker::startDns()
{
    trace(QStringLiteral("Starting DNS resolution test"));
    if (!QHostAddress(m_host).isNull()) {
        nextMethod();
        return;
    }
    const quint64 round = ++m_round;
    QTimer *timer = s_singleShot(this, m_timeoutMs);
    m_dnsTimer = timer;
    connect(timer, &QTimer::timeout, this, [this, round] {
        // An id of -1 means that no lookup is pending, so there is nothing to abort.
        if (round != m_round || m_dnsLookupId == -1)
            return;
        QHostInfo::abortHostLookup(m_dnsLookupId);
        m_dnsLookupId = -1;
        trace(QStringLiteral("DNS resolution timeout"));
        nextMethod();
    });
    m_dnsLookupId = QHostInfo::lookupHost(m_host, this, [this, round, timer](const QHostInfo &info) {
        if (round != m_round)
            return;
        m_dnsLookupId = -1;
        timer->stop();
        if (info.error() == QHostInfo::NoError && !info.addresses().isEmpty())
            trace(QStringLiteral("DNS resolution successful, response time: %1ms").arg(elapsedMs()));
        else
            trace(QStringLiteral("DNS resolution failed, trying next method"));
        nextMethod();
    });
}

void RyxServerConnectivityChecker::startHttpPing()
{
    trace(QStringLiteral("Starting HTTP ping test"));
    if (m_httpPing)
        m_httpPing->deleteLater();
    const quint64 round = ++m_round;
    auto *ping = new RyxHttpPing(m_host, m_port, this);
    // Must be off: with the checker on, this ping would create another checker, which could in
    // turn reach its own HTTP ping.
    ping->setUseConnectivityChecker(false);
    m_httpPing = ping;
    QTimer *timer = s_singleShot(this, m_timeoutMs);
    m_httpTimer = timer;
    connect(ping, &RyxHttpPing::sigResponse, this, [this, round, timer](qlonglong ms) {
        if (round != m_round)
            return;
        timer->stop();
        trace(QStringLiteral("HTTP ping successful, response time: %1ms").arg(ms));
        // The time comes from the ping's own clock, which starts with the request, so the methods
        // before it are not included.
        completeCheck({true, (int)ms, RyxConnectionMethod::HttpPing, {}});
    });
    connect(ping, &RyxHttpPing::sigNetworkError, this, [this, round, timer](const QString &error) {
        if (round != m_round)
            return;
        timer->stop();
        trace(QStringLiteral("HTTP ping failed: %1, trying next method").arg(error));
        nextMethod();
    });
    // The late ping is not cancelled; nextMethod moves the round on, so its eventual answer is
    // ignored.
    connect(timer, &QTimer::timeout, this, [this, round] {
        if (round != m_round)
            return;
        trace(QStringLiteral("HTTP ping timeout"));
        nextMethod();
    });
    ping->sendRequest(m_host, m_port);
}

void RyxServerConnectivityChecker::completeCheck(const RyxConnectivityResult &result)
{
    m_result = result;
    trace(QStringLiteral("Connectivity check completed: %1, time: %2ms, method: %3")
              .arg(result.success ? QStringLiteral("SUCCESS") : QStringLiteral("FAILED"))
              .arg(result.responseTime)
              .arg((int)result.method));
    // Released before the signal, so a receiver can start a new check from its slot without having
    // it torn down afterwards.
    releaseRound();
    if (result.success)
        emit connectivityChecked(m_host, m_port, true, result.responseTime, result.method);
    else
        emit checkFailed(m_host, m_port, result.errorMessage);
}
