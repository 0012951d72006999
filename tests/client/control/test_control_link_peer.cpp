// The control link against the service peer program: connect, request, split reply,
// drop, reconnect by itself with the service unit started through systemctl.
#include "RyxCmdConnect.h"
#include "RyxCmdStates.h"
#include "RyxJsonCmdController.h"
#include "ServiceCtlOld.h"
#include "log_capture.h"
#include "qt_print.h"
#include "recording_cmd.h"
#include "service_peer_process.h"
#include "socket_pair.h"
#include "stand_in_systemctl.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::ServicePeerProcess;
using ryx_test::StandInSystemctl;
using ryx_test::TempDir;
using ryx_test::waitFor;

namespace {

// The updater's link and a controller with one "get states" command, aimed at a peer
// program started with the given scenario.
struct LinkToPeer : testing::Test {
    TempDir dir;
    ServicePeerProcess peer;
    RyxJsonCmdController controller;
    RecordingClientCmd states{RyxJsonCmdType::GetStates};
    // Built with the address of controller, so it must be declared after it. Members are destroyed
    // in reverse order, so the spies go first, then the link, then the command and the controller.
    ServiceCtlOld link{&controller};
    QSignalSpy connected{&link, &RyxServiceClient::ctlConnected};
    QSignalSpy disconnected{&link, &RyxServiceClient::ctlDisconnected};

    // Registers the command before the test body runs, so it is in place before any connection can
    // deliver a reply.
    void SetUp() override { controller.addNewHandler(&states); }
    // The port is known only once the peer has started, so it is handed to the link last.
    // ASSERT_TRUE returns from this helper alone: if the peer fails to start, setPort is skipped
    // and the calling test body still goes on.
    void startPeer(const QByteArray &scenario)
    {
        const QString path = dir.write(QStringLiteral("scenario.json"), scenario);
        ASSERT_TRUE(peer.start({QStringLiteral("--scenario"), path, QStringLiteral("--log"), dir.filePath(QStringLiteral("peer.log"))}));
        link.setPort(peer.port());
    }
};

} // namespace

TEST_F(LinkToPeer, SplitReplyDropAndReconnectWithServiceStart)
{
    StandInSystemctl systemctl(3, 0);
    QSignalSpy started(&link, &ServiceCtlOld::started);
    // The first rule is used up after one request, so the second "get states" falls through to the
    // rule that answers 2. The cuts at 17 and 18 leave a piece of a single byte, and the reply
    // must still arrive as one result.
    startPeer(R"({"rules": [
        {"command": "get states", "times": 1,
         "reply": [{"result": {"n": 1}, "split_at": [3, 17, 18, 41], "drop": true}]},
        {"command": "get states", "reply": [{"result": {"n": 2}}]}]})");

    link.connectToService();
    ASSERT_TRUE(waitFor([&] { return connected.count() == 1; }));
    states.sendCmd();
    // Both conditions share one wait, so the test does not depend on whether the result or the
    // disconnect is noticed first.
    ASSERT_TRUE(waitFor([&] { return states.results.size() == 1 && disconnected.count() == 1; }));
    EXPECT_EQ(states.results.at(0).value(QLatin1String("n")).toInt(), 1);
    ASSERT_TRUE(waitFor([&] { return started.count() == 1; }));
    // The exact comparison proves one check followed by one start, with no repeated calls.
    EXPECT_EQ(systemctl.calls(), QByteArray("is-active TovmirService\nstart TovmirService\n"));

    // Timing begins once the unit start has been seen. The wait allows 3000 ms although the limit
    // is 1500, so a reconnect after 1800 ms fails with its measured time instead of a bare
    // timeout.
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(waitFor([&] { return connected.count() == 2; }, 3000));
    EXPECT_LE(back.elapsed(), 1500);
    states.sendCmd();
    ASSERT_TRUE(waitFor([&] { return states.results.size() == 2; }));
    EXPECT_EQ(states.results.at(1).value(QLatin1String("n")).toInt(), 2);
}

