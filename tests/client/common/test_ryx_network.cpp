// HTTP facade and reachability checks with QSignalSpy against nginx and the misbehaving
// Python server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "RyxConnectivity.h"
#include "RyxNetworkAccessManager.h"
#include "http_test_servers.h"

using namespace ryx_test;

namespace {

// Listening on port 0 lets the system pick a free port. After close() nothing listens on it, so a
// connection to the returned number is refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// The reply's signals come from a reactor worker and may come before a spy's wait()
// begins: poll the count instead.
bool waitForSignal(QSignalSpy &spy, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // qWait() keeps this thread's event loop running between looks at the count, so events queued
    // for this thread are still delivered.
    while (spy.count() == 0 && timer.elapsed() < ms)
        QTest::qWait(20);
    // The count is read once more after the loop, so a signal that came during the last wait
    // before the time ran out still counts.
    return spy.count() > 0;
}

} // namespace

TEST(RyxNetworkAccessManager, OutcomesArriveAsSignalsAndTheRuntimeStartsOnce)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    nginx.publish(QStringLiteral("two.txt"), "ok");
    RyxNetworkAccessManager manager;
    struct Case {
        const char *path;
        bool error;
        int code;
        QByteArray body;
    } cases[] = {
        {"/two.txt", false, 0, "ok"},
        {"/missing", false, 0, QByteArray()}, // a 404 with its body is still finished()
    };
    for (const Case &c : cases) {
        auto *reply = new RyxNetworkReply();
        QByteArray body; // written on the worker before the spies see the signal
        // The direct connection runs the lambda on the emitting worker. It is made before the
        // spies because slots run in the order of their connection: once the spy counts the
        // signal, the body is already copied.
        QObject::connect(reply, &RyxNetworkReply::finished, reply, [reply, &body] { body = reply->m_reply; },
                         Qt::DirectConnection);
        QSignalSpy finished(reply, &RyxNetworkReply::finished);
        QSignalSpy failed(reply, &RyxNetworkReply::sigError);
        manager.requestHttp_GET(QStringLiteral("127.0.0.1"), nginx.port(), QString::fromLatin1(c.path), QString(),
                                *reply);
        ASSERT_TRUE(waitForSignal(finished, 10000)) << c.path;
        EXPECT_EQ(failed.count(), 0);
        // For the missing path the table gives no body, since the text of the error page is the
        // server's own; it is enough that it mentions 404.
        if (!c.body.isEmpty())
            EXPECT_EQ(body, c.body);
        else
            EXPECT_TRUE(body.contains("404")) << body.constData();
    }
    // The counter is static, not one per manager: both requests above were served by a single
    // start of the runtime.
    EXPECT_EQ(RyxNetworkAccessManager::runtimeStarts(), 1);
}

TEST(RyxNetworkAccessManager, FailuresArriveAsSigErrorWithTheCode)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    RyxNetworkAccessManager manager;
    // One error field carries two kinds of code: a positive errno for the refused connection and
    // negative codes for replies that break off.
    struct Case {
        quint16 port;
        const char *path;
        int code;
    } cases[] = {
        {closedPort(), "x", ECONNREFUSED},
        {server.port(), "half_body", -6},
        {server.port(), "close_at_once", -8},
    };
    for (const Case &c : cases) {
        auto *reply = new RyxNetworkReply();
        int code = 0;
        QString text;
        // As with the body above, code and text are copied on the worker before the spy, connected
        // later, can count the signal.
        QObject::connect(reply, &RyxNetworkReply::sigError, reply,
                         [reply, &code, &text] { code = reply->m_error; text = reply->m_errorString; },
                         Qt::DirectConnection);
        QSignalSpy failed(reply, &RyxNetworkReply::sigError);
        manager.requestHttp_GET(QStringLiteral("127.0.0.1"), c.port, QString::fromLatin1(c.path), QString(), *reply);
        ASSERT_TRUE(waitForSignal(failed, 10000)) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_FALSE(text.isEmpty());
    }
}

