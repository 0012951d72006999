// The auxiliary commands against the service peer program over a real loopback socket:
// what the peer receives, and what each answer, error and malformed answer gives.
#include "RyxCdbManager.h"
#include "RyxCmdBugReportsStatus.h"
#include "RyxCmdCdbCtl.h"
#include "RyxCmdGeoIP.h"
#include "RyxCmdNews.h"
#include "RyxCmdPingServer.h"
#include "RyxCmdSendBugReport.h"
#include "RyxCmdServerData.h"
#include "RyxCmdServersList.h"
#include "RyxCmdSignUp.h"
#include "RyxCmdUpdateOperation.h"
#include "RyxBaseDataLocal.h"
#include "RyxDataLocal.h"
#include "RyxJsonCmdController.h"
#include "RyxServiceClient.h"
#include "log_capture.h"
#include "qt_print.h"
#include "service_peer_process.h"
#include "socket_pair.h"
#include "temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::peerReceived;
using ryx_test::ServicePeerProcess;
using ryx_test::TempDir;
using ryx_test::waitFor;

namespace {

// The client end of the link, forwarding between the controller and the socket.
class TestLink : public RyxServiceClient
{
public:
    // Outgoing half of the link: each command the controller emits is turned from UTF-8 into a
    // QString and sent to the peer. Passing this as the context object ends the connection when
    // the link is destroyed.
    explicit TestLink(RyxJsonCmdController *controller)
        : m_controller(controller)
    {
        connect(controller, &RyxJsonCmdController::sendRyxCmd, this,
                [this](const QByteArray &ba) { sendCmd(QString::fromUtf8(ba)); });
    }
    // Incoming half of the link: hands a command from the socket to the controller, whose handlers
    // then emit the signals the tests spy on.
    void procCmdController(const QByteArray &a_cmd) override { m_controller->handleCmd(a_cmd); }

private:
    // Not owned. The controller must outlive the link, which the fixture ensures by declaring it
    // first.
    RyxJsonCmdController *m_controller;
};

// Lets expected messages be compared as objects, so key order and spacing do not matter. Text that
// does not parse gives an empty object, so a typing slip in an expected value shows up as a
// mismatch with {}.
QJsonObject obj(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// One peer process, controller and connected link for each test, since googletest builds a new
// fixture every time. The order of the members matters: they are destroyed in reverse, so the spy
// goes before the link it watches, the link before its controller, and the temporary directory
// with the peer's log goes last.
struct AuxPeerTest : testing::Test {
    TempDir dir;
    ServicePeerProcess peer;
    RyxJsonCmdController controller;
    TestLink link{&controller};
    // Created along with the link, before a connection can be made, so the signal cannot be
    // missed.
    QSignalSpy connected{&link, &RyxServiceClient::ctlConnected};

    AuxPeerTest()
    {
        // QSignalSpy can record only argument types known to the meta-type system. The list type
        // is registered under its alias as well, because signals name their argument types as
        // text.
        qRegisterMetaType<RyxServerInfo>();
        qRegisterMetaType<RyxServerInfoList>("RyxServerInfoList");
        qRegisterMetaType<QList<QMap<QString, QString>>>();
    }

    // Writes the scenario to a file, starts the peer on it and returns once the link is connected,
    // so a test may send at once. Handlers are added after this call. A failed ASSERT here leaves
    // only this helper; the test that called it goes on.
    void startPeer(const QByteArray &scenario, QStringList extra = {})
    {
        const QString path = dir.write(QStringLiteral("scenario.json"), scenario);
        ASSERT_TRUE(peer.start(QStringList{QStringLiteral("--scenario"), path, QStringLiteral("--log"), logPath()} + extra));
        // The port is known only once the peer has started, so it is set between the start and the
        // connection.
        link.setPort(peer.port());
        link.connectToService();
        ASSERT_TRUE(waitFor([&] { return connected.count() == 1; }));
    }
    QString logPath() const { return dir.filePath(QStringLiteral("peer.log")); }

    // The messages of one command the peer has received, in order.
    QList<QJsonObject> received(const QString &command) const { return peerReceived(logPath(), command); }
    // Waits until the peer's log holds at least count messages of the command. The log keeps
    // everything since the start of the test, so count is a running total and not the number of
    // new messages.
    bool waitReceived(const QString &command, int count = 1)
    {
        return waitFor([&] { return received(command).size() >= count; });
    }
    // Waits on a condition that never holds, so the full time passes while events are still
    // handled. It is for showing that a signal does not come again.
    static void pause(int ms)
    {
        waitFor([] { return false; }, ms);
    }
};

// One rule per command: every request of the command is answered with the reply steps.
QByteArray rule(const char *command, const QByteArray &steps)
{
    // Pastes the parts together without escaping: steps must already be a JSON array. For "geo ip"
    // and [] the result is {"command": "geo ip", "reply": []}.
    return QByteArray(R"({"command": ")") + command + R"(", "reply": )" + steps + "}";
}
QByteArray scenario(const QList<QByteArray> &rules)
{
    // Joins the rules with commas. An empty list gives {"rules": []}, a peer that records commands
    // but answers none.
    QByteArray out = R"({"rules": [)";
    for (int i = 0; i < rules.size(); ++i)
        out += (i ? "," : "") + rules.at(i);
    return out + "]}";
}

} // namespace

// ---- cdb list ----

TEST_F(AuxPeerTest, CdbGetListFillsParsableEntriesAndSignalsOnce)
{
    // Four entries: one with a port, a bracketed IPv6 address, a name without a port, and an
    // address whose bracket is not closed, followed by an empty piece after the last comma. The
    // first three are kept and the rest is dropped.
    startPeer(scenario({rule("cdb list", R"([{"result": {"cdb": "192.0.2.7:8081,[2001:db8::5]:443,cdb.example.test,[2001:db8::9,", "value": 0}}])")}));
    RyxCmdCdbCtl cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy list(&cmd, &RyxCmdCdbCtl::sigCdbList);
    // The manager is one instance for the whole process, so entries left by an earlier test have
    // to go first.
    RyxCdbManager::instance().clear();
    cmd.sendCmdGetList();
    ASSERT_TRUE(waitFor([&] { return list.count() == 1; }));
    // Value 0 asks for the list and value 1 sets it; the set test below expects the 1.
    EXPECT_EQ(received(QStringLiteral("cdb list")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"cdb": "", "value": 0})"));
    // Port 80 is filled in where none was given, and the IPv6 address is printed without its
    // brackets.
    EXPECT_EQ(RyxCdbManager::instance().toStrings(),
              (QStringList{QStringLiteral("192.0.2.7:8081"), QStringLiteral("2001:db8::5:443"),
                           QStringLiteral("cdb.example.test:80")}));
    // Gives a second signal time to arrive; checking the count at once would prove nothing.
    pause(100);
    EXPECT_EQ(list.count(), 1);
}

TEST_F(AuxPeerTest, CdbSetListAppliesAtOnceAndSetAnswerIsRefused)
{
    // The answer carries value 1 and an address other than the one set, so applying it would show
    // in the manager's list.
    startPeer(scenario({rule("cdb list", R"([{"result": {"cdb": "198.51.100.1:1", "value": 1}}])")}));
    RyxCmdCdbCtl cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy list(&cmd, &RyxCmdCdbCtl::sigCdbList);
    LogCapture log;
    cmd.sendCmdSetList(QStringLiteral("192.0.2.8:9000"));
    // Applied before any answer.
    EXPECT_EQ(list.count(), 1);
    EXPECT_EQ(RyxCdbManager::instance().toStrings(), QStringList{QStringLiteral("192.0.2.8:9000")});
    // The log line is the only sign that the answer has arrived and been refused, so the unchanged
    // list is checked only after it.
    ASSERT_TRUE(waitFor([&] { return log.indexOf(QStringLiteral("Service should not send SET value.")) >= 0; }));
    EXPECT_EQ(received(QStringLiteral("cdb list")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"cdb": "192.0.2.8:9000", "value": 1})"));
    EXPECT_EQ(RyxCdbManager::instance().toStrings(), QStringList{QStringLiteral("192.0.2.8:9000")});
    EXPECT_EQ(list.count(), 1);
}

// ---- geo ip, news ----

TEST_F(AuxPeerTest, GeoIpSendsNoPayloadAndEmitsText)
{
    // A single request draws all three steps: a text, a result without the expected member, and an
    // error.
    startPeer(scenario({rule("geo ip", R"([{"result": {"geo_ip": "Valdoria"}}, {"result": {"other": 1}},
                                           {"result": {"error": {"code": 5, "message": "no lookup"}}}])")}));
    RyxCmdGeoIP cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy geo(&cmd, &RyxCmdGeoIP::sigGeoIP);
    LogCapture log;
    cmd.sendRequest();
    // The error shows up in the log and not as a third signal, so both are waited for.
    ASSERT_TRUE(waitFor([&] { return geo.count() == 2 && log.indexOf(QStringLiteral("5 no lookup")) >= 0; }));
    // The whole message is compared, which shows that there is no params member at all; the news
    // request, by contrast, sends an empty one.
    EXPECT_EQ(received(QStringLiteral("geo ip")).at(0), obj(R"({"command": "geo ip"})"));
    EXPECT_EQ(geo.at(0).at(0).toString(), QStringLiteral("Valdoria"));
    EXPECT_EQ(geo.at(1).at(0).toString(), QString()); // missing member
}

TEST_F(AuxPeerTest, NewsGivesOffersForThisSystemAndTicker)
{
    // An offer has to match both the system and the type "update_version". Of the three in the
    // first item m2 fails on the system and m3 on the type, which leaves m1.
    startPeer(scenario({rule("get news", R"([{"result": {"news_list": [
        {"type": "update", "update_arr": [
            {"target_os": "linux", "type": "update_version", "message": "m1", "version": "8.1-2", "url": "https://dl.example.test/a"},
            {"target_os": "otheros", "type": "update_version", "message": "m2", "version": "9", "url": "u"},
            {"target_os": "linux", "type": "notice", "message": "m3", "version": "9", "url": "u"}]},
        {"type": "for_ticker", "message": "Maintenance tonight", "url": "https://news.example.test"},
        {"type": "update", "update_arr": [{"target_os": "otheros", "type": "update_version"}]},
        {"type": "unknown"}]}},
        {"result": {"news_list": {"type": "update"}}}])")}));
    RyxCmdNews cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy offers(&cmd, &RyxCmdNews::sigGotUpdateNews);
    QSignalSpy ticker(&cmd, &RyxCmdNews::sigGotTickerNews);
    LogCapture log;
    cmd.sendingGetNewsRequest();
    // The second answer has an object where a list belongs. As it comes last, its log line shows
    // that the first answer has been handled in full.
    ASSERT_TRUE(waitFor([&] { return log.indexOf(QStringLiteral("Bad response from service")) >= 0; }));
    EXPECT_EQ(received(QStringLiteral("get news")).at(0), obj(R"({"command": "get news", "params": {}})"));
    // The second "update" item adds nothing but shares the list, so it emits the first offer again.
    ASSERT_EQ(offers.count(), 2);
    const auto list = offers.at(0).at(0).value<QList<QMap<QString, QString>>>();
    ASSERT_EQ(list.size(), 1);
    // The offer is passed on without target_os, which has served its purpose in the filter.
    EXPECT_EQ(list.at(0), (QMap<QString, QString>{{QStringLiteral("type"), QStringLiteral("update_version")},
                                                  {QStringLiteral("message"), QStringLiteral("m1")},
                                                  {QStringLiteral("version"), QStringLiteral("8.1-2")},
                                                  {QStringLiteral("url"), QStringLiteral("https://dl.example.test/a")}}));
    ASSERT_EQ(ticker.count(), 1);
    EXPECT_EQ(ticker.at(0).at(0).toString(), QStringLiteral("Maintenance tonight"));
    EXPECT_EQ(ticker.at(0).at(1).toString(), QStringLiteral("https://news.example.test"));
}

TEST_F(AuxPeerTest, NewsForAnotherSystemOnlyLogsParseError)
{
    // The answer is well formed, but no offer is left after filtering, which the command logs as a
    // parse error instead of sending an empty list.
    startPeer(scenario({rule("get news", R"([{"result": {"news_list": [{"type": "update", "update_arr": [
        {"target_os": "otheros", "type": "update_version", "message": "m", "version": "1", "url": "u"}]}]}}])")}));
    RyxCmdNews cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy offers(&cmd, &RyxCmdNews::sigGotUpdateNews);
    LogCapture log;
    cmd.sendingGetNewsRequest();
    ASSERT_TRUE(waitFor([&] { return log.indexOf(QStringLiteral("Error parse response from service")) >= 0; }));
    EXPECT_EQ(offers.count(), 0);
}

// ---- ping ----

TEST_F(AuxPeerTest, PingAnswersAreTakenModulo16Bits)
{
    // The times are halved first and then cut to 16 bits: 101 gives 50, -3 gives -1 and so 65535,
    // and 131072 gives 65536 and so 0. Port 70000 becomes 70000 - 65536 = 4464.
    startPeer(scenario({rule("ping server", R"([
        {"result": {"host": "192.0.2.4", "port": 443, "instance_id": "i1", "responseTime": 101}},
        {"result": {"host": "192.0.2.4", "port": 70000, "instance_id": "i2", "responseTime": -3}},
        {"result": {"host": "192.0.2.4", "port": "x", "responseTime": 131072}}])")}));
    RyxCmdPingServer cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy ping(&cmd, &RyxCmdPingServer::sigPingReceived);
    cmd.sendPingCmd(QStringLiteral("192.0.2.4"), 443, QStringLiteral("label"), QString());
    ASSERT_TRUE(waitFor([&] { return ping.count() == 3; }));
    // The same call with an instance id. The peer plays its three answers again, hence six signals
    // in all.
    cmd.sendPingCmd(QStringLiteral("192.0.2.4"), 443, QStringLiteral("label"), QStringLiteral("i1"));
    ASSERT_TRUE(waitFor([&] { return ping.count() == 6; }));
    // The empty instance id is left out of the message, and the label is not sent in either
    // request.
    EXPECT_EQ(received(QStringLiteral("ping server")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"host": "192.0.2.4", "port": 443})"));
    EXPECT_EQ(received(QStringLiteral("ping server")).at(1).value(QLatin1String("params")).toObject(),
              obj(R"({"host": "192.0.2.4", "port": 443, "instance_id": "i1"})"));
    struct Row { int port; int half; const char *instance; };
    // The last row is the answer with a text for its port and no instance id: they come out as 0
    // and an empty string.
    const Row rows[] = {{443, 50, "i1"}, {4464, 65535, "i2"}, {0, 0, ""}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ping.at(i).at(1).value<ushort>(), rows[i].port);
        EXPECT_EQ(ping.at(i).at(2).value<ushort>(), rows[i].half);
        EXPECT_EQ(ping.at(i).at(3).toString(), QLatin1String(rows[i].instance));
    }
}

// ---- bug reports, sign-up ----

TEST_F(AuxPeerTest, BugReportAnswerGivesDigitsOnlyWhenSaved)
{
    // Answers that say the report was saved, in two spellings, come before a rejection, an error
    // and a number where text belongs.
    startPeer(scenario({rule("send bug report", R"([
        {"result": {"bugreport_answer": "Bug report #00042 saved successfully"}},
        {"result": {"bugreport_answer": "Report 7 SAVED SUCCESSFULLY at 12:30"}},
        {"result": {"bugreport_answer": "rejected 99"}},
        {"result": {"error": {"code": 1, "message": "busy"}}},
        {"result": {"bugreport_answer": 17}}])")}));
    RyxCmdSendBugReport cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy sent(&cmd, &RyxCmdSendBugReport::sigBugReportSent);
    cmd.sendBugReport(QStringLiteral("it broke"), QStringLiteral("base64,AAAA"), QStringLiteral("user@example.test"));
    ASSERT_TRUE(waitFor([&] { return sent.count() == 4; }));
    EXPECT_EQ(received(QStringLiteral("send bug report")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"attach_file": "base64,AAAA", "contact_address": "user@example.test", "message": "it broke"})"));
    // Digits are gathered from the whole text, so 7, 12 and 30 join to 71230, and leading zeros
    // stay because the result is a string. "rejected 99" has digits too, but without the words
    // "saved successfully" it gives an empty string.
    const QStringList expected{QStringLiteral("00042"), QStringLiteral("71230"), QString(), QString()};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sent.at(i).at(0).toString(), expected.at(i)) << i;
}

TEST_F(AuxPeerTest, CancelDropsOneAnswerWithinTwoSeconds)
{
    // The first answer comes 1500 ms after the request, still inside the two seconds in which a
    // cancelled report's answer is dropped.
    startPeer(scenario({rule("send bug report", R"([{"delay_ms": 1500, "result": {"bugreport_answer": "1 saved successfully"}},
                                                    {"delay_ms": 100, "result": {"bugreport_answer": "2 saved successfully"}}])")}));
    RyxCmdSendBugReport cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy sent(&cmd, &RyxCmdSendBugReport::sigBugReportSent);
    cmd.sendBugReport(QStringLiteral("m"), QString(), QString());
    cmd.cancelBugReport();
    // A second cancel must not add up with the first: if two answers were dropped, the one
    // numbered 2 would not arrive and the wait would time out.
    cmd.cancelBugReport();
    ASSERT_TRUE(waitFor([&] { return sent.count() == 1; }, 5000));
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("2"));
}

TEST_F(AuxPeerTest, AnswerAfterTheIgnoreWindowIsHandled)
{
    // At 2500 ms the answer comes after the two-second window, so it is handled as if there had
    // been no cancel.
    startPeer(scenario({rule("send bug report", R"([{"delay_ms": 2500, "result": {"bugreport_answer": "3 saved successfully"}}])")}));
    RyxCmdSendBugReport cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy sent(&cmd, &RyxCmdSendBugReport::sigBugReportSent);
    cmd.sendBugReport(QStringLiteral("m"), QString(), QString());
    cmd.cancelBugReport();
    // The limit must be well above the 2500 ms delay.
    ASSERT_TRUE(waitFor([&] { return sent.count() == 1; }, 6000));
    EXPECT_EQ(sent.at(0).at(0).toString(), QStringLiteral("3"));
}

TEST_F(AuxPeerTest, StatusRequestPadsNumbersAndEmptyListSendsNothing)
{
    startPeer(scenario({rule("bug reports status request",
                             R"([{"result": {"bug_reports_numbers_list_answer": "00007:done"}}])")}));
    RyxCmdBugReportsStatus cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy answer(&cmd, &RyxCmdBugReportsStatus::sigBugReportStatusAnswer);
    LogCapture log;
    // This call must stay silent on the wire; the check below that the peer has received exactly
    // one request covers it.
    cmd.bugReportsStatusRequest({});
    EXPECT_GE(log.indexOf(QStringLiteral("Empty bug-reports list")), 0);
    QList<RyxBugReportHistoryItem> items;
    // One number shorter than five digits, one of exactly five and one longer: 7 is padded to
    // 00007, 12345 stays, and 123456 is not cut.
    for (int number : {7, 12345, 123456}) {
        RyxBugReportHistoryItem item;
        item.number = number;
        items << item;
    }
    cmd.bugReportsStatusRequest(items);
    ASSERT_TRUE(waitFor([&] { return answer.count() == 1; }));
    ASSERT_EQ(received(QStringLiteral("bug reports status request")).size(), 1);
    EXPECT_EQ(received(QStringLiteral("bug reports status request")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"bug_reports_numbers_list": "00007,12345,123456"})"));
    EXPECT_EQ(answer.at(0).at(0).toString(), QStringLiteral("00007:done"));
}

TEST_F(AuxPeerTest, SignUpSendsPasswordButNeverLogsIt)
{
    // The extra option lets the password appear in the peer's own log, where the test looks to see
    // that it was really sent.
    startPeer(scenario({rule("send sign up request", R"([{"result": {"sign_up_answer": "ok"}},
        {"result": {"error": {"code": 9, "message": "taken"}}}])")}),
              {QStringLiteral("--log-passwords")});
    RyxCmdSignUp cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy answer(&cmd, &RyxCmdSignUp::sigSignUpAnswer);
    // Set up before the request, so that whatever the client logs while sending is searched too.
    LogCapture log;
    cmd.sendSignUpRequest(QStringLiteral("example.test"), QStringLiteral("user@example.test"), QStringLiteral("Zq7-secret"));
    // The second answer is an error that leaves only a log line. Waiting for it means the password
    // search below also covers the handling of both answers.
    ASSERT_TRUE(waitFor([&] { return answer.count() == 1 && log.indexOf(QStringLiteral("taken")) >= 0; }));
    EXPECT_EQ(received(QStringLiteral("send sign up request")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"site": "example.test", "email": "user@example.test", "password": "Zq7-secret"})"));
    EXPECT_EQ(answer.at(0).at(0).toString(), QStringLiteral("ok"));
    // A negative index means that the text was not found.
    EXPECT_LT(log.indexOf(QStringLiteral("Zq7-secret")), 0);
}

// ---- server data, servers list ----

TEST_F(AuxPeerTest, ServerDataFromServiceBecomesARecord)
{
    // The peer sends these unasked after the connection. The delay on the first leaves time to add
    // the handler, which happens only once startPeer has returned.
    startPeer(R"({"rules": [], "on_connect": [
        {"delay_ms": 100, "command": "send server data", "params": {"port": 70000}},
        {"command": "send server data", "params": {"address": "192.0.2.9", "address6": "2001:db8::9", "port": "443", "name": "vpn.example.test",)"
              R"("location": "NL", "state": "online"}}]})");
    RyxCmdServerData cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy current(&cmd, &RyxCmdServerData::sentCurrentServerInfo);
    ASSERT_TRUE(waitFor([&] { return current.count() == 2; }));
    const auto first = current.at(0).at(0).value<RyxServerInfo>();
    RyxServerInfo expected;
    // The first message holds nothing but a port, so the rest of the record must equal a default
    // one; 70000 - 65536 = 4464.
    expected.setPort(4464);
    EXPECT_EQ(first, expected);
    const auto second = current.at(1).at(0).value<RyxServerInfo>();
    EXPECT_EQ(second.address(), QStringLiteral("192.0.2.9"));
    EXPECT_EQ(second.address6(), QStringLiteral("2001:db8::9"));
    EXPECT_EQ(second.location(), QStringLiteral("NL"));
    // A port sent as text is not converted and counts as 0.
    EXPECT_EQ(second.port(), 0);
    EXPECT_EQ(second.name(), QStringLiteral("vpn.example.test"));
    EXPECT_EQ(second.online(), QStringLiteral("online"));

    // The two calls send the same command and differ only in connect_mode: useCDB for server data,
    // noCDB for order data.
    cmd.sendServerData(QStringLiteral("192.0.2.10"), 8443);
    cmd.sendOrderData(QStringLiteral("192.0.2.11"), 65535);
    ASSERT_TRUE(waitReceived(QStringLiteral("send server data"), 2));
    // The client's data travels under "result", not "params", because here the service is the side
    // that asks.
    EXPECT_EQ(received(QStringLiteral("send server data")).at(0).value(QLatin1String("result")).toObject(),
              obj(R"({"address": "192.0.2.10", "port": 8443, "connect_mode": "useCDB"})"));
    EXPECT_EQ(received(QStringLiteral("send server data")).at(1).value(QLatin1String("result")).toObject(),
              obj(R"({"address": "192.0.2.11", "port": 65535, "connect_mode": "noCDB"})"));
}

TEST_F(AuxPeerTest, ServersListAnswers)
{
    // Reused in three of the five answers, so that these differ only in what surrounds the entry.
    const QByteArray good = R"({"Name": "alpha.example.test", "Address": "192.0.2.20", "Port": 443})";
    startPeer(scenario({rule("get servers list", "[{\"result\": {\"servers\": [" + good + R"(], "update_time": "1700000000"}},
        {"result": {"servers": [)" + good + R"(], "update_time": 1700000000}},
        {"result": {"servers": [{"Name": "nodot", "Address": "192.0.2.21", "Port": 1}]}},
        {"result": {"servers": [)" + good + R"(, 5]}},
        {"result": {"servers": {"name": "x"}}}])")}));
    RyxCmdServersList cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy update(&cmd, &RyxCmdServersList::sigServersListUpdate);
    QSignalSpy empty(&cmd, &RyxCmdServersList::sigEmptyList);
    LogCapture log;
    cmd.sendCmdGetServersList();
    // The last answer has an object in place of the list, and its log line shows that the four
    // before it are done.
    ASSERT_TRUE(waitFor([&] { return log.indexOf(QStringLiteral("Bad response from service")) >= 0; }));
    EXPECT_EQ(received(QStringLiteral("get servers list")).at(0), obj(R"({"command": "get servers list"})"));
    ASSERT_EQ(update.count(), 2);
    // The update time counts only as text holding seconds since the epoch.
    EXPECT_EQ(update.at(0).at(1).toDateTime(), QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(update.at(1).at(1).toDateTime(), QDateTime::fromSecsSinceEpoch(0)); // number, not text
    EXPECT_EQ(update.at(0).at(0).value<RyxServerInfoList>().size(), 1);
    ASSERT_EQ(empty.count(), 1);
    // The text is the client's own, as none of the answers carries a message.
    EXPECT_EQ(empty.at(0).at(0).toString(), QStringLiteral("No servers available on this CDB. Try another..."));
    EXPECT_GE(log.indexOf(QStringLiteral("Error parse response from service")), 0);
}

// Sends one error answer per row and checks which signal it gives and with what text. Codes 101
// and -667 have fixed texts in the client, while the other two pass on the service's message; only
// -32001 is reported as an empty list.
TEST_F(AuxPeerTest, ServersListErrorsByCode)
{
    struct Row { int code; bool empty; const char *text; };
    const Row rows[] = {
        {101, false, "Internet is not available. \nError code: 101\nCheck the connection"},
        {-667, false, "Remote server replied only with headers... Error code: -667"},
        {-32001, true, "from service"},
        {-32002, false, "from service"},
    };
    // Starts with the bracket, so a size above 1 means that a step is already there and a comma is
    // needed.
    QByteArray steps = "[";
    for (const Row &row : rows)
        steps += (steps.size() > 1 ? "," : "") + QByteArray(R"({"result": {"error": {"code": )") + QByteArray::number(row.code)
            + R"(, "message": "from service"}}})";
    startPeer(scenario({rule("get servers list", steps + "]")}));
    RyxCmdServersList cmd;
    cmd.setNoCdbMode(true);
    controller.addNewHandler(&cmd);
    QStringList got;
    // Both signals append to one list under different prefixes, so their order across the two
    // signals is checked as well.
    QObject::connect(&cmd, &RyxCmdServersList::sigEmptyList, [&](const QString &m) { got << QStringLiteral("E:") + m; });
    QObject::connect(&cmd, &RyxCmdServersList::sigErrorNetwork, [&](const QString &m) { got << QStringLiteral("N:") + m; });
    cmd.sendCmdGetServersList();
    ASSERT_TRUE(waitFor([&] { return got.size() == 4; }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got.at(i), (rows[i].empty ? QStringLiteral("E:") : QStringLiteral("N:")) + QString::fromUtf8(rows[i].text));
}

// ---- update operation ----

struct UpdateTest : AuxPeerTest {
    // Points to the process-wide instance, which the fixture does not own.
    RyxDataLocal *store = nullptr;
    // The configuration directory is redirected before the store is first asked for, so that
    // settings land in the temporary directory. The store outlives each test, so the remembered
    // package is cleared every time; otherwise the next test could take it for a finished
    // download.
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
        store = RyxDataLocal::instance();
        store->saveValueSetting(RyxBaseDataLocal::UPDATE_FILE_PATH, QString());
    }
    // Gives the remembered download as "file name%total size", or an empty string if there is
    // none.
    QString remembered() { return store->getValueSetting(RyxBaseDataLocal::UPDATE_FILE_PATH).toString(); }
};

TEST_F(UpdateTest, ProgressIsRangeCheckedAndFinishedDownloadRemembered)
{
    // The two narrower rules answer nothing. They keep the later start_update and download_remove
    // requests from playing the download steps again.
    startPeer(scenario({R"({"command": "update operation", "match": {"start_update": true}, "reply": []})",
                        R"({"command": "update operation", "match": {"download_remove": {"pack": "/tmp/x"}}, "reply": []})",
                        rule("update operation", R"([
        {"result": {"load": "5", "total": "10"}},
        {"result": {"load": 5, "total": 10}},
        {"result": {"load": "1", "total": "2147483648"}},
        {"result": {"load": "0", "total": "0"}},
        {"delay_ms": 50, "result": {"load": "10", "total": "10"}},
        {"result": {"error": {"code": 3, "message": "disk full"}}}])")}));
    RyxCmdUpdateOperation cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy progress(&cmd, &RyxCmdUpdateOperation::downloadProgress);
    QSignalSpy error(&cmd, &RyxCmdUpdateOperation::downloadError);
    LogCapture log;
    cmd.setDownloadUrl(QStringLiteral("https://dl.example.test/pkg/Tovmir-8.0-16-armhf.deb"));
    cmd.startDownloadUrl(QStringLiteral("https://dl.example.test/pkg/Tovmir-8.0-16-armhf.deb"), QStringLiteral("/tmp/x"));
    // The error is the last step, so by then all the progress answers have been handled.
    ASSERT_TRUE(waitFor([&] { return error.count() == 1; }));
    EXPECT_EQ(received(QStringLiteral("update operation")).at(0).value(QLatin1String("params")).toObject(),
              obj(R"({"start_download": {"url": "https://dl.example.test/pkg/Tovmir-8.0-16-armhf.deb", "pack": "/tmp/x"}})"));
    // Of five progress answers only the first and the last count. The others hold numbers in place
    // of text, a total of 2147483648, one more than a 32-bit int can hold, and a total of 0.
    ASSERT_EQ(progress.count(), 2);
    EXPECT_EQ(progress.at(0), (QList<QVariant>{qlonglong(5), qlonglong(10)}));
    EXPECT_EQ(progress.at(1), (QList<QVariant>{qlonglong(10), qlonglong(10)}));
    EXPECT_GE(log.indexOf(QStringLiteral("total key")), 0);
    EXPECT_EQ(error.at(0).at(0).toString(), QStringLiteral("disk full"));
    // The name is taken from the end of the URL, not from the target path /tmp/x. It is stored
    // once load has reached the total of 10, and the error that follows does not remove it.
    EXPECT_EQ(remembered(), QStringLiteral("Tovmir-8.0-16-armhf.deb%10"));

    cmd.startUpadte();
    cmd.sendDownloadRemove(QStringLiteral("/tmp/x"));
    ASSERT_TRUE(waitReceived(QStringLiteral("update operation"), 3));
    EXPECT_EQ(received(QStringLiteral("update operation")).at(1).value(QLatin1String("params")).toObject(),
              obj(R"({"start_update": true})"));
    EXPECT_EQ(received(QStringLiteral("update operation")).at(2).value(QLatin1String("params")).toObject(),
              obj(R"({"download_remove": {"pack": "/tmp/x"}})"));
    // Neither starting the update nor asking for the removal clears the remembered package.
    EXPECT_EQ(remembered(), QStringLiteral("Tovmir-8.0-16-armhf.deb%10"));
}

TEST_F(UpdateTest, RememberedPackageReusedOnlyWhenPresentCompleteAndNotOlder)
{
    // No answers are needed: a reused package is reported by the client alone, and for a new
    // download only the request is checked.
    startPeer(scenario({}));
    RyxCmdUpdateOperation cmd;
    controller.addNewHandler(&cmd);
    QSignalSpy progress(&cmd, &RyxCmdUpdateOperation::downloadProgress);
    const QString pack = dir.path();
    // Every package named below is present with its remembered size, unless the row says otherwise.
    dir.write(QStringLiteral("Tovmir-8.0-16-armhf.deb"), QByteArray(10, 'x'));
    dir.write(QStringLiteral("Tovmir-7.9-1-armhf.deb"), QByteArray(10, 'x'));
    dir.write(QStringLiteral("Tovmir-8.1-1-armhf.deb"), QByteArray(10, 'x'));
    // Really empty, so that a remembered size of 0 does match the file and only the rule against a
    // zero total can refuse it.
    dir.write(QStringLiteral("Empty-8.0-16-armhf.deb"), QByteArray());
    cmd.setDownloadUrl(QStringLiteral("https://dl.example.test/Tovmir-8.0-16-armhf.deb"));
    cmd.setDownloadPack(pack);
    // The offered version is written with a leading dash and an underscore, yet it has to compare
    // as 8.0-16 with the versions in the file names.
    cmd.setAvailableVersion(QStringLiteral("-8_0-16"));

    struct Row { const char *remembered; bool reused; };
    const Row rows[] = {
        {"Tovmir-8.0-16-armhf.deb%10", true},
        {"Tovmir-8.1-1-armhf.deb%10", true},      // newer than on offer
        {"Tovmir-8.0-16-armhf.deb%0", false},     // total zero
        {"Empty-8.0-16-armhf.deb%0", false},      // total zero, even for an empty file
        {"Tovmir-8.0-16-armhf.deb%11", false},    // size does not match
        {"Tovmir-8.0-16-armhf.deb", false},       // no total
        {"Tovmir-7.9-1-armhf.deb%10", false},     // older than on offer
        {"Tovmir.deb%10", false},                 // no version
        {"Missing-8.0-16-armhf.deb%10", false},   // file gone
    };
    // Counts the refused rows so far. The peer's log is not cleared between rows, so each refused
    // row must raise the total by one.
    int downloads = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.remembered);
        // Set afresh for each row, because a refused package is forgotten.
        store->saveValueSetting(RyxBaseDataLocal::UPDATE_FILE_PATH, QString::fromUtf8(row.remembered));
        progress.clear();
        cmd.startDownload();
        if (row.reused) {
            // Checked without waiting: a reused package is reported during the startDownload call
            // itself, as complete with 10 of 10 bytes.
            ASSERT_EQ(progress.count(), 1);
            EXPECT_EQ(progress.at(0), (QList<QVariant>{qlonglong(10), qlonglong(10)}));
        } else {
            ++downloads;
            EXPECT_EQ(progress.count(), 0);
            // The old entry must be gone before the new download has finished, or a package
            // already refused would still be on record.
            EXPECT_EQ(remembered(), QString());
            ASSERT_TRUE(waitReceived(QStringLiteral("update operation"), downloads));
        }
    }
    EXPECT_EQ(received(QStringLiteral("update operation")).last().value(QLatin1String("params")).toObject(),
              obj(("{\"start_download\": {\"url\": \"https://dl.example.test/Tovmir-8.0-16-armhf.deb\", \"pack\": \""
                   + pack + "\"}}").toUtf8()));
}

// ---- the shipped scenario ----

TEST_F(UpdateTest, ShippedScenarioAnswersEveryCommand)
{
    // The path comes from the build as a string literal, which QStringLiteral requires.
    QFile file(QStringLiteral(RYX_AUX_SCENARIO));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    startPeer(file.readAll());
    RyxCmdServerData serverData;
    RyxCmdUpdateOperation update;
    RyxCmdSendBugReport bug;
    RyxCmdServersList servers;
    RyxCmdSignUp signUp;
    // The handlers are added after the connection but before the first request, so no answer finds
    // its command without one.
    for (RyxCmdAbstract *cmd : std::initializer_list<RyxCmdAbstract *>{&serverData, &update, &bug, &servers, &signUp})
        controller.addNewHandler(cmd);
    QSignalSpy current(&serverData, &RyxCmdServerData::sentCurrentServerInfo);
    QSignalSpy progress(&update, &RyxCmdUpdateOperation::downloadProgress);
    QSignalSpy report(&bug, &RyxCmdSendBugReport::sigBugReportSent);
    QSignalSpy list(&servers, &RyxCmdServersList::sigServersListUpdate);
    LogCapture log;
    update.setDownloadUrl(QStringLiteral("https://dl.example.test/Tovmir-8.1-3-armhf.deb"));
    // SetUp has cleared the remembered package, so this really asks the peer for a download.
    update.startDownload();
    bug.sendBugReport(QStringLiteral("m"), QString(), QString());
    servers.sendCmdGetServersList();
    signUp.sendSignUpRequest(QStringLiteral("example.test"), QStringLiteral("a@example.test"), QStringLiteral("Pw-9zz"));
    // The four requests run side by side and their answers may mix, so the test waits for the
    // counts together and not in a fixed order.
    ASSERT_TRUE(waitFor([&] { return progress.count() == 3 && report.count() == 1 && list.count() == 1 && current.count() == 1; }));
    EXPECT_EQ(progress.at(1), (QList<QVariant>{qlonglong(1500), qlonglong(3000)}));
    EXPECT_EQ(progress.at(2), (QList<QVariant>{qlonglong(3000), qlonglong(3000)}));
    EXPECT_EQ(report.at(0).at(0).toString(), QStringLiteral("00042"));
    EXPECT_EQ(current.at(0).at(0).value<RyxServerInfo>().name(), QStringLiteral("alpha.example.test"));
    // The total of 3000 comes from the last progress answer, in which load and total are equal.
    EXPECT_EQ(remembered(), QStringLiteral("Tovmir-8.1-3-armhf.deb%3000"));
    // The sign-up is answered with an error that shows only in the log, so it is waited for
    // separately, before the log is searched for the password.
    ASSERT_TRUE(waitFor([&] { return log.indexOf(QStringLiteral("Address already registered")) >= 0; }));
    EXPECT_LT(log.indexOf(QStringLiteral("Pw-9zz")), 0);
}
