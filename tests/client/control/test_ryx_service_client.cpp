// Control link: connecting, framing, reconnecting every second, starting the service
// unit after a drop, and the owner check of the listening socket.
#include "RyxJsonCmdController.h"
#include "RyxSocketOwner.h"
#include "ServiceCtlOld.h"
#include "log_capture.h"
#include "qt_print.h"
#include "recording_cmd.h"
#include "socket_pair.h"
#include "stand_in_systemctl.h"
#include "temp_dir.h"
#include "user_stage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include <unistd.h>

using ryx_test::LogCapture;
using ryx_test::SocketPair;
using ryx_test::StandInSystemctl;
using ryx_test::waitFor;

namespace {

// The updater's link bound to a controller with a "get states" command, aimed at a
// listening socket of the test on a free port.
struct Link : testing::Test {
    // Lives in the test process, so it runs under the same user as the link and passes the owner
    // check.
    QTcpServer server;
    // The accepted end of the connection, null until connectLink() has run. The server owns it, so
    // it is not deleted here.
    QTcpSocket *serverSide = nullptr;
    RyxJsonCmdController controller;
    RecordingClientCmd states{RyxJsonCmdType::GetStates};
    // Built from a pointer to the controller, so it stands after it and is destroyed before it.
    // The spies below watch the link and therefore follow in turn.
    ServiceCtlOld link{&controller};
    QSignalSpy connected{&link, &RyxServiceClient::ctlConnected};
    QSignalSpy disconnected{&link, &RyxServiceClient::ctlDisconnected};
    QSignalSpy errors{&link, &RyxServiceClient::ctlError};

    void SetUp() override
    {
        controller.addNewHandler(&states);
        // Port 0 lets the system pick a free port, which is then handed to the link before any
        // attempt to connect.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        link.setPort(server.serverPort());
    }
    // Makes the first connection of a test and fills serverSide. It waits for both ends, since the
    // link can report the connection before the server has it ready to hand out. The count of
    // exactly 1 makes it unfit for a second connection.
    void connectLink()
    {
        link.connectToService();
        ASSERT_TRUE(waitFor([&] { return connected.count() == 1 && server.hasPendingConnections(); }));
        serverSide = server.nextPendingConnection();
    }
    // Collects bytes over several reads, because TCP may split a frame. On a timeout it returns
    // what has arrived so far, and bytes beyond the size are kept, so the caller's comparison
    // shows both a short and an overlong answer.
    QByteArray readOnServer(int size)
    {
        QByteArray got;
        waitFor([&] {
            got += serverSide->readAll();
            return got.size() >= size;
        });
        return got;
    }
};

} // namespace

TEST_F(Link, ConnectsToTheChosenPortAndLogs)
{
    LogCapture log;
    connectLink();
    // The exact list also proves that a plain connection neither starts the reconnect timer nor
    // logs anything about it.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] Connecting to localhost:  %1").arg(server.serverPort()),
                                        QStringLiteral("[INF] [] [ServiceCtl] Connected to ctl socket,request for status")}));
    EXPECT_FALSE(link.isReconnecting());
    EXPECT_EQ(errors.count(), 0);
}

// The path is command, controller, sendRyxCmd, link, socket. The controller's text already ends in
// one line feed and the link adds another, so that a blank line closes the frame.
TEST_F(Link, ControllerMessagesAreWrittenWithOneMoreLineFeed)
{
    connectLink();
    states.sendCmd();
    const QByteArray frame = "{\n    \"command\": \"get states\"\n}\n\n";
    EXPECT_EQ(readOnServer(frame.size()), frame);
    // Text beyond ASCII stays UTF-8 on its way through the controller.
    const QJsonObject payload{{QStringLiteral("city"), QStringLiteral("Z\u00fcrich")}};
    // The payload goes under "params". U+00FC takes two bytes, C3 BC, and size() counts bytes, so
    // the wait below covers the whole frame.
    states.sendCmd(&payload);
    const QByteArray withText = "{\n    \"command\": \"get states\",\n    \"params\": {\n        \"city\": \"Z\xc3\xbcrich\"\n    }\n}\n\n";
    EXPECT_EQ(readOnServer(withText.size()), withText);
}