// Replies without a length that end with the connection, several at once: finished()
// only with every byte.
TEST(RyxNetworkAccessManager, BodiesThatEndWithTheConnectionFinishWhole)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    RyxNetworkAccessManager manager;
    // The expected body is 1 << 20 = 1048576 bytes, compared as a whole, so a reply that is cut
    // short or has its parts out of order is not counted in "whole".
    const QByteArray expected = QByteArray::fromStdString(pattern(1 << 20));
    constexpr int count = 8;
    // The lambdas run on reactor workers and may run at the same time, hence the atomic counters.
    std::atomic<int> done{0}, whole{0};
    for (int i = 0; i < count; i++) {
        auto *reply = new RyxNetworkReply();
        QObject::connect(reply, &RyxNetworkReply::finished, reply, [reply, &done, &whole, &expected] {
            // "whole" is raised before "done". The loop below may stop as soon as done reaches 8,
            // and by then each comparison has to be counted.
            whole += reply->m_reply == expected;
            done++;
        }, Qt::DirectConnection);
        // An error also counts as done, so a failed request ends the wait early and shows as a
        // "whole" below 8 instead of using up the 20 seconds.
        QObject::connect(reply, &RyxNetworkReply::sigError, reply, [&done] { done++; }, Qt::DirectConnection);
        manager.requestHttp_GET(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("mib_until_close"),
                                QString(), *reply);
    }
    QElapsedTimer timer;
    timer.start();
    while (done < count && timer.elapsed() < 20000)
        QTest::qWait(20);
    EXPECT_EQ(done, count);
    EXPECT_EQ(whole, count);
}

TEST(RyxNetworkAccessManager, AReplyDeletedBeforeItsOutcomeIsNeverTouched)
{
    MisbehavingServer server;
    ASSERT_NE(server.port(), 0);
    RyxNetworkAccessManager manager;
    auto *reply = new RyxNetworkReply();
    manager.requestHttp_GET(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("redirect_late_body"),
                            QString(), *reply);
    delete reply; // the outcome comes later, to a reply that is gone (ASan watches)
    // The wait gives the late body time to arrive while the program is still running. There is no
    // value to compare: a write to the deleted reply would show as a sanitizer report or a crash
    // during this time.
    QTest::qWait(800);
    SUCCEED();
}

TEST(RyxNetworkAccessManager, ExtendedLimits)
{
    // Certain paths count as extended whatever the host. "NodeList" is recognised behind another
    // path element, and the comparison respects case: "/enc_init" matches and "/Enc_init" does
    // not.
    EXPECT_TRUE(RyxNetworkAccessManager::isExtended(QStringLiteral("192.0.2.1"), QStringLiteral("/enc_init")));
    EXPECT_TRUE(RyxNetworkAccessManager::isExtended(QStringLiteral("192.0.2.1"), QStringLiteral("/x/NodeList")));
    EXPECT_FALSE(RyxNetworkAccessManager::isExtended(QStringLiteral("192.0.2.1"), QStringLiteral("/Enc_init")));
    // an empty extended host matches nothing
    EXPECT_FALSE(RyxNetworkAccessManager::isExtended(QStringLiteral("192.0.2.1"), QStringLiteral("/a")));
    // A matching host makes the path irrelevant: "/a", refused for the other address just above,
    // is now extended. The host is static, so it is emptied again at the end for the tests that
    // follow.
    RyxNetworkAccessManager::setExtendedTimeoutHost(QStringLiteral("198.51.100.7"));
    EXPECT_TRUE(RyxNetworkAccessManager::isExtended(QStringLiteral("198.51.100.7"), QStringLiteral("/a")));
    RyxNetworkAccessManager::setExtendedTimeoutHost(QString());
}

// The result names the method that settled the check: the TCP connection when the port answers, or
// the socket ping as the last one tried when all of them fail.
TEST(RyxServerConnectivityChecker, MethodsInTheirOrder)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    struct Case {
        const char *host;
        quint16 port;
        bool available;
        RyxConnectionMethod method;
        const char *error;
    } cases[] = {
        {"127.0.0.1", nginx.port(), true, RyxConnectionMethod::TcpConnect, ""},
        // an address literal is no lookup success; the closed port fails every method
        {"127.0.0.1", closedPort(), false, RyxConnectionMethod::SocketPing, "Socket ping connection failed"},
        // a name that does not resolve is never reachable
        {"nonexistent.invalid", 80, false, RyxConnectionMethod::SocketPing, "Socket ping connection failed"},
    };
    for (const Case &c : cases) {
        RyxServerConnectivityChecker checker;
        QSignalSpy ok(&checker, &RyxServerConnectivityChecker::connectivityChecked);
        QSignalSpy failed(&checker, &RyxServerConnectivityChecker::checkFailed);
        checker.checkServerAvailability(QString::fromLatin1(c.host), c.port, 1000);
        QSignalSpy &expected = c.available ? ok : failed;
        ASSERT_TRUE(expected.wait(15000)) << c.host << ":" << c.port;
        // A check must end in exactly one signal. The extra 200 ms leave time for a second one,
        // from either outcome, to be counted.
        QTest::qWait(200);
        EXPECT_EQ(ok.count() + failed.count(), 1);
        EXPECT_EQ(checker.result().method, c.method);
        if (!c.available) {
            // checkFailed carries the error text as its third argument, hence index 2.
            EXPECT_EQ(failed.at(0).at(2).toString(), QString::fromLatin1(c.error));
        }
    }
}

