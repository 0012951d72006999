// Connection and authorisation commands: outgoing bytes, reply and error-code rows.
#include "RyxCmdAuth.h"
#include "RyxCmdConnect.h"
#include "log_capture.h"
#include "qt_print.h"
#include "signal_log.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::SignalLog;

namespace {

// Takes std::function because the table rows below store their calls. The spy sits on the base
// class signal, so the same helper serves both the connection and the authorisation command.
QByteArray sentBy(RyxCmdAbstract &cmd, const std::function<void()> &call)
{
    QSignalSpy spy(&cmd, &RyxCmdAbstract::send);
    call();
    EXPECT_EQ(spy.count(), 1);
    return spy.isEmpty() ? QByteArray() : spy.at(0).at(0).toByteArray();
}

// The payload lives only for the duration of the call. Text that does not parse would become an
// empty object, so a typing error in a test's JSON behaves like the reply {}.
void handle(RyxCmdAbstract &cmd, const char *json)
{
    const QJsonObject payload = QJsonDocument::fromJson(json).object();
    cmd.handle(&payload);
}

// A connection command whose signals are recorded in order, with their texts.
struct RecordedConnect {
    RyxCmdConnect cmd;
    SignalLog log;
    QStringList texts;
    // The lambdas hold the address of this object and of its log, so a RecordedConnect has to stay
    // where it was built.
    RecordedConnect()
    {
        // connectionFail carries no text and adds to the names only. The two lists can therefore
        // differ in length, as for code 110, which gives two names and one text.
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdConnect, connectionFail);
        QObject::connect(&cmd, &RyxCmdConnect::errorMessage, [this](const QString &m) { log.names << QStringLiteral("errorMessage"); texts << m; });
        QObject::connect(&cmd, &RyxCmdConnect::errorMessageWithCode,
                         [this](const QString &m) { log.names << QStringLiteral("errorMessageWithCode"); texts << m; });
    }
};

} // namespace

TEST(RyxCmdConnectSend, EveryOperationAsExactBytes)
{
    // One command serves all the rows, so the exact bytes also show that nothing carries over: the
    // user and password of the second row must not turn up in the third.
    RyxCmdConnect cmd;
    // Arguments that are left out still shape the message: a plain connect writes updateRouteTable
    // as true, and a connect by order writes port 80 although the caller passes only an address.
    const struct {
        const char *name;
        std::function<void()> call;
        const char *bytes;
    } rows[] = {
        {"address and port only", [&] { cmd.sendCmdConnect(QStringLiteral("10.1.2.3"), 443); },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n"
         "        \"action\": \"Connect\",\n        \"address\": \"10.1.2.3\",\n        \"port\": 443,\n"
         "        \"updateRouteTable\": true\n    }\n}\n"},
        {"all seven", [&] {
             // Every argument differs from its default, so all the members appear. They come out
             // sorted by key and not in the order of the arguments.
             cmd.sendCmdConnect(QStringLiteral("h"), 1, QStringLiteral("u"), QStringLiteral("p"), false, QStringLiteral("/s.sh"), true);
         },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n"
         "        \"action\": \"Connect\",\n        \"address\": \"h\",\n        \"password\": \"p\",\n        \"port\": 1,\n"
         "        \"run_script_after_connect\": true,\n        \"run_script_path\": \"/s.sh\",\n"
         "        \"updateRouteTable\": false,\n        \"user\": \"u\"\n    }\n}\n"},
        {"script path with the run flag false", [&] {
             // The path decides whether the script members are written: with a path given, the run
             // flag is sent even when false. Empty user and password are left out, and 65535 is
             // the largest port that fits in 16 bits.
             cmd.sendCmdConnect(QStringLiteral("h"), 65535, QString(), QString(), true, QStringLiteral("/s.sh"), false);
         },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n"
         "        \"action\": \"Connect\",\n        \"address\": \"h\",\n        \"port\": 65535,\n"
         "        \"run_script_after_connect\": false,\n        \"run_script_path\": \"/s.sh\",\n"
         "        \"updateRouteTable\": true\n    }\n}\n"},
        {"run flag without a path", [&] {
             // Without a path both script members are dropped, although the run flag is true. The
             // user is sent alone, so it does not depend on a password being there.
             cmd.sendCmdConnect(QStringLiteral("h"), 2, QStringLiteral("u"), QString(), true, QString(), true);
         },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n"
         "        \"action\": \"Connect\",\n        \"address\": \"h\",\n        \"port\": 2,\n"
         "        \"updateRouteTable\": true,\n        \"user\": \"u\"\n    }\n}\n"},
        {"by order", [&] { cmd.sendCmdConnectByOrder(QStringLiteral("0xabc")); },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n"
         "        \"action\": \"ConnectByOrder\",\n        \"address\": \"0xabc\",\n        \"port\": 80\n    }\n}\n"},
        {"disconnect", [&] { cmd.sendCmdDisconnect(); },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n        \"action\": \"Disconnect\"\n    }\n}\n"},
        {"restart", [&] { cmd.sendCmdRestartService(); },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n        \"action\": \"RestartService\"\n    }\n}\n"},
        {"restart if running", [&] { cmd.sendCmdRestartService(true); },
         "{\n    \"command\": \"connection\",\n    \"params\": {\n        \"action\": \"RestartServiceIfRunning\"\n    }\n}\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sentBy(cmd, row.call), QByteArray(row.bytes));
    }
}

TEST(RyxCmdAuthSend, AllMembersAlwaysPresent)
{
    RyxCmdAuth cmd;
    // Unlike the connect command, this one keeps empty values: empty strings and port 0 are
    // written out instead of being omitted.
    EXPECT_EQ(sentBy(cmd, [&] { cmd.sendCmdAuth(QString(), 0, QString(), QString()); }),
              QByteArray("{\n    \"command\": \"authorize\",\n    \"params\": {\n"
                         "        \"action\": \"Auth\",\n        \"address\": \"\",\n        \"password\": \"\",\n"
                         "        \"port\": 0,\n        \"user\": \"\"\n    }\n}\n"));
    EXPECT_EQ(sentBy(cmd, [&] { cmd.sendCmdAuth(QStringLiteral("a"), 22, QStringLiteral("u"), QStringLiteral("p")); }),
              QByteArray("{\n    \"command\": \"authorize\",\n    \"params\": {\n"
                         "        \"action\": \"Auth\",\n        \"address\": \"a\",\n        \"password\": \"p\",\n"
                         "        \"port\": 22,\n        \"user\": \"u\"\n    }\n}\n"));
}

TEST(RyxCmdConnectReply, ErrorCodesBecomeSignalsInOrder)
{
    // Code -10 is silent. For -1025, 6543 and 110 a fixed text replaces the service's message, and
    // 110 raises connectionFail first. Code 10053 depends on its message: "Unknown error" is
    // swallowed, "Aborted" is shown. Other codes emit the message twice, plain and with the code,
    // even when it is empty.
    const struct {
        int code;
        const char *message;
        // The trailing underscore is needed because Qt defines "signals" as a macro.
        QStringList signals_;
        QStringList texts;
    } rows[] = {
        {-10, "hash", {}, {}},
        {-1025, "x", {"errorMessage"}, {"Server not available. Please, try others or the same later"}},
        {6543, "x", {"errorMessage"}, {"Server not available. Please, try others or the same later"}},
        {110, "x", {"connectionFail", "errorMessage"}, {"Server not available. Network connection is disabled."}},
        {10053, "Unknown error", {}, {}},
        {10053, "Aborted", {"errorMessage", "errorMessageWithCode"}, {"Aborted", "code: 10053, message: Aborted"}},
        {7, "%2 and %1", {"errorMessage", "errorMessageWithCode"}, {"%2 and %1", "code: 7, message: %2 and %1"}},
        {0, "", {"errorMessage", "errorMessageWithCode"}, {"", "code: 0, message: "}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        RecordedConnect r;
        // Built from objects instead of parsed text, so that the message "%2 and %1" arrives
        // untouched. It must also leave untouched: placeholders in a service message may not be
        // filled in when the code is added.
        const QJsonObject payload{
            {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), row.code}, {QStringLiteral("message"), QString::fromUtf8(row.message)}}}};
        r.cmd.handle(&payload);
        // Comparing the whole list checks the order of the signals as well as their presence.
        EXPECT_EQ(r.log.names, row.signals_);
        EXPECT_EQ(r.texts, row.texts);
    }
}