// The "%1 %2" would be changed if the text were used as a pattern for arg(). U+00E9 goes out as C3
// A9, and here too one line feed is added.
TEST_F(Link, SendCmdWritesTextUnchanged)
{
    connectLink();
    link.sendCmd(QStringLiteral("{\"a\": \"%1 %2 \u00e9\"}"));
    const QByteArray expected = "{\"a\": \"%1 %2 \xc3\xa9\"}\n";
    EXPECT_EQ(readOnServer(expected.size()), expected);
}

TEST_F(Link, SendWhileDownIsDroppedWithCriticalLine)
{
    LogCapture log;
    link.sendCmd(QStringLiteral("{}"));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[ERR] [] Can't send command. Socket is not writable")});
    // Nothing was kept for later.
    connectLink();
    // This frame has to be the first thing the server reads. Had the "{}" been queued, it would
    // stand in front and the comparison would fail.
    states.sendCmd();
    const QByteArray frame = "{\n    \"command\": \"get states\"\n}\n\n";
    EXPECT_EQ(readOnServer(frame.size()), frame);
}

TEST_F(Link, IncomingFramesReachTheController)
{
    connectLink();
    // Both frames go out in one write and have line feeds inside, so the link has to split at the
    // blank line rather than at each line feed or each read.
    serverSide->write("{\n    \"command\": \"get states\",\n    \"result\": {\"n\": 1}\n}\n\n"
                      "{\n    \"command\": \"get states\",\n    \"result\": {\"n\": 2}\n}\n\n");
    ASSERT_TRUE(waitFor([&] { return states.results.size() == 2; }));
    EXPECT_EQ(states.results.at(0).value(QStringLiteral("n")).toInt(), 1);
    EXPECT_EQ(states.results.at(1).value(QStringLiteral("n")).toInt(), 2);
}

TEST_F(Link, RefusedConnectionIsRetriedEverySecondUntilTheServiceListens)
{
    // Remembered before closing, since a server that is not listening reports port 0 and the test
    // must listen on the same port again later.
    const quint16 port = server.serverPort();
    server.close();
    LogCapture log;
    link.connectToService();
    ASSERT_TRUE(waitFor([&] { return errors.count() >= 1; }));
    EXPECT_TRUE(link.isReconnecting());
    // The start is logged once, by the first refusal. Later refusals find the timer running, which
    // the count at the end of the test confirms.
    EXPECT_EQ(log.lines(QStringLiteral("INF")), QStringList{QStringLiteral("[INF] [] Start trying to reconnect to service")});
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] [] onCtlSocketError() sockCtl->errorString() ==  \"Connection refused\"")));

    // One more refused attempt from the timer, then the service comes up.
    ASSERT_TRUE(waitFor([&] { return errors.count() >= 2; }, 2500));
    // Looks at the timer from within ctlConnected: it still runs while the signal is delivered and
    // is stopped by the time the wait returns. Receivers of the signal can thus still see that
    // this was a reconnect.
    bool timerRanAtConnect = false;
    QObject::connect(&link, &RyxServiceClient::ctlConnected, [&] { timerRanAtConnect = link.isReconnecting(); });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    QElapsedTimer up;
    up.start();
    ASSERT_TRUE(waitFor([&] { return connected.count() == 1; }, 2500));
    // With a tick each second the next attempt is at most about 1000 ms away; the rest is slack
    // for a busy machine.
    EXPECT_LE(up.elapsed(), 1500);
    EXPECT_TRUE(timerRanAtConnect);
    EXPECT_FALSE(link.isReconnecting());
    EXPECT_TRUE(log.contains(QStringLiteral("[INF] [] Connect timer stopped")));
    EXPECT_EQ(log.lines(QStringLiteral("INF")).count(QStringLiteral("[INF] [] Start trying to reconnect to service")), 1);
}

