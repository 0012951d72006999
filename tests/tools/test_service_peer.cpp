// Service peer: default scenario, rules and matches, split and joined writes, pushes,
// drops, the event log, scenario checks, and the program's command line.
#include "RyxServicePeer.h"
#include "qt_print.h"
#include "service_peer_process.h"
#include "socket_pair.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "json_object.h"

using ryx_test::ServicePeerProcess;
using ryx_test::TempDir;
using ryx_test::waitFor;

namespace {

// Builds the bytes expected on the wire. Indented JSON already ends in one newline, so the added
// one makes the closing "}\n\n". QJsonObject keeps its members sorted, so their order in the
// literal does not matter.
QByteArray frame(const char *json)
{
    return QJsonDocument(ryx_test::parseObject(json)).toJson(QJsonDocument::Indented) + '\n';
}

const char *const kStatesTrue = R"({"command": "get states", "result": {"states": {"session": "true", "stream": "true", "tunnel": "true"}}})";
const char *const kStatesFalse = R"({"command": "get states", "result": {"states": {"session": "false", "stream": "false", "tunnel": "false"}}})";

// A peer in this process on a free port and a plain socket as its client, which
// records every read separately.
struct Peer : testing::Test {
    TempDir dir;
    RyxServicePeer peer;
    QTcpSocket client;
    // One entry for each readyRead, so a test can tell a reply that came in pieces from one that
    // came whole.
    QList<QByteArray> reads;

    void SetUp() override
    {
        // The log is set before listening starts, since the tests expect "listening" as its first
        // event.
        ASSERT_TRUE(peer.setLogFile(dir.filePath(QStringLiteral("peer.log"))));
        ASSERT_TRUE(peer.listen(0));
        QObject::connect(&client, &QTcpSocket::readyRead, [this] { reads.append(client.readAll()); });
    }
    void play(const char *scenario)
    {
        QString error;
        ASSERT_TRUE(peer.setScenario(ryx_test::parseObject(scenario), &error)) << error.toStdString();
    }
    void connectClient()
    {
        client.connectToHost(QHostAddress::LocalHost, peer.port());
        // Both ends must agree: the client's side can be connected before the peer has taken the
        // connection, and a push sent in between would miss it.
        ASSERT_TRUE(waitFor([&] { return peer.connectionCount() == 1 && client.state() == QAbstractSocket::ConnectedState; }));
    }
    void send(const char *message) { client.write(frame(message)); }
    // Joins the reads, so a comparison with it does not depend on how the bytes were cut on their
    // way.
    QByteArray all() const
    {
        QByteArray out;
        for (const QByteArray &r : reads)
            out += r;
        return out;
    }
    // Waits for enough bytes and then compares everything read since the last clear of reads.
    // Surplus bytes end the wait too, but fail the comparison, so a reply that should not be there
    // shows up if it comes before or along with the expected one.
    bool receive(const QByteArray &expected, int timeoutMs = 5000)
    {
        return waitFor([&] { return all().size() >= expected.size(); }, timeoutMs) && all() == expected;
    }
    // Reads the file anew on each call, so it can be polled while the peer is still writing. The
    // newline that ends the last line leaves an empty piece after the split, which is skipped.
    QList<QJsonObject> logLines() const
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : dir.read(QStringLiteral("peer.log")).split('\n')) {
            if (!line.isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        }
        return out;
    }
    QStringList logEvents() const
    {
        QStringList out;
        for (const QJsonObject &line : logLines())
            out << line.value(QLatin1String("event")).toString();
        return out;
    }
};

} // namespace

TEST_F(Peer, DefaultScenarioAnswersStatesTrueAndPushesFalseOnDisconnect)
{
    connectClient();
    send(R"({"command": "get states"})");
    ASSERT_TRUE(receive(frame(kStatesTrue)));
    // receive() compares all that was read, so the first answer has to go before the second is
    // awaited.
    reads.clear();
    send(R"({"command": "connection", "params": {"action": "Disconnect"}})");
    ASSERT_TRUE(receive(frame(kStatesFalse)));
    // Checks the end of the frame against literal bytes, as frame() on its own would only compare
    // one formatter with another.
    EXPECT_TRUE(all().endsWith("}\n\n"));
}