TEST(RyxCmdConnectReply, ErrorLogLinesWithPasswordMasked)
{
    RecordedConnect r;
    LogCapture log;
    // The password stands beside the error and not inside it. The whole payload is logged, so the
    // mask has to cover the members around the error too.
    handle(r.cmd, R"({"error": {"code": -10, "message": "m"}, "password": "hunter2"})");
    EXPECT_EQ(log.lines(), (QStringList{
                               QStringLiteral("[DBG] [] handleError"),
                               QStringLiteral(R"([WRN] [] QJsonObject({"error":{"code":-10,"message":"m"},"password":"***"}))"),
                               QStringLiteral("[WRN] [] Code: -10 (the hash of the conditional transaction) is temporarily ignored."),
                           }));
}

TEST(RyxCmdConnectReply, ResultMessageOrWarning)
{
    RecordedConnect r;
    LogCapture log;
    // A successful reply also delivers its text through errorMessage, so that signal does not by
    // itself mean failure.
    handle(r.cmd, R"({"message": "Connected"})");
    EXPECT_EQ(r.texts, QStringList{QStringLiteral("Connected")});
    // Sent to the same recorder on purpose: the names still hold a single errorMessage afterwards,
    // which shows that a reply without "message" only writes the warning.
    handle(r.cmd, R"({"status": "ok"})");
    EXPECT_EQ(r.log.names, QStringList{QStringLiteral("errorMessage")});
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] handleResult"), QStringLiteral("[DBG] [] handleResult"),
                                        QStringLiteral("[WRN] [] Not found mandatory parameter!")}));
}

TEST(RyxCmdAuthReply, ResultAndErrorBothEmitErrorMessage)
{
    RyxCmdAuth cmd;
    QSignalSpy messages(&cmd, &RyxCmdAuth::errorMessage);
    LogCapture log;
    handle(cmd, R"({"message": "ok"})");
    // Code 110 gets no special treatment here: the service's own text is emitted, where the
    // connection command would replace it with a fixed one.
    handle(cmd, R"({"error": {"code": 110, "message": "bad password"}, "password": "hunter2"})");
    // An empty object has no error, so it takes the result path, finds no message and warns. That
    // is why three replies give only two signals.
    handle(cmd, R"({})");
    // An ASSERT, because the lines below read elements 0 and 1.
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("ok"));
    EXPECT_EQ(messages.at(1).at(0).toString(), QStringLiteral("bad password"));
    EXPECT_EQ(log.lines(), (QStringList{
                               QStringLiteral("[DBG] [] handleResult"),
                               QStringLiteral("[DBG] [] handleError"),
                               QStringLiteral(R"([WRN] [] QJsonObject({"error":{"code":110,"message":"bad password"},"password":"***"}))"),
                               QStringLiteral("[DBG] [] handleResult"),
                               QStringLiteral("[WRN] [] Not found mandatory parameter!"),
                           }));
}