TEST_F(Link, ConnectionErrorWhileReconnectingKeepsTheTimerPhase)
{
    server.close();
    // Starts the timer by hand, so its phase is known without a failed attempt before it.
    link.startReconnectingToService();
    QElapsedTimer clock;
    clock.start();
    // Lets part of the period pass, so that a restarted timer can be told from one that kept
    // running.
    waitFor([&] { return clock.elapsed() >= 400; });
    link.connectToService(); // refused: ctlError while the timer runs
    ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }));
    EXPECT_TRUE(link.isReconnecting());
    // Not restarted: the next attempt is still due about 1000 ms after the start.
    EXPECT_LE(link.reconnectRemainingMs(), 1000 - int(clock.elapsed()) + 50);
}

// A second start is silent and leaves the timer running, so callers need not ask isReconnecting()
// first.
TEST_F(Link, StartReconnectingWhileRunningChangesNothing)
{
    link.startReconnectingToService();
    LogCapture log;
    link.startReconnectingToService();
    EXPECT_TRUE(link.isReconnecting());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(Link, DropReconnectsAndStartsTheServiceUnit)
{
    // The two numbers are the exit codes of "is-active" and "start". The 3 reports a unit that is
    // not active, so the start follows; it succeeds with 0.
    StandInSystemctl systemctl(3, 0);
    QSignalSpy started(&link, &ServiceCtlOld::started);
    connectLink();
    LogCapture log;
    serverSide->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return disconnected.count() == 1; }));
    ASSERT_TRUE(waitFor([&] { return started.count() == 1; }));
    EXPECT_EQ(systemctl.calls(), QByteArray("is-active TovmirService\nstart TovmirService\n"));
    // The order is fixed: the socket error comes first, then the disconnect, then the reconnect
    // timer, and the unit check last.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] onCtlSocketError() sockCtl->errorString() ==  "
                                                       "\"The remote host closed the connection\""),
                                        QStringLiteral("[INF] [] [ServiceCtl] Disconnected from backend"),
                                        QStringLiteral("[INF] [] Start trying to reconnect to service"),
                                        QStringLiteral("[DBG] [] [ServiceCtl] startService()"),
                                        QStringLiteral("[DBG] [] [ServiceCtl] Start TovmirService")}));
    // The server never stopped listening, so the next tick of the timer is enough to connect
    // again.
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(waitFor([&] { return connected.count() == 2; }, 2500));
    EXPECT_LE(back.elapsed(), 1500);
}

// The result is true only if a start was needed and worked. A unit that is already active gives
// false as well, with no start command and no error line, so false alone does not mean failure.
TEST(ServiceCtlOldStart, StartServiceByUnitState)
{
    const struct {
        int isActive, start;
        bool result;
        const char *calls;
        QStringList lines;
    } rows[] = {
        {0, 0, false, "is-active TovmirService\n", {QStringLiteral("[DBG] [] [ServiceCtl] startService()")}},
        {3, 0, true, "is-active TovmirService\nstart TovmirService\n",
         {QStringLiteral("[DBG] [] [ServiceCtl] startService()"), QStringLiteral("[DBG] [] [ServiceCtl] Start TovmirService")}},
        {3, 5, false, "is-active TovmirService\nstart TovmirService\n",
         {QStringLiteral("[DBG] [] [ServiceCtl] startService()"),
          QStringLiteral("[ERR] [] [ServiceCtl] TovmirService not starting")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.calls);
        StandInSystemctl systemctl(row.isActive, row.start);
        RyxJsonCmdController controller;
        // No port is set and nothing connects: checking the unit does not depend on the socket.
        ServiceCtlOld link(&controller);
        QSignalSpy started(&link, &ServiceCtlOld::started);
        QSignalSpy finished(&link, &ServiceCtlOld::unitCheckFinished);
        LogCapture log;
        link.startService();
        // unitCheckFinished ends each of the three cases, while started comes only with success
        // and has been sent by then.
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.at(0).at(0).toBool(), row.result);
        EXPECT_EQ(started.count(), row.result ? 1 : 0);
        EXPECT_EQ(systemctl.calls(), QByteArray(row.calls));
        EXPECT_EQ(log.lines(), row.lines);
    }
}

