// Command bases: name tables, outgoing message bytes, result/error split, parameter names.
#include "RyxCmdAbstract.h"
#include "RyxJsonParams.h"
#include "log_capture.h"
#include "qt_print.h"
#include "recording_cmd.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "json_object.h"

#include <stdexcept>

using ryx_test::LogCapture;

namespace {

// The bytes of the one send() the call emits.
template<typename F>
QByteArray sentBy(RyxCmdAbstract &cmd, F call)
{
    // The spy must be attached before the call, and nothing is waited for afterwards, so send has
    // to be emitted while the call runs. EXPECT_EQ does not stop on a mismatch, hence the isEmpty
    // test before at(0) is read.
    QSignalSpy spy(&cmd, &RyxCmdAbstract::send);
    call();
    EXPECT_EQ(spy.count(), 1);
    return spy.isEmpty() ? QByteArray() : spy.at(0).at(0).toByteArray();
}

} // namespace

TEST(RyxCmdNames, EveryWireNameMapsBackToItsType)
{
    // The numbers 6, 14 and 17 are absent because those types have no name. The values are spelled
    // out as integers, so renumbering the enum makes rows fail.
    const struct {
        int type;
        const char *name;
    } rows[] = {
        {0, "authorize"}, {1, "connection"}, {2, "stats"}, {3, "get states"}, {4, "get user data"},
        {5, "get last connection data"}, {7, "create android tunnel"}, {8, "get servers list"}, {9, "get news"},
        {10, "tap driver"}, {11, "ping server"}, {12, "send server data"}, {13, "send bug report"},
        {15, "bug reports status request"}, {16, "send sign up request"}, {18, "client info"}, {19, "cdb list"},
        {20, "node info"}, {21, "update operation"}, {22, "geo ip"}, {23, "data local"},
    };
    // Ties the table to the code: a name added to cmdString without a row here changes the size
    // and fails the test.
    EXPECT_EQ(RyxCmdAbstract::cmdString().size(), int(std::size(rows)));
    for (const auto &row : rows) {
        const auto type = RyxJsonCmdType(row.type);
        EXPECT_EQ(RyxCmdAbstract::commandToString(type), QLatin1String(row.name));
        EXPECT_EQ(RyxCmdAbstract::stringToCommand(QLatin1String(row.name)), type);
    }
}

TEST(RyxCmdNames, TypesWithoutNameThrow)
{
    // 6, 14 and 17 are the gaps between named types, 24 follows the last named one, and -1 and 25
    // lie outside on either side. Each must throw instead of yielding an empty or neighbouring
    // name.
    for (int type : {6, 14, 17, 24, -1, 25}) {
        SCOPED_TRACE(type);
        try {
            RyxCmdAbstract::commandToString(RyxJsonCmdType(type));
            // Reached only if the lookup returned normally, which would mean that a type without a
            // name got through.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Unknown RyxCommand. Add his to cmdStrings!");
        }
    }
}

TEST(RyxCmdNames, UnknownNamesAreMatchedExactlyAndGiveUnknown)
{
    // The rows differ from real names by case, a trailing space, a missing space or a trailing
    // newline, and one is empty. The lookup must neither trim nor fold case, and it answers
    // Unknown instead of throwing as the reverse direction does.
    for (const char *name : {"Get States", "get states ", "getstates", "", "authorize\n"})
        EXPECT_EQ(RyxCmdAbstract::stringToCommand(QLatin1String(name)), RyxJsonCmdType::Unknown) << name;
}

TEST(RyxCmdNames, GetCommandWithoutCommandMemberLogsAndGives24)
{
    LogCapture log;
    // A message with no "command" member gives NoCommand, which is kept apart from Unknown, the
    // answer for a name that is present but not in the table.
    EXPECT_EQ(RyxCmdAbstract::getCommand(QJsonDocument(ryx_test::parseObject(R"({"result": {}})"))), RyxJsonCmdType::NoCommand);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[ERR] [] Not found command field")});
}

