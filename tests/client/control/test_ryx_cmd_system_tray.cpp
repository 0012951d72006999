// Tray command: outgoing "client info" messages under "result" and incoming actions.
#include "RyxCmdSystemTray.h"
#include "log_capture.h"
#include "qt_print.h"
#include "signal_log.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::SignalLog;

namespace {

// The exact bytes of a request that has an action and no value. The content stands under "result",
// even though the message is an outgoing one, and ends in a single line feed.
QByteArray action(const char *key)
{
    return QByteArray("{\n    \"command\": \"client info\",\n    \"result\": {\n        \"action\": \"") + key + "\"\n    }\n}\n";
}

struct RecordedTray {
    RyxCmdSystemTray cmd;
    SignalLog log;
    RecordedTray()
    {
        // Only signals listed here can show up in the name log; one left out would make the checks
        // for a single signal, or for none, pass wrongly.
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, showGui);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, showSettingInterface);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, showStatisticInterface);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, showLoginInterface);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, showDashboardInterface);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, clientFound);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, clientClosed);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, quitRequest);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, trayApplicationFound);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, changeServer);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdSystemTray, guiSelectCdbMode);
    }
    // Text that does not parse would give an empty object and not a failure, so a typo in a test's
    // JSON looks like a reply without an action.
    void handle(const char *json)
    {
        const QJsonObject payload = QJsonDocument::fromJson(json).object();
        cmd.handle(&payload);
    }
};

} // namespace

TEST(RyxCmdSystemTraySend, EveryRequestAsExactBytes)
{
    RyxCmdSystemTray cmd;
    const struct {
        // The calls hold cmd by reference, so it has to be declared before the table and outlive
        // it.
        std::function<void()> call;
        // Only the last two rows carry a "value": the server as an array of name and address, in
        // that order, and the mode as its number, with no_cdb being 1.
        QByteArray bytes;
    } rows[] = {
        {[&] { cmd.sendShowGui(); }, action("show_window")},
        {[&] { cmd.sendShowSettingInterface(); }, action("setting")},
        {[&] { cmd.sendShowStatisticInterface(); }, action("statistic")},
        {[&] { cmd.sendShowLoginInterface(); }, action("login")},
        {[&] { cmd.sendShowDashboardInterface(); }, action("dashboard")},
        {[&] { cmd.clientStarted(); }, action("client_started")},
        {[&] { cmd.clientExited(); }, action("client_exited")},
        {[&] { cmd.apllicationQuitRequest(); }, action("apllication_quit")},
        {[&] { cmd.trayApplicationStarted(); }, action("tray_application_running")},
        {[&] { cmd.sendChangeServer(QStringLiteral("Paris"), QStringLiteral("10.0.0.9")); },
         "{\n    \"command\": \"client info\",\n    \"result\": {\n        \"action\": \"change_server\",\n"
         "        \"value\": [\n            \"Paris\",\n            \"10.0.0.9\"\n        ]\n    }\n}\n"},
        {[&] { cmd.sendSelectCdbMode(RyxCmdSystemTray::no_cdb); },
         "{\n    \"command\": \"client info\",\n    \"result\": {\n        \"action\": \"select_cdb_mode\",\n"
         "        \"value\": 1\n    }\n}\n"},
    };
    for (const auto &row : rows) {
        // A new spy for each row, as all rows share one command and each must send exactly once.
        QSignalSpy sent(&cmd, &RyxCmdAbstract::send);
        row.call();
        ASSERT_EQ(sent.count(), 1);
        EXPECT_EQ(sent.at(0).at(0).toByteArray(), row.bytes);
    }
}

TEST(RyxCmdSystemTraySend, DebugLines)
{
    RyxCmdSystemTray cmd;
    LogCapture log;
    cmd.trayApplicationStarted();
    cmd.sendChangeServer(QStringLiteral("Paris"), QStringLiteral("10.0.0.9"));
    cmd.sendSelectCdbMode(RyxCmdSystemTray::cdb);
    // Plain actions log their key; the two requests with values log a line of their own instead,
    // not both. The mode appears as a number, 0 for cdb.
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral(R"([DBG] [] cmd sendGuiCmd  "tray_application_running")"),
                                        QStringLiteral("[DBG] [] cmd sendChangeServer name[Paris],ip[10.0.0.9]"),
                                        QStringLiteral("[DBG] [] cmd sendSelectCdbMode mode[0]")}));
}

