#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

#include "ryx_client_http.h"

class RyxNetworkReply;

// Shared between a reply and the client's callbacks: the callbacks reach the reply only
// while it is alive, under the lock (a reply deleted meanwhile is never touched).
struct RyxReplyState {
    std::recursive_mutex lock;
    RyxNetworkReply *reply = nullptr;
    bool alive = true;
};

// One HTTP outcome: finished() with the body (whatever the status), or sigError() with the
// client's error code. Deletes itself after either.
class RyxNetworkReply : public QObject
{
    Q_OBJECT
public:
    explicit RyxNetworkReply(QObject *parent = nullptr);
    ~RyxNetworkReply() override;

    QByteArray getReplyData() const { return m_reply; }
    int error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    std::shared_ptr<RyxReplyState> state() const { return m_state; }

    QByteArray m_reply;
    int m_error = 0;
    QString m_errorString;
    size_t m_received = 0;
    size_t m_total = 0;

signals:
    void finished();
    void sigError();
    void progressUpdate(size_t bytes);

private:
    std::shared_ptr<RyxReplyState> m_state;
};

// Qt side of the runtime HTTP client: starts the reactor once per process (stopped on
// aboutToQuit, after which a request gets sigError() with ESHUTDOWN at once), chooses the
// limits of each request and turns its outcome into signals.
class RyxNetworkAccessManager : public QObject
{
    Q_OBJECT
public:
    explicit RyxNetworkAccessManager(QObject *parent = nullptr);

    void requestHttp_POST(const QString &host, quint16 port, const QString &path, const QByteArray &body,
                          const QString &headers, RyxNetworkReply &reply);
    void requestHttp_GET(const QString &host, quint16 port, const QString &path, const QString &headers,
                         RyxNetworkReply &reply);
    void requestHttp_GET_long_timeout(const QString &host, quint16 port, const QString &path,
                                      const QString &headers, RyxNetworkReply &reply);
    void requestHttp_GET_for_ping(const QString &host, quint16 port, const QString &path, const QString &headers,
                                  RyxNetworkReply &reply);

    static void responseCallback(void *body, size_t size, void *arg, http_status_code status);
    static void responseCallbackError(int code, void *arg);
    static void responseProgressCallback(size_t received, size_t total, void *arg);

    // Host for which every request uses the extended limits; empty (the default) matches nothing.
    static void setExtendedTimeoutHost(const QString &host);
    static bool isExtended(const QString &host, const QString &path);
    // How often this process started the runtime reactor (0 or 1).
    static int runtimeStarts();

signals:
    void finished();

private:
    enum class Kind { Post, Get, GetLong, Ping };
    void request(Kind kind, const QString &host, quint16 port, const QString &path, const QByteArray &body,
                 const QString &headers, RyxNetworkReply &reply);
};

namespace ryx_http_reply {
// The client's callbacks for one reply, with the log prefix of the caller.
void deliverResponse(void *arg, const void *body, size_t size, const char *prefix);
void deliverError(void *arg, int code, const char *prefix);
void deliverProgress(void *arg, size_t received, size_t total, const char *prefix);
// The argument handed to the client for a reply: released by the one outcome.
void *makeArgument(RyxNetworkReply &reply);
} // namespace ryx_http_reply
