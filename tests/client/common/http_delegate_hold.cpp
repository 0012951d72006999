// Holds back the deletion of Qt's HTTP thread delegates, the way a slow or loaded HTTP
// thread does, so that tests meet Qt's redirect race every time.
//
// When a request is done, Qt's HTTP thread deletes its delegate with a queued
// deleteLater. While the hold is on, that deleteLater is kept here and posted only once
// another delegate has started its request: by then the user thread has sent its next
// request, and a delegate still alive sees that start signal too.
//
// The test program defines the two Qt functions below itself; Qt Network's calls of them
// bind to the program's definitions, which pass everything on to Qt Core's. No
// LD_PRELOAD is needed, so the same works under ASan and under the emulator.
#include "http_delegate_hold.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

namespace {

using InvokeFn = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
                          QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
using ConnectFn = QMetaObject::Connection (*)(const QObject *, const char *, const QObject *, const char *,
                                              Qt::ConnectionType);

std::atomic<bool> s_hold{false};
std::atomic<int> s_heldCount{0};
std::mutex s_mutex;
// Delegates whose deleteLater waits here. A delegate asked to start again can finish and
// be held a second time; the pointer tells when it is gone (delegates die on the HTTP
// thread, where the held deletions are posted too).
std::vector<QPointer<QObject>> s_held;

template <typename Fn>
Fn nextDefinition(const char *symbol)
{
    void *fn = dlsym(RTLD_NEXT, symbol);
    if (!fn)
        std::abort();
    return reinterpret_cast<Fn>(fn);
}

InvokeFn qtInvokeMethod()
{
    static const InvokeFn fn = nextDefinition<InvokeFn>(
        "_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22QGenericReturnArgument"
        "16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    return fn;
}

ConnectFn qtConnect()
{
    static const ConnectFn fn = nextDefinition<ConnectFn>("_ZN7QObject7connectEPKS_PKcS1_S3_N2Qt14ConnectionTypeE");
    return fn;
}

bool isClass(const QObject *object, const char *name)
{
    return object && std::strcmp(object->metaObject()->className(), name) == 0;
}

void postDeleteLater(QObject *object)
{
    qtInvokeMethod()(object, "deleteLater", Qt::QueuedConnection, QGenericReturnArgument(), QGenericArgument(),
                     QGenericArgument(), QGenericArgument(), QGenericArgument(), QGenericArgument(),
                     QGenericArgument(), QGenericArgument(), QGenericArgument(), QGenericArgument(),
                     QGenericArgument());
}

// Posts the held deletions, except that of `keep` (the delegate starting now).
void release(const QObject *keep)
{
    std::vector<QPointer<QObject>> due;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        for (auto it = s_held.begin(); it != s_held.end();) {
            if (*it == keep) {
                ++it;
                continue;
            }
            due.push_back(*it);
            it = s_held.erase(it);
        }
    }
    for (const QPointer<QObject> &object : due) {
        if (object)
            postDeleteLater(object.data());
    }
}

std::atomic<const char *> s_waitPrefix{nullptr};
std::atomic<int> s_waitedCount{0};

} // namespace

// Qt Network writes its requests with write(2); so does everything else here, passed on.
extern "C" ssize_t write(int fd, const void *buf, size_t count)
{
    using WriteFn = ssize_t (*)(int, const void *, size_t);
    static const WriteFn fn = nextDefinition<WriteFn>("write");
    const ssize_t written = fn(fd, buf, count);
    const char *prefix = s_waitPrefix.load();
    if (prefix && written > 0 && count >= std::strlen(prefix) && std::memcmp(buf, prefix, std::strlen(prefix)) == 0) {
        pollfd closed{fd, POLLRDHUP, 0};
        ::poll(&closed, 1, 10000);
        s_waitedCount++;
    }
    return written;
}

bool QMetaObject::invokeMethod(QObject *obj, const char *member, Qt::ConnectionType type, QGenericReturnArgument ret,
                               QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
                               QGenericArgument val3, QGenericArgument val4, QGenericArgument val5,
                               QGenericArgument val6, QGenericArgument val7, QGenericArgument val8,
                               QGenericArgument val9)
{
    if (s_hold.load() && type == Qt::QueuedConnection && member && std::strcmp(member, "deleteLater") == 0
        && isClass(obj, "QHttpThreadDelegate")) {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_held.push_back(obj);
        s_heldCount++;
        return true;
    }
    return qtInvokeMethod()(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
}

QMetaObject::Connection QObject::connect(const QObject *sender, const char *signal, const QObject *receiver,
                                         const char *method, Qt::ConnectionType type)
{
    QMetaObject::Connection connection = qtConnect()(sender, signal, receiver, method, type);
    // A delegate starting its request connects to its network reply's finished().
    if (signal && std::strcmp(signal, "2finished()") == 0 && isClass(sender, "QHttpNetworkReply")
        && isClass(receiver, "QHttpThreadDelegate"))
        release(receiver);
    return connection;
}

namespace download_test {

HttpDelegateHold::HttpDelegateHold()
{
    s_heldCount.store(0);
    s_hold.store(true);
}

HttpDelegateHold::~HttpDelegateHold()
{
    s_hold.store(false);
    release(nullptr);
}

int HttpDelegateHold::held() const
{
    return s_heldCount.load();
}

HttpAnswerWait::HttpAnswerWait(const char *prefix)
{
    s_waitedCount.store(0);
    s_waitPrefix.store(prefix);
}

HttpAnswerWait::~HttpAnswerWait()
{
    s_waitPrefix.store(nullptr);
}

int HttpAnswerWait::waited() const
{
    return s_waitedCount.load();
}

} // namespace download_test