TEST(ServiceCtlOldStart, WithoutSystemctlTheCheckEndsAtOnce)
{
    ryx_test::TempDir empty;
    const QByteArray savedPath = qgetenv("PATH");
    // With an empty directory as the whole PATH, no systemctl can be found. The failure then looks
    // like a failed start: false and the same error line.
    qputenv("PATH", QFile::encodeName(empty.path()));
    RyxJsonCmdController controller;
    ServiceCtlOld link(&controller);
    QSignalSpy finished(&link, &ServiceCtlOld::unitCheckFinished);
    LogCapture log;
    link.startService();
    const bool ended = waitFor([&] { return finished.count() == 1; }, 3000);
    // Restored before the first assertion, which could leave the test and hand the changed PATH to
    // later ones.
    qputenv("PATH", savedPath);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(link.isCheckingUnit());
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] [ServiceCtl] startService()"),
                                        QStringLiteral("[ERR] [] [ServiceCtl] TovmirService not starting")}));
}

TEST(ServiceCtlOldStart, LinkDestroyedDuringACheckEndsItQuietly)
{
    StandInSystemctl systemctl(3, 0, 25);
    RyxJsonCmdController controller;
    auto link = std::make_unique<ServiceCtlOld>(&controller);
    link->startService();
    ASSERT_TRUE(waitFor([&] { return !systemctl.calls().isEmpty(); }));
    // Begun after startService(), so its debug line does not count and the list shows what the
    // destructor logs.
    LogCapture log;
    link.reset();
    EXPECT_TRUE(log.lines().isEmpty());
}

// A "systemctl start" stuck at a prompt must neither freeze the event loop nor run
// past its limit.
TEST(ServiceCtlOldStart, SlowStartRunsInTheBackgroundWithinItsLimit)
{
    // The third argument slows down the start, so that only the link's own limit can end it in
    // time.
    StandInSystemctl systemctl(3, 0, 25);
    RyxJsonCmdController controller;
    ServiceCtlOld link(&controller);
    // Set before the check begins, so the commands run under the short limit of 700 ms.
    link.setUnitCommandTimeout(700);
    QSignalSpy finished(&link, &ServiceCtlOld::unitCheckFinished);
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    link.startService();
    EXPECT_LT(clock.elapsed(), 500); // returned before the command ended
    EXPECT_TRUE(link.isCheckingUnit());
    // Ignored without a trace: the expectations below allow one startService() line and one pair
    // of commands.
    link.startService(); // a check already runs: not a second one
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ticks++; });
    // At 50 ms up to about 14 ticks fit into the 700 ms. Asking for five leaves room for a loaded
    // machine, while a blocked event loop would give next to none.
    tick.start(50);
    ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 5000));
    // The lower bound shows that the limit was waited for, the upper one that the command was not
    // left to finish by itself.
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_GE(ticks, 5); // the event loop ran meanwhile
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(link.isCheckingUnit());
    EXPECT_EQ(systemctl.calls(), QByteArray("is-active TovmirService\nstart TovmirService\n"));
    // A timeout logs two lines, first the command that overran with the limit in seconds, 700 ms
    // as 0.7, and then the failed start.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] [ServiceCtl] startService()"),
                                        QStringLiteral("[ERR] [] [ServiceCtl] \"systemctl start TovmirService\" did not "
                                                       "finish within 0.7 s"),
                                        QStringLiteral("[ERR] [] [ServiceCtl] TovmirService not starting")}));
}