TEST_F(LinkToPeer, PeerRestartedLaterIsFoundByTheTimer)
{
    StandInSystemctl systemctl(0, 0); // the unit counts as active: not started again
    startPeer(R"({"rules": []})");
    // Kept before the peer stops, because the second peer must listen on the same port the link is
    // still aimed at.
    const quint16 port = peer.port();
    link.connectToService();
    ASSERT_TRUE(waitFor([&] { return connected.count() == 1; }));
    peer.stop();
    ASSERT_TRUE(waitFor([&] { return disconnected.count() == 1; }));
    // The call list is compared only after the unit check has ended; earlier, a start could still
    // follow and go unseen.
    ASSERT_TRUE(waitFor([&] { return !link.isCheckingUnit(); }));
    EXPECT_EQ(systemctl.calls(), QByteArray("is-active TovmirService\n"));
    EXPECT_TRUE(link.isReconnecting());

    // Down for a while: the timer keeps trying.
    QSignalSpy errors(&link, &RyxServiceClient::ctlError);
    // One error proves that an attempt failed while nothing was listening. Only then does the new
    // peer start, so the later connection must come from a further attempt.
    ASSERT_TRUE(waitFor([&] { return errors.count() >= 1; }, 2500));
    ServicePeerProcess again;
    ASSERT_TRUE(again.start({QStringLiteral("--port"), QString::number(port)}));
    ASSERT_TRUE(waitFor([&] { return connected.count() == 2; }, 3000));
    EXPECT_FALSE(link.isReconnecting());
}

// The road of the updater's request: state request, all up, disconnect, all down, over a
// real loopback socket, with the peer's replies cut at odd byte offsets or unsplit.
TEST(UpdaterRoad, StatesTrueThenDisconnectThenStatesFalse)
{
    const struct {
        const char *name;
        const char *scenario; // none: the program's default
    } rows[] = {
        {"default scenario", nullptr},
        {"odd splits", R"({"rules": [
            {"command": "get states",
             "reply": [{"result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}},
                        "split_at": [1, 3, 17, 50, 101, 129], "gap_ms": 15}]},
            {"command": "connection", "match": {"action": "Disconnect"},
             "reply": [{"delay_ms": 50, "command": "get states",
                        "result": {"states": {"session": "true_to_false", "stream": "true", "tunnel": "true"}},
                        "split_at": [5, 77]},
                       {"command": "get states",
                        "result": {"states": {"session": "false", "stream": "false", "tunnel": "false"}},
                        "split_at": [2, 61, 62, 150]}]}]})"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        QStringList args{QStringLiteral("--log"), dir.filePath(QStringLiteral("peer.log"))};
        // A null scenario adds no argument, which leaves the peer on its built-in default.
        if (row.scenario)
            args << QStringLiteral("--scenario") << dir.write(QStringLiteral("s.json"), row.scenario);
        ServicePeerProcess peer;
        ASSERT_TRUE(peer.start(args));

        RyxJsonCmdController controller;
        RyxCmdStates states;
        RyxCmdConnect connection;
        controller.addNewHandler(&states);
        controller.addNewHandler(&connection);
        ServiceCtlOld link(&controller);
        link.setPort(peer.port());
        // From here the signals drive the exchange: connecting sends the state request, and the
        // all-true signal sends the disconnect. The test body only starts the link and waits.
        QObject::connect(&link, &RyxServiceClient::ctlConnected, &states, [&] { states.sendCmd(); });
        QObject::connect(&states, &RyxCmdStates::sigAllIndicatorStatesIsTrue, &connection, &RyxCmdConnect::sendCmdDisconnect);
        // Both spies are attached before connectToService, so no early signal is missed.
        QSignalSpy allTrue(&states, &RyxCmdStates::sigAllIndicatorStatesIsTrue);
        QSignalSpy allFalse(&states, &RyxCmdStates::sigAllIndicatorStatesIsFalse);

        link.connectToService();
        ASSERT_TRUE(waitFor([&] { return allFalse.count() >= 1; }));
        // In the split scenario the "true_to_false" reply must not count as all true again; a
        // second signal would also send a second disconnect.
        EXPECT_EQ(allTrue.count(), 1);
        EXPECT_EQ(allFalse.count(), 1); // one key brought the last indicator down, none came after it
        EXPECT_TRUE(states.allStatesIsFalse());

        const QByteArray log = dir.read(QStringLiteral("peer.log"));
        // Exactly two requests reached the peer: the state request and the disconnect.
        EXPECT_EQ(log.count("\"event\":\"received\""), 2);
        EXPECT_TRUE(log.contains(R"("message":{"command":"connection","params":{"action":"Disconnect"}})")) << log.constData();
    }
}
