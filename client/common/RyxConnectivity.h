/*
 * Gives a choice of two ways to time a server: RyxHttpPing sends one timed GET itself or hands the
 * work to RyxServerConnectivityChecker, which goes through several methods in turn. The two
 * classes refer to each other, since the checker keeps a RyxHttpPing for its own HTTP step.
 * Results come back through signals.
 */
#pragma once

#include <QElapsedTimer>
#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include "RyxNetworkAccessManager.h"

// Owner of one RyxNetworkAccessManager for plain requests.
class RyxConnectClient : public QObject
{
    Q_OBJECT
public:
    explicit RyxConnectClient(QObject *parent = nullptr);

    void request_GET(const QString &host, quint16 port, const QString &urlPath, RyxNetworkReply &reply,
                     const QString &headers = QString(), bool flag = false);
    void request_GET_for_ping(const QString &host, quint16 port, const QString &urlPath, RyxNetworkReply &reply,
                              const QString &headers = QString(), bool flag = false);
    void request_POST(const QString &host, quint16 port, const QString &urlPath, const QByteArray &body,
                      RyxNetworkReply &reply, const QString &headers = QString(), bool flag = false);

private:
    RyxNetworkAccessManager *m_manager;
};

enum class RyxConnectionMethod { TcpConnect = 0, DnsResolution = 1, HttpPing = 2, SocketPing = 3 };
// Lets a QVariant hold the enum; under Qt 5 a queued connection that carries it also needs
// qRegisterMetaType() at run time.
Q_DECLARE_METATYPE(RyxConnectionMethod)

struct RyxConnectivityResult {
    bool success = false;
    // Starts at -1, which no measured time can equal, so 0 remains a valid answer from a very near
    // server.
    int responseTime = -1;
    // The default is also a real method, so by itself it does not show that a TCP connect was
    // tried.
    RyxConnectionMethod method = RyxConnectionMethod::TcpConnect;
    QString errorMessage;
};

class RyxServerConnectivityChecker;

// Measures one server: a timed HTTP GET, or a RyxServerConnectivityChecker (the default).
class RyxHttpPing : public QObject
{
    Q_OBJECT
public:
    RyxHttpPing(const QString &host, quint16 port, QObject *parent = nullptr);
    ~RyxHttpPing() override;

    void sendRequest(const QString &host, quint16 port);
    // The setting starts as true, so a ping that is to send the GET itself needs false here before
    // sendRequest().
    void setUseConnectivityChecker(bool on) { m_useConnectivityChecker = on; }

signals:
    void sigResponse(qlonglong requestTime);
    void sigNetworkError(const QString &message);

public slots:
    // Takes the same arguments as the checker's connectivityChecked(), so the signal can be
    // connected to it directly.
    void onConnectivityChecked(const QString &host, ushort port, bool available, int responseTime,
                               RyxConnectionMethod method);
    void onConnectivityCheckFailed(const QString &host, ushort port, const QString &errorMessage);

private:
    QString m_host;
    quint16 m_port;
    QPointer<RyxServerConnectivityChecker> m_checker;
    bool m_useConnectivityChecker = true;
};

// Tries a TCP connect, a name lookup, an HTTP ping and a second TCP connect, each within
// its own limit, and reports the first that shows the server answering.
class RyxServerConnectivityChecker : public QObject
{
    Q_OBJECT
public:
    explicit RyxServerConnectivityChecker(QObject *parent = nullptr);
    ~RyxServerConnectivityChecker() override;

    void checkServerAvailability(const QString &host, quint16 port, int timeoutMs);
    void setDebug(bool on) { m_debug = on; }
    RyxConnectivityResult result() const { return m_result; }

signals:
    void connectivityChecked(const QString &host, ushort port, bool available, int responseTime,
                             RyxConnectionMethod method);
    void checkFailed(const QString &host, ushort port, const QString &errorMessage);

private:
    void trace(const QString &text) const;
    void startTcp(bool second);
    void startDns();
    void startHttpPing();
    void nextMethod();
    void completeCheck(const RyxConnectivityResult &result);
    void releaseRound();
    // Needs m_elapsed started first, as the elapsed time of an unstarted QElapsedTimer is
    // undefined. The cast holds up to 2147483647 ms, about 24 days.
    int elapsedMs() const { return (int)m_elapsed.elapsed(); }

    QString m_host;
    quint16 m_port = 0;
    int m_timeoutMs = 2000;
    bool m_debug = false;
    int m_currentMethod = 0;
    QElapsedTimer m_elapsed;
    RyxConnectivityResult m_result;
    // A QPointer does not own its object and turns null once that is destroyed, so test it before
    // use.
    QPointer<QTcpSocket> m_tcpSocket;
    QPointer<QTimer> m_tcpTimer;
    // QHostInfo identifies a lookup by a number, not an object, so there is no pointer to keep as
    // for the sockets.
    int m_dnsLookupId = -1;
    QPointer<QTimer> m_dnsTimer;
    QPointer<RyxHttpPing> m_httpPing;
    QPointer<QTimer> m_httpTimer;
    QPointer<QTcpSocket> m_pingSocket;
    QPointer<QTimer> m_pingTimer;
    quint64 m_round = 0; // signals of an earlier round or method are ignored
};
