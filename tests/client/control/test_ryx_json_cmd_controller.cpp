// Command controller: registration, dispatch of incoming messages, payload choice, rejects.
#include "RyxJsonCmdController.h"
#include "RyxLogLimit.h"
#include "log_capture.h"
#include "qt_print.h"
#include "recording_cmd.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "json_object.h"

using ryx_test::LogCapture;

namespace {

// A controller with a client command for "get states" and one for "authorize", and a
// service-side command for "client info".
struct Controller : testing::Test {
    // Declared before the commands, so it is built first and destroyed last. Handlers are known to
    // it by address, as findHandler returning &states shows below.
    RyxJsonCmdController controller;
    RecordingClientCmd states{RyxJsonCmdType::GetStates};
    RecordingClientCmd auth{RyxJsonCmdType::Authorize};
    RecordingServiceCmd tray{RyxJsonCmdType::ClientInfo};

    // GoogleTest builds a new fixture for each test, so every test starts with these three
    // registrations and empty recordings.
    void SetUp() override
    {
        controller.addNewHandler(&states);
        controller.addNewHandler(&auth);
        controller.addNewHandler(&tray);
    }
    // Messages that reached a command of the fixture. Client commands record results and errors
    // apart, so both lists count; for the service command its payloads are summed.
    int handled() const { return states.results.size() + states.errors.size() + auth.results.size() + auth.errors.size() + tray.payloads.size(); }
};

} // namespace

// The object under "result" wins over "params". The choice depends on the key being there, not on
// its type: a "result" that is text or an array gives an empty payload even when "params" holds an
// object.
TEST_F(Controller, DispatchTable)
{
    enum Target { States, Auth, Tray, None };
    const struct {
        const char *message;
        Target target;
        const char *payload; // what the handler receives
        // Null means that nothing may be logged. Unparsable input is logged by length alone: the
        // unfinished row with "password" is 47 bytes long and gives "<47 bytes>", so its text
        // stays out of the log.
        const char *log;     // the one line logged, if any
    } rows[] = {
        {R"({"command": "get states", "result": {"a": 1}})", States, R"({"a": 1})", nullptr},
        {R"({"command": "get states", "params": {"p": 2}})", States, R"({"p": 2})", nullptr},
        {R"({"command": "get states", "params": {"p": 2}, "result": {"r": 3}})", States, R"({"r": 3})", nullptr},
        {R"({"command": "get states"})", States, "{}", nullptr},
        {R"({"command": "get states", "result": [1, 2]})", States, "{}", nullptr},
        {R"({"command": "get states", "result": "text", "params": {"p": 2}})", States, "{}", nullptr},
        {R"({"command": "authorize", "result": {"message": "m"}})", Auth, R"({"message": "m"})", nullptr},
        {R"({"command": "client info", "result": {"action": "login"}})", Tray, R"({"action": "login"})", nullptr},
        {"{\"command\": \"get states\", \"result\": {}}\n", States, "{}", nullptr},
        {R"({"command": "stats", "result": {}})", None, nullptr, R"([WRN] [] Not found handler for command  "stats")"},
        {R"({"command": "no such command", "result": {}})", None, nullptr,
         R"([WRN] [] Not found handler for command  "no such command")"},
        {R"({"command": 3, "result": {}})", None, nullptr, R"([WRN] [] Not found handler for command  "")"},
        {R"({"result": {"a": 1}})", None, nullptr, "[ERR] [] Not found command field"},
        {R"(["get states"])", None, nullptr, "[ERR] [] Not found command field"},
        {R"({"command": "get states", "result": )", None, nullptr, "[ERR] [] Bad command <36 bytes>"},
        {"", None, nullptr, "[ERR] [] Bad command <0 bytes>"},
        {R"({"command": "get states", "password": "hunter2")", None, nullptr, "[ERR] [] Bad command <47 bytes>"},
    };
    // One controller serves all rows. They log at most three lines of one kind, fewer than the ten
    // that the flood test below gets before lines are left out, so no expected line is held back.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        // The error lists are not cleared. No row carries an error, so one recorded by mistake
        // stays and makes handled() nonzero in a later None row.
        states.results.clear();
        auth.results.clear();
        tray.payloads.clear();
        // A new capture for each row, so the list compared below holds the lines of this message
        // alone.
        LogCapture log;
        controller.handleCmd(QByteArray(row.message));
        // The whole list is compared, so an extra line fails the row as much as a missing one.
        EXPECT_EQ(log.lines(), row.log ? QStringList{QLatin1String(row.log)} : QStringList());
        switch (row.target) {
        case States:
            // The size is asserted first because at(0) on an empty list is out of range.
            ASSERT_EQ(states.results.size(), 1);
            // Both sides are compared as parsed objects, so spacing and key order in the table do
            // not matter.
            EXPECT_EQ(states.results.at(0), ryx_test::parseObject(row.payload));
            break;
        case Auth:
            ASSERT_EQ(auth.results.size(), 1);
            EXPECT_EQ(auth.results.at(0), ryx_test::parseObject(row.payload));
            break;
        case Tray:
            ASSERT_EQ(tray.payloads.size(), 1);
            EXPECT_EQ(tray.payloads.at(0), ryx_test::parseObject(row.payload));
            break;
        case None:
            EXPECT_EQ(handled(), 0);
            break;
        }
    }
}