// No row has a "value", so change_server and select_cdb_mode must emit even without one. The
// spelling "apllication_quit" is part of the protocol: it has to match the key that the send side
// writes.
TEST(RyxCmdSystemTrayHandle, EveryActionEmitsItsSignal)
{
    const struct {
        const char *key;
        const char *signal;
    } rows[] = {
        {"show_window", "showGui"},
        {"setting", "showSettingInterface"},
        {"statistic", "showStatisticInterface"},
        {"login", "showLoginInterface"},
        {"dashboard", "showDashboardInterface"},
        {"client_started", "clientFound"},
        {"client_exited", "clientClosed"},
        {"apllication_quit", "quitRequest"},
        {"tray_application_running", "trayApplicationFound"},
        {"change_server", "changeServer"},
        {"select_cdb_mode", "guiSelectCdbMode"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.key);
        RecordedTray tray;
        // Puts the key between the quotes, giving {"action": "login"} for login. The temporary
        // array lives until the end of this statement, so the pointer stays valid during the call.
        tray.handle(QByteArray(R"({"action": ")" + QByteArray(row.key) + "\"}").constData());
        // Compares the whole list, so a second signal for the same action would fail too.
        EXPECT_EQ(tray.log.names, QStringList{QLatin1String(row.signal)});
    }
}

TEST(RyxCmdSystemTrayHandle, ValuesOfChangeServerAndCdbMode)
{
    RyxCmdSystemTray cmd;
    QSignalSpy change(&cmd, &RyxCmdSystemTray::changeServer);
    QSignalSpy mode(&cmd, &RyxCmdSystemTray::guiSelectCdbMode);
    // Five replies, three for the server and two for the mode. Missing parts do not stop the
    // signal: ["Oslo"] gives the name and an empty address, no value gives two empty strings, and
    // a missing mode is taken as cdb.
    for (const char *json : {R"({"action": "change_server", "value": ["Paris", "10.0.0.9"]})",
                             R"({"action": "change_server", "value": ["Oslo"]})", R"({"action": "change_server"})",
                             R"({"action": "select_cdb_mode", "value": 1})", R"({"action": "select_cdb_mode"})"}) {
        const QJsonObject payload = QJsonDocument::fromJson(json).object();
        cmd.handle(&payload);
    }
    ASSERT_EQ(change.count(), 3);
    EXPECT_EQ(change.at(0), (QList<QVariant>{QStringLiteral("Paris"), QStringLiteral("10.0.0.9")}));
    EXPECT_EQ(change.at(1), (QList<QVariant>{QStringLiteral("Oslo"), QString()}));
    EXPECT_EQ(change.at(2), (QList<QVariant>{QString(), QString()}));
    ASSERT_EQ(mode.count(), 2);
    EXPECT_EQ(mode.at(0).at(0).value<RyxCmdSystemTray::CdbMode>(), RyxCmdSystemTray::no_cdb);
    EXPECT_EQ(mode.at(1).at(0).value<RyxCmdSystemTray::CdbMode>(), RyxCmdSystemTray::cdb);
}

// The key must match exactly; an enumerator name in place of the key is as unknown as "reboot",
// and both are logged with type -1. The third reply has no action at all and leaves no line, hence
// two lines for three replies.
TEST(RyxCmdSystemTrayHandle, UnknownOrMissingActionEmitsNothing)
{
    RecordedTray tray;
    LogCapture log;
    tray.handle(R"({"action": "reboot"})");
    tray.handle(R"({"action": "RyxCmdSystemTray::login"})");
    tray.handle(R"({"value": 1})");
    EXPECT_TRUE(tray.log.names.isEmpty());
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral(R"([DBG] [] Request for show interface "reboot", type #-1)"),
                                        QStringLiteral(R"([DBG] [] Request for show interface "RyxCmdSystemTray::login", type #-1)")}));
}

TEST(RyxCmdSystemTrayMeta, CdbModeTravelsInQueuedSignals)
{
    RyxCmdSystemTray cmd;
    // Looked up under the short name, without the class. A queued connection can only copy
    // arguments whose type is registered with the meta type system. The command is created first,
    // so the lookup comes after its constructor has run.
    EXPECT_NE(QMetaType::type("CdbMode"), int(QMetaType::UnknownType));
    // Starts with the other value, so no_cdb at the end can only have come through the signal.
    RyxCmdSystemTray::CdbMode got = RyxCmdSystemTray::cdb;
    QObject receiver;
    QObject::connect(&cmd, &RyxCmdSystemTray::guiSelectCdbMode, &receiver,
                     [&](RyxCmdSystemTray::CdbMode m) { got = m; }, Qt::QueuedConnection);
    const QJsonObject payload{{QStringLiteral("action"), QStringLiteral("select_cdb_mode")}, {QStringLiteral("value"), 1}};
    cmd.handle(&payload);
    // With a queued connection handle() merely posts the call; the lambda runs here, when the
    // events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(got, RyxCmdSystemTray::no_cdb);
}