TEST_F(Link, AfterStopManagingADropNeitherReconnectsNorStartsTheUnit)
{
    StandInSystemctl systemctl(3, 0, 25);
    link.setUnitCommandTimeout(700); // its limit would end it while the test waits below
    connectLink();
    link.startService(); // a slow check is still running when the link lets go
    ASSERT_TRUE(waitFor([&] { return link.isCheckingUnit() && !systemctl.calls().isEmpty(); }));
    // The spies and the log begin once the check is under way, so they hold only what follows the
    // stop.
    QSignalSpy checked(&link, &ServiceCtlOld::unitCheckFinished);
    QSignalSpy started(&link, &ServiceCtlOld::started);
    LogCapture log;
    // Ends the running check at once and without unitCheckFinished, so nobody should wait for that
    // signal after a stop. The socket is left alone because it is connected.
    link.stopManagingService();
    EXPECT_FALSE(link.isCheckingUnit());
    // The open link stays open and carries frames both ways.
    EXPECT_EQ(link.socket()->state(), QAbstractSocket::ConnectedState);
    states.sendCmd();
    const QByteArray frame = "{\n    \"command\": \"get states\"\n}\n\n";
    EXPECT_EQ(readOnServer(frame.size()), frame);
    serverSide->write("{\n    \"command\": \"get states\",\n    \"result\": {\"n\": 1}\n}\n\n");
    ASSERT_TRUE(waitFor([&] { return states.results.size() == 1; }));
    serverSide->disconnectFromHost();
    ASSERT_TRUE(waitFor([&] { return disconnected.count() == 1; }));
    // Longer than the one-second reconnect period and also than the 700 ms limit, so both a
    // leftover timer and a leftover command would have shown themselves.
    QTest::qWait(1500); // a reconnect attempt would be due by now
    EXPECT_FALSE(link.isReconnecting());
    EXPECT_EQ(connected.count(), 1);
    EXPECT_FALSE(server.hasPendingConnections());
    // The stop is lasting: a later startService() begins no check.
    link.startService();
    EXPECT_FALSE(link.isCheckingUnit());
    EXPECT_EQ(checked.count(), 0);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(log.lines(QStringLiteral("INF")), (QStringList{QStringLiteral("[INF] [] [ServiceCtl] No more reconnecting or starting of the service unit"),
                                                             QStringLiteral("[INF] [] [ServiceCtl] Disconnected from backend")}));
    // The start that was cut off is not reported as a timeout or as a failed start.
    EXPECT_TRUE(log.lines(QStringLiteral("ERR")).isEmpty());
}

TEST_F(Link, StopWhileReconnectingEndsTheTimerForGood)
{
    const quint16 port = server.serverPort();
    server.close();
    link.connectToService();
    ASSERT_TRUE(waitFor([&] { return errors.count() == 1; }));
    ASSERT_TRUE(link.isReconnecting());
    // Stops the timer that the refused attempt has started, and keeps later errors from starting
    // it again.
    link.stopManagingService();
    EXPECT_FALSE(link.isReconnecting());
    // An attempt the owner still makes fails once and is not retried.
    link.connectToService();
    ASSERT_TRUE(waitFor([&] { return errors.count() == 2; }));
    EXPECT_FALSE(link.isReconnecting());
    // The service is reachable again on the old port, so any attempt still to come would succeed
    // and be counted.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    QTest::qWait(1300); // past the next tick of a timer left running
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST_F(Link, StopDuringAnAttemptAbortsItWithoutSignals)
{
    // Nothing runs the event loop between these two calls, so the stop meets an attempt that has
    // not been reported as connected.
    link.connectToService();
    link.stopManagingService();
    // Unlike an open connection, an unfinished attempt is dropped, and the socket is down before
    // the call returns.
    EXPECT_EQ(link.socket()->state(), QAbstractSocket::UnconnectedState);
    // Gives queued signals time to arrive before the counts are taken as zero.
    QTest::qWait(300);
    EXPECT_EQ(connected.count(), 0);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(disconnected.count(), 0);
    EXPECT_FALSE(link.isReconnecting());
}

TEST(ServiceClientInit, InitRunsThePlatformPartAndAnnounces)
{
    RyxJsonCmdController controller;
    ServiceCtlOld link(&controller);
    QSignalSpy initialized(&link, &RyxServiceClient::serviceInitialized);
    LogCapture log;
    link.init();
    // Checked without waiting, so the signal has to be sent before init() returns.
    EXPECT_EQ(initialized.count(), 1);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] [RyxServiceClient::init]"),
                                        QStringLiteral("[INF] [] RyxServiceNativeAbstract :: init()")}));
}