// Silence is shown without waiting for a timeout: the third request has an answer, and if either
// of the first two had one it would stand in front of it. The peer still records all three as
// received.
TEST_F(Peer, RequestsWithoutAMatchingRuleGetNoReply)
{
    connectClient();
    send(R"({"command": "connection", "params": {"action": "Connect", "address": "10.0.0.1"}})");
    send(R"({"command": "stats", "params": {"stream": true}})");
    send(R"({"command": "get states"})"); // answered: everything before it was not
    ASSERT_TRUE(receive(frame(kStatesTrue)));
    EXPECT_EQ(peer.received().size(), 3);
}

TEST_F(Peer, ReplySplitAtOffsetsArrivesInSeparateWrites)
{
    // The step names no command, so its reply is expected to carry the command of the rule. The
    // gap between the writes gives the client time to read each piece by itself.
    play(R"({"rules": [{"command": "get states",
             "reply": [{"result": {"states": {"tunnel": "true"}}, "split_at": [1, 7, 33], "gap_ms": 100}]}]})");
    connectClient();
    send(R"({"command": "get states"})");
    const QByteArray expected = frame(R"({"command": "get states", "result": {"states": {"tunnel": "true"}}})");
    ASSERT_TRUE(receive(expected));
    // Offsets count from the start of the frame, not from the previous cut: 1, 7 and 33 give
    // pieces of 1, 6 and 26 bytes and then the rest.
    EXPECT_EQ(reads, (QList<QByteArray>{expected.left(1), expected.mid(1, 6), expected.mid(7, 26), expected.mid(33)}));
    // Three offsets make four writes, logged together in one event.
    EXPECT_EQ(logLines().last().value(QLatin1String("writes")).toInt(), 4);
}

TEST_F(Peer, SeveralFramesGoOutInOneWrite)
{
    // The first frame takes its command from the rule, the second brings its own, and the raw one
    // goes out as written, with no ending added. The push on connection shows that a command
    // beside "frames" serves the frames inside; its delay of 5 s keeps it out of the read checked
    // here.
    play(R"({"rules": [{"command": "get states", "reply": [{"frames": [
             {"result": {"n": 1}}, {"command": "stats", "result": {"n": 2}}, {"raw": "not json}\n\n"}]}]}],
             "on_connect": [{"delay_ms": 5000, "command": "tap driver", "frames": [{"result": {}}]}]})");
    connectClient();
    send(R"({"command": "get states"})");
    const QByteArray expected = frame(R"({"command": "get states", "result": {"n": 1}})") +
                                frame(R"({"command": "stats", "result": {"n": 2}})") + "not json}\n\n";
    ASSERT_TRUE(receive(expected));
    EXPECT_EQ(reads.size(), 1);
    // The raw frame has no command to list, so three frames give two entries.
    EXPECT_EQ(logLines().last().value(QLatin1String("commands")).toArray(),
              (QJsonArray{QStringLiteral("get states"), QStringLiteral("stats")}));
}

// Each delay counts from the step before it, not from the connection: the second push is due at
// 300 + 200 = 500 ms. Counted from the connection it would come at 200 ms, ahead of the first.
TEST_F(Peer, OnConnectPushesComeAfterTheirDelays)
{
    play(R"({"on_connect": [
             {"delay_ms": 300, "message": {"command": "stats", "result": {"read_bytes": "1"}}},
             {"delay_ms": 200, "message": {"command": "stats", "result": {"read_bytes": "2"}}}]})");
    QElapsedTimer clock;
    // Started before connecting, so the measured time includes the whole delay. The limits of 290
    // and 490 ms leave 10 ms for timer inaccuracy.
    clock.start();
    connectClient();
    const QByteArray first = frame(R"({"command": "stats", "result": {"read_bytes": "1"}})");
    ASSERT_TRUE(waitFor([&] { return all().size() >= first.size(); }));
    EXPECT_GE(clock.elapsed(), 290);
    // The second push is still about 200 ms away, so nothing but the first may be here.
    EXPECT_EQ(all(), first);
    ASSERT_TRUE(receive(first + frame(R"({"command": "stats", "result": {"read_bytes": "2"}})")));
    EXPECT_GE(clock.elapsed(), 490);
}