// An "error" object inside "result" turns the reply into an error: code and message arrive in the
// error list and the normal result path is not taken as well.
TEST_F(Controller, ErrorPayloadReachesHandleError)
{
    controller.handleCmd(R"({"command": "authorize", "result": {"error": {"code": 6543, "message": "x"}}})");
    ASSERT_EQ(auth.errors.size(), 1);
    EXPECT_EQ(auth.errors.at(0).code, 6543);
    EXPECT_EQ(auth.errors.at(0).message, QStringLiteral("x"));
    EXPECT_TRUE(auth.results.isEmpty());
}

// Reading as UTF-8 fails at 0xFC, so the bytes are read again as Latin-1, where 0xFC is U+00FC. In
// the literal, the escape ends before "r" because that is not a hex digit.
TEST_F(Controller, Latin1MessageIsReadAgainAndDispatched)
{
    // "Zürich" in Latin-1: the byte 0xFC is not valid UTF-8.
    controller.handleCmd("{\"command\": \"get states\", \"result\": {\"city\": \"Z\xfcrich\"}}\n");
    ASSERT_EQ(states.results.size(), 1);
    EXPECT_EQ(states.results.at(0).value(QStringLiteral("city")).toString(), QStringLiteral("Z\u00fcrich"));
}

// Guards the order of the two readings. The bytes C3 BC are also valid Latin-1, but would give two
// characters there instead of U+00FC, so UTF-8 has to come first.
TEST_F(Controller, Utf8MessageIsReadAsUtf8)
{
    controller.handleCmd("{\"command\": \"get states\", \"result\": {\"city\": \"Z\xc3\xbcrich\"}}\n");
    ASSERT_EQ(states.results.size(), 1);
    EXPECT_EQ(states.results.at(0).value(QStringLiteral("city")).toString(), QStringLiteral("Z\u00fcrich"));
}

TEST_F(Controller, SecondHandlerOfOneTypeIsRefusedAndNotForwarded)
{
    QSignalSpy sent(&controller, &RyxJsonCmdController::sendRyxCmd);
    RecordingClientCmd second(RyxJsonCmdType::GetStates);
    LogCapture log;
    // The first registration stays in force: the newcomer is logged and dropped, and the lookup
    // still gives the address of the first command.
    controller.addNewHandler(&second);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[ERR] [] Handler for command \"get states\" already exists")});
    EXPECT_EQ(controller.findHandler(RyxJsonCmdType::GetStates), &states);

    // A refused command is not connected to the controller either, so what it sends never comes
    // out as sendRyxCmd.
    second.sendCmd();
    EXPECT_EQ(sent.count(), 0);
    controller.handleCmd(R"({"command": "get states", "result": {}})");
    EXPECT_EQ(states.results.size(), 1);
    EXPECT_TRUE(second.results.isEmpty());
}

TEST_F(Controller, RegisteredCommandsSendThroughTheController)
{
    QSignalSpy sent(&controller, &RyxJsonCmdController::sendRyxCmd);
    states.sendCmd();
    // An answer of a service command goes out under "result", while a client command without a
    // payload has the "command" key alone.
    tray.sendSimpleError(1, QStringLiteral("m"));
    ASSERT_EQ(sent.count(), 2);
    // The first index picks the emission, the second the signal's argument. The text is indented
    // JSON with one line feed at its end.
    EXPECT_EQ(sent.at(0).at(0).toByteArray(), QByteArray("{\n    \"command\": \"get states\"\n}\n"));
    EXPECT_TRUE(sent.at(1).at(0).toByteArray().startsWith("{\n    \"command\": \"client info\",\n    \"result\": {\n"));
}

