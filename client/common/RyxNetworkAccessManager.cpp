/*
 * Sends HTTP requests through the runtime client and reports each outcome as a signal of a reply
 * object. The four public request methods end in request(), which starts the runtime on first use,
 * chooses time limits and hands the client an argument made by makeArgument(). The client's
 * callbacks pass that argument to deliverResponse() or deliverError(), which free it, fill the
 * reply and emit. The argument holds the shared state rather than the reply itself, so a reply may
 * be deleted while its request is still running.
 */
#include "RyxNetworkAccessManager.h"

#include <QCoreApplication>
#include <QDebug>

#include <string.h>

#include "ryx_events.h"

namespace {

std::mutex s_startLock;
bool s_started = false;
int s_starts = 0;
QString s_extendedHost;

void startRuntime()
{
    std::lock_guard<std::mutex> guard(s_startLock);
    if (s_started)
        return;
    // Never set back, not even after the stop at aboutToQuit, so the runtime is not started a
    // second time.
    s_started = true;
    s_starts++;
    ryx_events_init(0, 0);
    ryx_events_start();
    ryx_client_http_set_params(20000, 15000, 1048576);
    ryx_client_http_init();
    if (QCoreApplication *app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] {
            // Waits for a start that is still in progress on another thread.
            std::lock_guard<std::mutex> guard(s_startLock);
            ryx_events_stop_all();
        });
    }
}

QString errorText(int code)
{
    return QString::fromLocal8Bit(strerror(code));
}

} // namespace

RyxNetworkReply::RyxNetworkReply(QObject *parent) : QObject(parent), m_state(std::make_shared<RyxReplyState>())
{
    m_state->reply = this;
}

RyxNetworkReply::~RyxNetworkReply()
{
    // Waits for a callback running on another thread. The lock is recursive because a slot called
    // from that callback may delete the reply on the same thread.
    std::lock_guard<std::recursive_mutex> guard(m_state->lock);
    m_state->alive = false;
    m_state->reply = nullptr;
}

namespace ryx_http_reply {

void *makeArgument(RyxNetworkReply &reply)
{
    return new std::shared_ptr<RyxReplyState>(reply.state());
}

// Frees the argument, so this must be the last use of arg: one request may reach deliverResponse()
// or deliverError() once, not both.
static std::shared_ptr<RyxReplyState> take(void *arg)
{
    auto *holder = static_cast<std::shared_ptr<RyxReplyState> *>(arg);
    std::shared_ptr<RyxReplyState> state = *holder;
    delete holder;
    return state;
}

void deliverResponse(void *arg, const void *body, size_t size, const char *prefix)
{
    // Taken before the check on alive so that the argument is freed for a deleted reply too. The
    // local copy also keeps the mutex in existence until the guard has released it.
    std::shared_ptr<RyxReplyState> state = take(arg);
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    if (!state->alive)
        return;
    RyxNetworkReply *reply = state->reply;
    reply->m_reply = body ? QByteArray((const char *)body, (int)size) : QByteArray();
    qDebug().nospace().noquote() << prefix << "Ryx Client HTTP Request: response received, size=" << size;
    reply->m_error = 0;
    emit reply->finished();
    // A slot may have deleted the reply during the emit; only the state can still be asked.
    if (state->alive)
        reply->deleteLater();
}

void deliverError(void *arg, int code, const char *prefix)
{
    std::shared_ptr<RyxReplyState> state = take(arg);
    std::lock_guard<std::recursive_mutex> guard(state->lock);
    if (!state->alive)
        return;
    RyxNetworkReply *reply = state->reply;
    reply->m_error = code;
    reply->m_errorString = errorText(code);
    qWarning().nospace().noquote() << prefix << "Ryx Client HTTP Request: error code " << code << ": "
                         << reply->m_errorString;
    emit reply->sigError();
    if (state->alive)
        reply->deleteLater();
}

// Leaves the argument in place, even for a deleted reply, since the outcome that follows still
// needs it and frees it.
void deliverProgress(void *arg, size_t received, size_t total, const char *prefix)
{
    auto *holder = static_cast<std::shared_ptr<RyxReplyState> *>(arg);
    std::lock_guard<std::recursive_mutex> guard((*holder)->lock);
    if (!(*holder)->alive)
        return;
    RyxNetworkReply *reply = (*holder)->reply;
    qDebug().nospace().noquote() << prefix << "Ryx Client HTTP Progress update: response received, size=" << received;
    reply->m_received = received;
    reply->m_total = total;
    emit reply->progressUpdate(received);
}

} // namespace ryx_http_reply

RyxNetworkAccessManager::RyxNetworkAccessManager(QObject *parent) : QObject(parent) {}

void RyxNetworkAccessManager::setExtendedTimeoutHost(const QString &host)
{
    s_extendedHost = host;
}