// A drop lets its own frame arrive complete and cancels the steps after it: the result with n = 2
// is neither received nor logged as sent.
TEST_F(Peer, DropClosesTheConnectionAfterTheFrame)
{
    play(R"({"rules": [{"command": "get states", "reply": [{"result": {"n": 1}, "drop": true}, {"result": {"n": 2}}]}]})");
    connectClient();
    QSignalSpy closed(&client, &QTcpSocket::disconnected);
    send(R"({"command": "get states"})");
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(all(), frame(R"({"command": "get states", "result": {"n": 1}})"));
    // The peer may notice the end of the connection later than the client does. The log is
    // compared after this wait so that "disconnected" is in it.
    EXPECT_TRUE(waitFor([&] { return peer.connectionCount() == 0; }));
    EXPECT_EQ(logEvents(), (QStringList{QStringLiteral("listening"), QStringLiteral("connected"), QStringLiteral("received"),
                                        QStringLiteral("sent"), QStringLiteral("dropped"), QStringLiteral("disconnected")}));
}

// A rule matches when the members it names are equal in the request's params; others, such as the
// address, are ignored, while port 80 against 443 gets no reply. Rules are tried in their order,
// and one whose "times" is used up is passed over, so the second "get states" falls through to the
// last rule.
TEST_F(Peer, RulesMatchOnPayloadMembersAndTimesLimitsUse)
{
    play(R"({"rules": [
             {"command": "connection", "match": {"action": "Connect", "port": 443}, "reply": [{"result": {"r": "connect 443"}}]},
             {"command": "get states", "times": 1, "reply": [{"result": {"r": "first"}}]},
             {"command": "get states", "reply": [{"result": {"r": "later"}}]}]})");
    connectClient();
    send(R"({"command": "connection", "params": {"action": "Connect", "port": 80}})");
    send(R"({"command": "connection", "params": {"action": "Connect", "port": 443, "address": "a"}})");
    send(R"({"command": "get states"})");
    send(R"({"command": "get states"})");
    ASSERT_TRUE(receive(frame(R"({"command": "connection", "result": {"r": "connect 443"}})") +
                        frame(R"({"command": "get states", "result": {"r": "first"}})") +
                        frame(R"({"command": "get states", "result": {"r": "later"}})")));
}