TEST(RyxCmdSend, MessagesAreIndentedJsonWithSortedKeys)
{
    RecordingClientCmd client(RyxJsonCmdType::GetStates);
    RecordingServiceCmd service(RyxJsonCmdType::ClientInfo);
    // The keys are deliberately out of order. QJsonObject keeps its keys sorted, so they come out
    // as alpha, mid, zeta, and x before y inside mid, while the array keeps its own order 1, 2.
    const QJsonObject payload = ryx_test::parseObject(R"({"zeta": 1, "alpha": "a", "mid": {"y": true, "x": [1, 2]}})");
    const QJsonObject empty;

    // Without a payload the "params" member is left out altogether; the next call passes an empty
    // object and must keep it as an empty "params". A null pointer and an empty object are
    // therefore different messages.
    EXPECT_EQ(sentBy(client, [&] { client.sendCmd(); }), QByteArray("{\n    \"command\": \"get states\"\n}\n"));
    EXPECT_EQ(sentBy(client, [&] { client.sendCmd(&empty); }),
              QByteArray("{\n    \"command\": \"get states\",\n    \"params\": {\n    }\n}\n"));
    EXPECT_EQ(sentBy(client, [&] { client.sendCmd(&payload); }),
              QByteArray("{\n"
                         "    \"command\": \"get states\",\n"
                         "    \"params\": {\n"
                         "        \"alpha\": \"a\",\n"
                         "        \"mid\": {\n"
                         "            \"x\": [\n"
                         "                1,\n"
                         "                2\n"
                         "            ],\n"
                         "            \"y\": true\n"
                         "        },\n"
                         "        \"zeta\": 1\n"
                         "    }\n"
                         "}\n"));
    // The service side uses the same layout but puts its payload under "result" instead of
    // "params".
    EXPECT_EQ(sentBy(service, [&] { service.sendCmd(&empty); }),
              QByteArray("{\n    \"command\": \"client info\",\n    \"result\": {\n    }\n}\n"));
}

TEST(RyxCmdSend, ServiceSideSimpleErrorTravelsUnderResult)
{
    RecordingServiceCmd service(RyxJsonCmdType::ClientInfo);
    // The error object is nested inside "result" like any other service payload. The code stays a
    // JSON number, and the quotes within the text are escaped.
    EXPECT_EQ(sentBy(service, [&] { service.sendSimpleError(-7, QStringLiteral("no \"way\"")); }),
              QByteArray("{\n"
                         "    \"command\": \"client info\",\n"
                         "    \"result\": {\n"
                         "        \"error\": {\n"
                         "            \"code\": -7,\n"
                         "            \"message\": \"no \\\"way\\\"\"\n"
                         "        }\n"
                         "    }\n"
                         "}\n"));
}

TEST(RyxCmdSend, NonAsciiTextIsUtf8)
{
    RecordingClientCmd client(RyxJsonCmdType::Connection);
    const QJsonObject payload{{QStringLiteral("name"), QStringLiteral("Zürich ✓")}};
    const QByteArray bytes = sentBy(client, [&] { client.sendCmd(&payload); });
    EXPECT_TRUE(bytes.contains("\"Z\xc3\xbcrich \xe2\x9c\x93\"")) << bytes.constData();
}

TEST(RyxCmdClient, PayloadWithoutErrorGoesToHandleResult)
{
    RecordingClientCmd cmd(RyxJsonCmdType::GetStates);
    const QJsonObject payload = ryx_test::parseObject(R"({"states": {"tunnel": "true"}})");
    cmd.handle(&payload);
    ASSERT_EQ(cmd.results.size(), 1);
    EXPECT_EQ(cmd.results.at(0), payload);
    EXPECT_TRUE(cmd.errors.isEmpty());
}

TEST(RyxCmdClient, ErrorPayloadsAreSplitOrRejected)
{
    // Both members must be present, but their types are not enforced. The string "110" reads as
    // code 0 and the number 7 as an empty message, and both rows still reach handleError. A
    // missing code, a missing message or an "error" that is not an object is rejected.
    const struct {
        const char *payload;
        bool handled;
        int code;
        const char *message;
    } rows[] = {
        {R"({"error": {"code": 110, "message": "down"}})", true, 110, "down"},
        {R"({"error": {"code": "110", "message": "down"}})", true, 0, "down"},
        {R"({"error": {"code": -5, "message": 7}})", true, -5, ""},
        {R"({"error": {"code": 110}})", false, 0, nullptr},
        {R"({"error": {"message": "down"}})", false, 0, nullptr},
        {R"({"error": "text"})", false, 0, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.payload);
        // A new capture and a new command for each row keep one row's log lines and errors out of
        // the next row's checks.
        LogCapture log;
        RecordingClientCmd cmd(RyxJsonCmdType::Connection);
        const QJsonObject payload = ryx_test::parseObject(row.payload);
        cmd.handle(&payload);
        // Holds for the rejected rows too: a malformed error is logged and dropped, never passed
        // on as a result.
        EXPECT_TRUE(cmd.results.isEmpty());
        if (row.handled) {
            // Must be an ASSERT, since the next lines read element 0.
            ASSERT_EQ(cmd.errors.size(), 1);
            EXPECT_EQ(cmd.errors.at(0).code, row.code);
            EXPECT_EQ(cmd.errors.at(0).message, QLatin1String(row.message));
            EXPECT_TRUE(log.lines().isEmpty());
        } else {
            EXPECT_TRUE(cmd.errors.isEmpty());
            EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                                       "[ERR] [] Bad error response from service. Must contains: code and message")});
        }
    }
}