TEST(SocketOwner, UidOfTheAcceptingSideIsReadFromBothTables)
{
    // Rows as the kernel prints them on a little-endian machine.
    const QByteArray tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:567F 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 11 1 0 100 0 0 10 0\n"
        "   1: 0100007F:D431 0100007F:567F 01 00000000:00000000 00:00000000 00000000     0        0 12 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:567F 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1001        0 13 1 0 20 4 30 10 -1\n";
    const QByteArray tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0000000000000000FFFF00000100007F:567F 0000000000000000FFFF00000100007F:D432 01 00000000:00000000 00:00000000 00000000  1002        0 14 1 0 20 4 30 10 -1\n";
    const QHostAddress lo(QHostAddress::LocalHost);
    // Row 0 has the same local end and uid 1000, but it is the listening socket without a remote
    // end. The accepted connection in row 2 decides, hence 1001.
    EXPECT_EQ(RyxSocketOwner::uidInTable(tcp, lo, 22143, lo, 0xD431), 1001);
    // With the ends swapped, row 1 is found, the client's side. Its uid 0 is a real answer, which
    // is why "not found" is -1.
    EXPECT_EQ(RyxSocketOwner::uidInTable(tcp, lo, 0xD431, lo, 22143), 0);
    EXPECT_EQ(RyxSocketOwner::uidInTable(tcp, lo, 22143, lo, 0xD432), -1);
    EXPECT_EQ(RyxSocketOwner::uidInTable(tcp6, lo, 22143, lo, 0xD432), 1002);
    EXPECT_EQ(RyxSocketOwner::uidInTable(QByteArray(), lo, 22143, lo, 0xD432), -1);
}

TEST(SocketOwner, OwnListeningSocketBelongsToThisUser)
{
    SocketPair pair;
    ASSERT_TRUE(pair.ok());
    // The accepting end is named first and the client's own end second, so the row of the
    // accepting side is looked up. Both ends belong to this process, so the uid must be its own.
    EXPECT_EQ(RyxSocketOwner::peerUid(pair.client.peerAddress(), pair.client.peerPort(), pair.client.localAddress(),
                                      pair.client.localPort()),
              static_cast<long long>(::getuid()));
}

// A service listening on all addresses takes 127.0.0.1 on an IPv6 socket, listed in
// /proc/net/tcp6 with mapped addresses.
TEST_F(Link, ListenerOnAllAddressesIsTaken)
{
    // The fixture already listens on localhost, so that socket is closed first. The new one gets
    // another port, which the link has to be told.
    server.close();
    ASSERT_TRUE(server.listen(QHostAddress::Any, 0));
    link.setPort(server.serverPort());
    LogCapture log;
    connectLink();
    // A refusal by the owner check would be logged as an error, so none may appear.
    EXPECT_TRUE(log.lines(QStringLiteral("ERR")).isEmpty());
}

namespace {

// A listener on a free port of 127.0.0.1 that runs as the given user and accepts and
// keeps every connection; its port, or 0 when it did not start.
quint16 startListenerAs(QProcess &listener, const QString &setpriv, uid_t uid)
{
    const QString id = QString::number(uid);
    // Any user can enter the root directory, which need not hold for the directory the test runs
    // in.
    listener.setWorkingDirectory(QStringLiteral("/"));
    // Both ids are switched and extra groups dropped before Python starts. The script prints its
    // port only after listen(), flushed, so a port that can be read can be connected to. It keeps
    // each accepted socket in a list, as Python would otherwise close it and the link would see a
    // drop.
    listener.start(setpriv, {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id, QStringLiteral("--clear-groups"),
                             QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                             QStringLiteral("import socket\n"
                                            "s = socket.socket()\n"
                                            "s.bind(('127.0.0.1', 0))\n"
                                            "s.listen()\n"
                                            "print(s.getsockname()[1], flush=True)\n"
                                            "kept = []\n"
                                            "while True:\n"
                                            "    kept.append(s.accept()[0])\n")});
    // On failure the script's error output goes into the test report, and the 0 lets the caller
    // stop.
    if (!listener.waitForReadyRead(10000)) {
        ADD_FAILURE() << listener.readAllStandardError().constData();
        return 0;
    }
    // Text that is not a port number also gives 0. The caller owns the process and has to kill it,
    // as the script loops forever.
    return listener.readLine().trimmed().toUShort();
}

// The usual uid of "nobody" on Linux. The setpriv arguments in the last test spell it out as text
// and have to stay equal to it.
constexpr uid_t s_nobody = 65534;

} // namespace