TEST_F(Peer, PushAndDropConnectionsReachEveryClient)
{
    // Has to come before the second socket connects, because it waits for a connection count of
    // exactly 1.
    connectClient();
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, peer.port());
    ASSERT_TRUE(waitFor([&] { return peer.connectionCount() == 2; }));
    const QJsonObject message = ryx_test::parseObject(R"({"command": "stats", "result": {"read_bytes": "5"}})");
    peer.push(message);
    ASSERT_TRUE(receive(frame(R"({"command": "stats", "result": {"read_bytes": "5"}})")));
    // The second socket is never read, so its bytes stay buffered and can be counted against what
    // the first one received.
    ASSERT_TRUE(waitFor([&] { return second.bytesAvailable() == all().size(); }));
    peer.dropConnections();
    EXPECT_TRUE(waitFor([&] { return client.state() == QAbstractSocket::UnconnectedState &&
                                     second.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(Peer, LogHasOneJsonLinePerEventWithPasswordsMasked)
{
    connectClient();
    send(R"({"command": "authorize", "params": {"action": "Auth", "user": "u", "password": "hunter2"}})");
    client.write("garbage}\n\n");
    // "unparsed" belongs to the last thing sent, so once it is logged the lines before it are
    // there as well.
    ASSERT_TRUE(waitFor([&] { return logEvents().contains(QStringLiteral("unparsed")); }));
    const QList<QJsonObject> lines = logLines();
    // In order: listening, connected, received, unparsed. The indexes below rely on this.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.at(0).value(QLatin1String("port")).toInt(), peer.port());
    EXPECT_EQ(lines.at(2).value(QLatin1String("command")).toString(), QStringLiteral("authorize"));
    EXPECT_EQ(lines.at(2).value(QLatin1String("message")).toObject(),
              ryx_test::parseObject(R"({"command": "authorize", "params": {"action": "Auth", "user": "u", "password": "***"}})"));
    // The text sent has 10 bytes with its two newlines; the event is expected to count one fewer.
    EXPECT_EQ(lines.at(3).value(QLatin1String("bytes")).toInt(), 9);
    // Searches the raw file, so the password would be found in any member of any line, not just in
    // the message compared above.
    EXPECT_FALSE(dir.read(QStringLiteral("peer.log")).contains("hunter2"));
    for (const QJsonObject &line : lines)
        EXPECT_TRUE(line.value(QLatin1String("t_ms")).isDouble());
    // The message itself reaches in-process receivers unmasked.
    EXPECT_EQ(peer.received().at(0).value(QLatin1String("params")).toObject().value(QLatin1String("password")).toString(),
              QStringLiteral("hunter2"));
}

TEST(PeerScenario, FaultsAreRefusedWithTheirPlace)
{
    // Each error starts with the path to the faulty member, array indexes counted from 0, and the
    // whole text is compared. The 47 bytes are the length of the finished frame with command "x"
    // and an empty result, indentation and both closing newlines included. A cut at 47 would leave
    // an empty last piece, and 5 after 5 an empty middle one.
    const struct {
        const char *json;
        const char *error;
    } rows[] = {
        {R"({"rule": []})", "scenario.rule: unknown member"},
        {R"({"rules": {}})", "scenario.rules: must be an array"},
        {R"({"rules": [{"reply": []}]})", "scenario.rules[0].command: a text is required"},
        {R"({"rules": [{"command": "x", "times": 0}]})", "scenario.rules[0].times: must be a whole number >= 1"},
        {R"({"rules": [{"command": "x", "match": 1}]})", "scenario.rules[0].match: must be an object"},
        {R"({"rules": [{"command": "x", "reply": [{"result": {}, "delay": 5}]}]})", "scenario.rules[0].reply[0].delay: unknown member"},
        {R"({"rules": [{"command": "x", "reply": [{"result": {}, "delay_ms": -1}]}]})",
         "scenario.rules[0].reply[0].delay_ms: must be a whole number >= 0"},
        {R"({"rules": [{"command": "x", "reply": [{"result": {}, "raw": "y"}]}]})",
         "scenario.rules[0].reply[0]: give one of \"message\", \"raw\", \"result\", \"params\""},
        {R"({"rules": [{"command": "x", "reply": [{"result": []}]}]})", "scenario.rules[0].reply[0].result: must be an object"},
        {R"({"rules": [{"command": "x", "reply": [{"result": {}, "split_at": [5, 5]}]}]})",
         "scenario.rules[0].reply[0].split_at: offsets must rise and lie inside the 47 bytes of the step"},
        {R"({"rules": [{"command": "x", "reply": [{"result": {}, "split_at": [47]}]}]})",
         "scenario.rules[0].reply[0].split_at: offsets must rise and lie inside the 47 bytes of the step"},
        {R"({"rules": [{"command": "x", "reply": [{"frames": [{"result": {}}], "result": {}}]}]})",
         "scenario.rules[0].reply[0]: give \"frames\" or \"result\", not both"},
        {R"({"rules": [{"command": "x", "reply": [{"frames": [{"drop": true}]}]}]})",
         "scenario.rules[0].reply[0].frames[0].drop: unknown member"},
        {R"({"on_connect": [{"result": {}}]})", "scenario.on_connect[0]: needs a \"command\""},
        {R"({"on_connect": [{"drop": "yes"}]})", "scenario.on_connect[0].drop: must be true or false"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.json);
        // A new peer for each row, so no scenario or error is carried over from the row before.
        RyxServicePeer peer;
        QString error;
        EXPECT_FALSE(peer.setScenario(ryx_test::parseObject(row.json), &error));
        EXPECT_EQ(error, QString::fromUtf8(row.error));
    }
}

TEST(PeerProgram, PrintsTheDefaultScenario)
{
    QProcess program;
    program.start(ServicePeerProcess::programPath(), {QStringLiteral("--print-default-scenario")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    // Compares parsed objects, so the layout of the printed text is free to change.
    EXPECT_EQ(QJsonDocument::fromJson(program.readAllStandardOutput()).object(), RyxPeerScenario::defaultJson());
}

TEST(PeerProgram, BadArgumentsExitWithStatus2AndAReason)
{
    TempDir dir;
    const QString bad = dir.write(QStringLiteral("bad.json"), R"({"rules": [{"command": 3}]})");
    const QString notJson = dir.write(QStringLiteral("not.json"), "{");
    const struct {
        QStringList args;
        // Needs only to occur somewhere in the error output. The file rows therefore start at the
        // file name and leave out the temporary directory, which differs from run to run.
        const char *stderrText;
    } rows[] = {
        {{QStringLiteral("--scenario"), bad}, "bad.json: scenario.rules[0].command: a text is required"},
        {{QStringLiteral("--scenario"), notJson}, "not.json: not JSON"},
        {{QStringLiteral("--scenario"), dir.filePath(QStringLiteral("missing.json"))}, "missing.json"},
        {{QStringLiteral("--port"), QStringLiteral("70000")}, "bad port 70000"},
        {{QStringLiteral("--exit-after"), QStringLiteral("soon")}, "bad --exit-after soon"},
        {{QStringLiteral("--exit-after"), QStringLiteral("0")}, "bad --exit-after 0: a number of seconds above 0"},
        {{QStringLiteral("--exit-after"), QStringLiteral("nan")}, "bad --exit-after nan: a number of seconds above 0"},
        {{QStringLiteral("--exit-after"), QStringLiteral("inf")}, "bad --exit-after inf: a number of seconds above 0"},
        {{QStringLiteral("--exit-after"), QStringLiteral("1e10")},
         "bad --exit-after 1e10: a number of seconds above 0 and at most 2147483 is needed"},
        {{QStringLiteral("extra")}, "unexpected argument extra"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stderrText);
        QProcess program;
        program.start(ServicePeerProcess::programPath(), row.args);
        // Also catches a program that accepts the arguments and goes on serving: it would not end
        // within the 10 s.
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 2);
        EXPECT_TRUE(program.readAllStandardError().contains(row.stderrText));
    }
}

// Takes the real program through a whole run: it loads a scenario file, answers one request, ends
// by itself with status 0 and leaves its log behind. The connection and the exchange have to fit
// into the 1.5 s, which also shows that fractions of a second are accepted.
TEST(PeerProgram, ServesAScenarioLogsAndExitsAfterItsTime)
{
    TempDir dir;
    const QString scenario = dir.write(QStringLiteral("s.json"),
                                       R"({"rules": [{"command": "get states", "reply": [{"result": {"ok": true}}]}]})");
    const QString logPath = dir.filePath(QStringLiteral("peer.log"));
    ServicePeerProcess peer;
    ASSERT_TRUE(peer.start({QStringLiteral("--scenario"), scenario, QStringLiteral("--log"), logPath,
                            QStringLiteral("--exit-after"), QStringLiteral("1.5")}));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, peer.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(frame(R"({"command": "get states"})"));
    const QByteArray expected = frame(R"({"command": "get states", "result": {"ok": true}})");
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
        // Adds to what earlier polls have read, so a reply that arrives in pieces is still put
        // together.
        got += client.readAll();
        return got.size() >= expected.size();
    }));
    EXPECT_EQ(got, expected);
    ASSERT_TRUE(peer.process().waitForFinished(5000));
    EXPECT_EQ(peer.process().exitCode(), 0);
    // Read after the program has ended, when nothing more is written. Trimming removes the final
    // newline, which would otherwise count as an extra, empty line.
    const QList<QByteArray> lines = dir.read(QStringLiteral("peer.log")).trimmed().split('\n');
    ASSERT_GE(lines.size(), 3);
    // Index 2 is the received request, after "listening" and "connected".
    EXPECT_EQ(QJsonDocument::fromJson(lines.at(2)).object().value(QLatin1String("command")).toString(), QStringLiteral("get states"));
}