bool RyxNetworkAccessManager::isExtended(const QString &host, const QString &path)
{
    // These are substring matches: with the host "core" set, "core-2" counts as well. The
    // isEmpty() test is needed because contains() is true for an empty string, which would extend
    // every request.
    return path.contains(QStringLiteral("NodeList")) || path.contains(QStringLiteral("enc_init")) ||
           (!s_extendedHost.isEmpty() && host.contains(s_extendedHost));
}

int RyxNetworkAccessManager::runtimeStarts()
{
    std::lock_guard<std::mutex> guard(s_startLock);
    return s_starts;
}

void RyxNetworkAccessManager::responseCallback(void *body, size_t size, void *arg, http_status_code status)
{
    Q_UNUSED(status);
    ryx_http_reply::deliverResponse(arg, body, size, "[RyxNetworkAccessManager]");
}

void RyxNetworkAccessManager::responseCallbackError(int code, void *arg)
{
    ryx_http_reply::deliverError(arg, code, "[RyxNetworkAccessManager]");
}

void RyxNetworkAccessManager::responseProgressCallback(size_t received, size_t total, void *arg)
{
    ryx_http_reply::deliverProgress(arg, received, total, "[RyxNetworkAccessManager]");
}

static void s_pingResponse(void *body, size_t size, void *arg, http_status_code)
{
    ryx_http_reply::deliverResponse(arg, body, size, "[RyxHttpPing] ");
}

static void s_pingError(int code, void *arg)
{
    ryx_http_reply::deliverError(arg, code, "[RyxHttpPing] ");
}

// Sends one request. The reply deletes itself after the outcome, so it must be created with new
// and used for one request only.
void RyxNetworkAccessManager::request(Kind kind, const QString &host, quint16 port, const QString &path,
                                      const QByteArray &body, const QString &headers, RyxNetworkReply &reply)
{
    // Indexed by Kind, so the order must follow the enum.
    static const char *const lines[] = {"Ryx Client HTTP Requested - POST: ", "Ryx Client HTTP Requested - GET: ",
                                        "Ryx Client HTTP Requested - GET (long timeout): ",
                                        "[RyxNetworkAccessManager] Ryx Client HTTP Requested - GET: "};
    qDebug().nospace().noquote() << lines[(int)kind] << path;
    startRuntime();
    ryx_http_timeouts limits = {20000, 15000, 0};
    // GetLong keeps 20000 ms to connect and gets 60000 ms to read; it is tested first, so a host
    // or path with extended limits does not change it. Ping skips both branches and passes no
    // limits at all.
    if (kind == Kind::GetLong) {
        limits.read_ms = 60000;
    } else if (kind != Kind::Ping && isExtended(host, path)) {
        qDebug().noquote() << "[RyxNetworkAccessManager] Using extended timeouts for noCDB operation:" << 30000
                           << "ms connect," << 25000 << "ms read";
        limits = {30000, 25000, 0};
    }
    // Kept in named variables so that the pointers stay valid during the call.
    const QByteArray host8 = host.toLocal8Bit();
    const QByteArray path8 = path.toLocal8Bit();
    const QByteArray headers8 = headers.toLocal8Bit();
    const bool post = kind == Kind::Post;
    ryx_client_http_request_timed(nullptr, host8.constData(), port, post ? "POST" : "GET", "text/plain",
                                  path8.constData(), post ? body.constData() : nullptr,
                                  post ? (size_t)body.size() : 0, nullptr,
                                  kind == Kind::Ping ? s_pingResponse : responseCallback,
                                  kind == Kind::Ping ? s_pingError : responseCallbackError,
                                  ryx_http_reply::makeArgument(reply),
                                  headers8.isEmpty() ? nullptr : headers8.constData(),
                                  kind == Kind::Ping ? nullptr : &limits);
}

void RyxNetworkAccessManager::requestHttp_POST(const QString &host, quint16 port, const QString &path,
                                               const QByteArray &body, const QString &headers,
                                               RyxNetworkReply &reply)
{
    request(Kind::Post, host, port, path, body, headers, reply);
}

void RyxNetworkAccessManager::requestHttp_GET(const QString &host, quint16 port, const QString &path,
                                              const QString &headers, RyxNetworkReply &reply)
{
    request(Kind::Get, host, port, path, QByteArray(), headers, reply);
}

void RyxNetworkAccessManager::requestHttp_GET_long_timeout(const QString &host, quint16 port, const QString &path,
                                                           const QString &headers, RyxNetworkReply &reply)
{
    request(Kind::GetLong, host, port, path, QByteArray(), headers, reply);
}

void RyxNetworkAccessManager::requestHttp_GET_for_ping(const QString &host, quint16 port, const QString &path,
                                                       const QString &headers, RyxNetworkReply &reply)
{
    request(Kind::Ping, host, port, path, QByteArray(), headers, reply);
}