TEST(SocketOwner, ListenerOfAnotherUserIsRefusedAndRetried)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // Only root can start a process under another uid, so without it the test is skipped rather
    // than failed.
    if (::getuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to listen as another user";
    QProcess listener;
    const quint16 port = startListenerAs(listener, setpriv, s_nobody);
    ASSERT_NE(port, 0);

    RyxJsonCmdController controller;
    ServiceCtlOld link(&controller);
    link.setPort(port);
    QSignalSpy connected(&link, &RyxServiceClient::ctlConnected);
    QSignalSpy disconnected(&link, &RyxServiceClient::ctlDisconnected);
    LogCapture log;
    link.connectToService();
    const QString refusal = QStringLiteral("[ERR] [] Control port %1 is held by a process of another user").arg(port);
    // The TCP connection itself succeeds; the refusal follows from the owner of the accepting
    // socket. It is handled like a failed attempt, with the timer running.
    ASSERT_TRUE(waitFor([&] { return log.contains(refusal); }));
    EXPECT_TRUE(link.isReconnecting());
    EXPECT_NE(link.socket()->state(), QAbstractSocket::ConnectedState);
    // The timer tries again a second later and is refused again.
    ASSERT_TRUE(waitFor([&] { return log.lines().count(refusal) == 2; }, 2500));
    // The owner is checked before ctlConnected is sent, so users of the link never learn of a
    // refused connection, nor of its end.
    EXPECT_EQ(connected.count(), 0);
    EXPECT_EQ(disconnected.count(), 0);
    listener.kill();
    listener.waitForFinished();
}

// The link as an ordinary user (nobody): the service's root listener and one of its own
// user are taken, one of any other user is refused.
TEST(SocketOwner, LinkOfAnOrdinaryUserTakesRootAndItsOwnListenersOnly)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the link as nobody";
    ryx_test::TempDir stage;
    // The probe is put into the stage directory, where nobody can run it; an empty path means that
    // this did not work.
    const QString probe = ryx_test::stageProgramForUser(QStringLiteral(RYX_CONTROL_LINK_PROBE), stage.path());
    ASSERT_FALSE(probe.isEmpty());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // They may name files in the checkout, out of nobody's reach.
    for (const char *name : {"LSAN_OPTIONS", "LOCPATH", "RYX_TEST_LOCALE"})
        env.remove(QString::fromLatin1(name));

    const struct {
        // The link runs as 65534 in each row. Uid 0 and 65534 are accepted, 4242 is neither and is
        // refused.
        const char *name;
        uid_t listenerUid; // root: the test's own listener
        const char *verdict;
    } rows[] = {
        {"root", 0, "accepted"},
        {"the link's own user", s_nobody, "accepted"},
        {"another ordinary user", 4242, "refused"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTcpServer server;
        QProcess listener;
        quint16 port = 0;
        // The test runs as root here, so a server in this process is already the root listener and
        // no helper is needed.
        if (row.listenerUid == 0) {
            ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
            port = server.serverPort();
        } else {
            port = startListenerAs(listener, setpriv, row.listenerUid);
        }
        ASSERT_NE(port, 0);

        QProcess run;
        run.setProcessEnvironment(env);
        run.setWorkingDirectory(stage.path());
        // The "--" ends setpriv's own options, so the probe and its port argument are passed on as
        // they are.
        run.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                            QStringLiteral("--"), probe, QString::number(port)});
        ASSERT_TRUE(run.waitForStarted(10000));
        // Waits with the event loop running, so the server of the root row can accept the
        // connection meanwhile; waitForFinished() would block it.
        ASSERT_TRUE(waitFor([&] { return run.state() == QProcess::NotRunning; }, 20000));
        const QByteArray errors = run.readAllStandardError();
        EXPECT_EQ(run.exitCode(), 0) << errors.constData();
        EXPECT_EQ(run.readAllStandardOutput(), QByteArray(row.verdict) + '\n') << errors.constData();
        const QByteArray refusal = "Control port " + QByteArray::number(port) + " is held by a process of another user";
        // Holds in both directions: the refusal must be logged in the refused row and must be
        // absent in the accepted ones.
        EXPECT_EQ(errors.contains(refusal), qstrcmp(row.verdict, "refused") == 0) << errors.constData();
        // In the root row this process was never started, so there is nothing to end.
        if (listener.state() != QProcess::NotRunning) {
            listener.kill();
            listener.waitForFinished();
        }
    }
}