TEST_F(Controller, FindHandlerOfUnregisteredTypeIsNull)
{
    // A known type without a handler and the Unknown type both give null, so callers have to test
    // the pointer before using it.
    EXPECT_EQ(controller.findHandler(RyxJsonCmdType::Stats), nullptr);
    EXPECT_EQ(controller.findHandler(RyxJsonCmdType::Unknown), nullptr);
    EXPECT_EQ(controller.findHandler(RyxJsonCmdType::ClientInfo), &tray);
}

// Bad messages come from outside: a flood gives ten lines, then one summary a
// second; after a quiet second the next bad message is written again.
TEST_F(Controller, FloodOfBadMessagesIsSummedUp)
{
    LogCapture log;
    // The loops never return to the event loop, so all messages belong to one burst and no summary
    // can come between them.
    for (int i = 0; i < 1000; i++)
        controller.handleCmd("}\n");
    // Each kind of line has its own limit: the 1000 bad messages before did not use up the ten
    // lines of this one.
    for (int i = 0; i < 30; i++)
        controller.handleCmd(R"({"command": "stats", "result": {}})");
    const QString bad = QStringLiteral("[ERR] [] Bad command <2 bytes>");
    const QString unknown = QStringLiteral("[WRN] [] Not found handler for command  \"stats\"");
    EXPECT_EQ(log.lines().count(bad), 10);
    EXPECT_EQ(log.lines().count(unknown), 10);
    EXPECT_EQ(log.lines().size(), 20);
    // The first ten of each kind were written, so 1000 - 10 = 990 and 30 - 10 = 20 are left out.
    const QString summaries[] = {QStringLiteral("[ERR] [] Bad command: 990 more left out"),
                                 QStringLiteral("[WRN] [] Not found handler for command: 20 more left out")};
    // The summaries come from the event loop, so the test must wait: 20 lines plus one summary for
    // each kind makes 22.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().size() == 22; }, 3000)) << qPrintable(log.lines().join('\n'));
    for (const QString &summary : summaries)
        EXPECT_TRUE(log.contains(summary)) << qPrintable(summary);
    QTest::qWait(1200); // a quiet period ends the burst
    controller.handleCmd("}\n");
    // The new burst writes its first line at once: 10 + 1 bad lines, 22 + 1 in total. The quiet
    // period itself added no summary.
    EXPECT_EQ(log.lines().count(bad), 11);
    EXPECT_EQ(log.lines().size(), 23);
}

// One limit with a short period: while a flood goes on each period ends with one
// summary and nothing more is written; a quiet period starts a new burst; what is
// left out when the limit ends is summed up then.
TEST(RyxLogLimitPeriods, FloodIsSummedUpEachPeriodUntilQuiet)
{
    LogCapture log;
    // Two lines a burst and periods of 100 ms. Held by pointer so that the test can choose when
    // the limit ends.
    auto limit = std::make_unique<RyxLogLimit>(QStringLiteral("Bad thing"), QtWarningMsg, 2, 100);
    // Asks n times and counts the permissions. allow() only answers; the log therefore holds
    // nothing but the summaries.
    auto lines = [&](int n) {
        int written = 0;
        for (int i = 0; i < n; i++)
            written += limit->allow() ? 1 : 0;
        return written;
    };
    // Two of five are allowed and three left out, which the first summary reports.
    EXPECT_EQ(lines(5), 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("[WRN] [] Bad thing: 3 more left out")); }, 3000));
    // The summary does not renew the allowance while the flood lasts: all four are refused and
    // make up the next summary.
    EXPECT_EQ(lines(4), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains(QStringLiteral("[WRN] [] Bad thing: 4 more left out")); }, 3000));
    QTest::qWait(350); // a period without a line ends the burst
    // After the quiet time two are allowed again, and the third is still waiting to be summed up.
    EXPECT_EQ(lines(3), 2);
    // Destroying the limit writes the pending count at once, without waiting for the period to
    // end.
    limit.reset();
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[WRN] [] Bad thing: 3 more left out"),
                                        QStringLiteral("[WRN] [] Bad thing: 4 more left out"),
                                        QStringLiteral("[WRN] [] Bad thing: 1 more left out")}));
}