TEST(RyxCmdClient, KeptPayloadIsSetOnlyDuringHandleError)
{
    RecordingClientCmd cmd(RyxJsonCmdType::Connection);
    const QJsonObject payload = ryx_test::parseObject(R"({"error": {"code": 1, "message": "m"}})");
    EXPECT_EQ(cmd.keptPayload(), nullptr);
    cmd.handle(&payload);
    // Compares addresses, not contents: while handleError runs, the kept pointer refers to the
    // caller's own object. It is null again after handle returns, so it cannot outlive a payload
    // that lives on the caller's stack.
    EXPECT_EQ(cmd.keptDuringError, &payload);
    EXPECT_EQ(cmd.keptPayload(), nullptr);
}

TEST(RyxCmdLog, PasswordsAreMaskedAtAnyDepth)
{
    // Covers a password at the top, inside a nested object and inside an object within an array.
    // The bare string "password" in the list is a value and not a key, so it must stay as it is.
    const QJsonObject in = ryx_test::parseObject(R"({"password": "s1", "user": "u",
        "error": {"code": 1, "password": "s2"}, "list": [{"password": "s3"}, "password"]})");
    EXPECT_EQ(RyxCmdAbstract::maskedForLog(in), ryx_test::parseObject(R"({"password": "***", "user": "u",
        "error": {"code": 1, "password": "***"}, "list": [{"password": "***"}, "password"]})"));
}

TEST(RyxJsonParamsNames, NamesOfEveryValueAndTheGap)
{
    // The position in this array is the enum value. The null at index 11 marks the one value
    // without a name, so a new name has to be entered at its own number.
    const char *names[] = {"value", "state_name", "message", "address", "port", "user", "password", "disconnect",
                           "last_connection", "gateway", "upstream_socket", nullptr, "host", "cdb", "instance_id"};
    for (int i = 0; i < int(std::size(names)); i++) {
        SCOPED_TRACE(i);
        const auto param = RyxJsonParams::Params(i);
        if (names[i]) {
            EXPECT_EQ(RyxJsonParams::toString(param), QLatin1String(names[i]));
            // Named values are done here; only the gap goes on to the check that toString throws.
            continue;
        }
        try {
            RyxJsonParams::toString(param);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Unknown RyxJsonParams. Add his to paramsName!");
        }
    }
}

TEST(RyxJsonParamsNames, IsParamsAvailableRowsAndWarnings)
{
    // There are three ways to get false. Address is simply not in the ping list and gives no
    // warning, "get states" has an empty list and warns about that, and "stats" is not known to
    // the lookup and gives the other warning.
    const struct {
        RyxJsonCmdType cmd;
        RyxJsonParams::Params param;
        bool available;
        const char *warning;
    } rows[] = {
        {RyxJsonCmdType::PingServer, RyxJsonParams::Port, true, nullptr},
        {RyxJsonCmdType::PingServer, RyxJsonParams::Host, true, nullptr},
        {RyxJsonCmdType::PingServer, RyxJsonParams::Address, false, nullptr},
        {RyxJsonCmdType::Authorize, RyxJsonParams::Password, true, nullptr},
        {RyxJsonCmdType::Connection, RyxJsonParams::Disconnect, true, nullptr},
        {RyxJsonCmdType::LastConnection, RyxJsonParams::LastConnection, true, nullptr},
        {RyxJsonCmdType::CreateAndroidTunnel, RyxJsonParams::UpstreamSocket, true, nullptr},
        {RyxJsonCmdType::TapDriver, RyxJsonParams::Value, true, nullptr},
        {RyxJsonCmdType::CdbList, RyxJsonParams::Cdb, true, nullptr},
        {RyxJsonCmdType::GetStates, RyxJsonParams::Value, false,
         "[WRN] [] Something wrong params list for command: \"get states\" is empty!"},
        {RyxJsonCmdType::Stats, RyxJsonParams::Value, false,
         "[WRN] [] Unknown RyxJsonParams. Maybe add his to paramsName?"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(int(row.cmd));
        LogCapture log;
        EXPECT_EQ(RyxJsonParams::isParamsAvailable(row.cmd, row.param), row.available);
        // A null warning demands an empty log, so an unexpected line fails the row even when the
        // returned value is right.
        EXPECT_EQ(log.lines(), row.warning ? QStringList{QLatin1String(row.warning)} : QStringList());
    }
}