TEST(RyxServerConnectivityChecker, ARestartIgnoresTheEarlierRound)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    RyxServerConnectivityChecker checker;
    QSignalSpy ok(&checker, &RyxServerConnectivityChecker::connectivityChecked);
    QSignalSpy failed(&checker, &RyxServerConnectivityChecker::checkFailed);
    checker.checkServerAvailability(QStringLiteral("127.0.0.1"), closedPort(), 1000);
    // The second check starts on the same object while the first may still be under way, so the
    // outcome of the closed port has to be dropped.
    checker.checkServerAvailability(QStringLiteral("127.0.0.1"), nginx.port(), 1000);
    ASSERT_TRUE(ok.wait(10000));
    // This waits longer than the 1000 ms given to the first check, so a late failure from it would
    // have arrived before the counts are read.
    QTest::qWait(1500);
    EXPECT_EQ(ok.count(), 1);
    EXPECT_EQ(failed.count(), 0);
}

TEST(RyxHttpPing, TimedGetAndCheckerMode)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    RyxHttpPing ping(QStringLiteral("127.0.0.1"), nginx.port());
    // The checker is on unless switched off: this ping sends the timed GET itself, while the
    // second one below leaves the setting alone and reports the checker's error text.
    ping.setUseConnectivityChecker(false);
    QSignalSpy response(&ping, &RyxHttpPing::sigResponse);
    QSignalSpy error(&ping, &RyxHttpPing::sigNetworkError);
    ping.sendRequest(QStringLiteral("127.0.0.1"), nginx.port());
    ASSERT_TRUE(response.wait(10000));
    EXPECT_EQ(error.count(), 0);

    // This call of closedPort() and the one in sendRequest() may yield different numbers. That
    // does not matter, as nothing listens on either.
    RyxHttpPing viaChecker(QStringLiteral("127.0.0.1"), closedPort());
    QSignalSpy checkerError(&viaChecker, &RyxHttpPing::sigNetworkError);
    viaChecker.sendRequest(QStringLiteral("127.0.0.1"), closedPort());
    ASSERT_TRUE(checkerError.wait(15000));
    EXPECT_EQ(checkerError.at(0).at(0).toString(), QStringLiteral("Socket ping connection failed"));
}

// The facade stops the reactor's workers on aboutToQuit; a request made after that gets
// its error at once instead of waiting for workers that no longer run. It stops the
// reactor of this program, so it stands last.
TEST(RyxNetworkAccessManager, ARequestAfterAboutToQuitFailsAtOnce)
{
    NginxServer nginx;
    ASSERT_TRUE(nginx.up());
    nginx.publish(QStringLiteral("late.txt"), "late");
    RyxNetworkAccessManager manager;
    // A request that succeeds first shows that server and workers are running, so the error
    // further down can be put down to the shutdown.
    auto *before = new RyxNetworkReply();
    QSignalSpy finished(before, &RyxNetworkReply::finished);
    manager.requestHttp_GET(QStringLiteral("127.0.0.1"), nginx.port(), QStringLiteral("/late.txt"), QString(),
                            *before);
    ASSERT_TRUE(waitForSignal(finished, 10000));
    // Invoking the signal by name through the meta-object emits it without ending the application.
    // With the direct connection, slots connected directly have run by the time the call returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    auto *after = new RyxNetworkReply();
    int code = 0;
    // Both connections to the second reply are made before the request, because its error is
    // emitted inside the call and a later connection would miss it.
    QObject::connect(after, &RyxNetworkReply::sigError, after, [after, &code] { code = after->m_error; },
                     Qt::DirectConnection);
    QSignalSpy failed(after, &RyxNetworkReply::sigError);
    manager.requestHttp_GET(QStringLiteral("127.0.0.1"), nginx.port(), QStringLiteral("/late.txt"), QString(),
                            *after);
    // The count is read without waiting: a signal that needed the event loop or a worker would
    // leave it at 0 here.
    EXPECT_EQ(failed.count(), 1); // before the call returned
    EXPECT_EQ(code, ESHUTDOWN);
}
