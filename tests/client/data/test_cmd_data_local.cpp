// "data local": request payloads, value encoding both ways, the answer table.
#include "RyxCmdDataLocal.h"
#include "RyxJsonCmdController.h"
#include "log_capture.h"
#include "python_json.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// Exercises the "data local" command handler in both directions through a real controller, with
// signal spies in place of a service. Outgoing calls on the handler surface as the controller's
// send signal and are compared byte for byte; answers go in through the controller, which routes
// them to the handler, and come out as the handler's own signals. The test framework builds a new
// fixture per test, so what the handler remembers, such as having already passed on a full data
// set, does not leak between tests. The handler must be registered before an answer is fed in.
struct DataLocal : testing::Test {
    RyxJsonCmdController controller;
    RyxCmdDataLocal cmd;
    // Must stay below the controller, since members are initialised in declaration order and the
    // spy connects to it here. Because it is connected before SetUp runs, a message sent during
    // registration would be recorded too.
    QSignalSpy sent{&controller, &RyxJsonCmdController::sendRyxCmd};

    void SetUp() override { controller.addNewHandler(&cmd); }
    // Hands one answer to the controller as the service would send it.
    void answer(const QByteArray &result)
    {
        // The result is spliced in as raw text, so callers pass complete JSON: {"action":
        // "remove"} becomes {"command": "data local", "result": {"action": "remove"}}.
        controller.handleCmd(R"({"command": "data local", "result": )" + result + "}");
    }
    // The payload is the signal's first argument; an empty array means that nothing was sent since
    // the spy was last cleared.
    QByteArray lastSent() const { return sent.isEmpty() ? QByteArray() : sent.last().at(0).toByteArray(); }
};

} // namespace

TEST_F(DataLocal, RequestPayloadsAreExactMessages)
{
    struct Case {
        std::function<void(RyxCmdDataLocal &)> send;
        QByteArray expected; // compact; rendered indented by Python
    };
    // Byte arrays are built with an explicit length because a leading zero byte would otherwise
    // end the literal. The four bytes 00 ff 7b 7d encode as AP97 for the first three and fQ== for
    // the last; fb ff bf gives +/+/, which pins the two characters where the standard and URL
    // alphabets differ.
    const Case cases[] = {
        {[](auto &c) { c.requestValue(QStringLiteral("nodeOrderHistory")); },
         R"({"command":"data local","params":{"action":"get","name":"nodeOrderHistory"}})"},
        {[](auto &c) { c.requestAllData(); }, R"({"command":"data local","params":{"action":"getAll"}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QByteArray("\x00\xff{}", 4)); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":"base64,AP97fQ=="}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QByteArray("\xfb\xff\xbf", 3)); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":"base64,+/+/"}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QByteArray()); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":"base64,"}})"},
        // A text keeps its form even when it looks like the byte-array prefix.
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QStringLiteral("base64,QQ==")); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":"base64,QQ=="}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), 42); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":42}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), true); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":true}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QStringList{QStringLiteral("a"), QStringLiteral("b")}); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":["a","b"]}})"},
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QVariantMap{{QStringLiteral("x"), 1}}); },
         R"({"command":"data local","params":{"action":"set","name":"k","value":{"x":1}}})"},
        // No JSON form: "value" is left out.
        {[](auto &c) { c.sendValue(QStringLiteral("k"), QVariant()); },
         R"({"command":"data local","params":{"action":"set","name":"k"}})"},
        {[](auto &c) { c.sendRemove(QStringLiteral("k")); },
         R"({"command":"data local","params":{"action":"remove","name":"k"}})"},
        {[](auto &c) { c.sendMigrate(QJsonObject{{QStringLiteral("a"), QStringLiteral("b")}}); },
         R"({"command":"data local","params":{"action":"migration","data":{"a":"b"}}})"},
        {[](auto &c) { c.dataLocalUpdated(QJsonObject{{QStringLiteral("lang"), QStringLiteral("en")}}); },
         R"({"command":"data local","params":{"action":"localUpdate","data":{"lang":"en"}}})"},
    };
    QList<QByteArray> expected;
    for (const Case &c : cases)
        expected << c.expected;
    // The texts are rendered in one call, and the results are matched to the cases by position, so
    // the size check below has to stop the test before the loop indexes them.
    const QList<QByteArray> indented = ryx_test::pythonIndented(expected);
    ASSERT_EQ(indented.size(), expected.size());
    for (int i = 0; i < expected.size(); i++) {
        // Clearing first makes the count of one apply to this case alone, so a call that sends
        // twice or not at all is caught.
        sent.clear();
        cases[i].send(cmd);
        ASSERT_EQ(sent.count(), 1) << i;
        EXPECT_EQ(lastSent(), indented.at(i)) << expected.at(i).constData();
    }
}

TEST_F(DataLocal, SetAnswerDecodesValueByItsForm)
{
    struct Case {
        // Raw JSON text, which is why string cases carry their own quotes inside the literal.
        QByteArray value;
        QVariant expected;
    };
    const Case cases[] = {
        {R"("base64,AP97fQ==")", QByteArray("\x00\xff{}", 4)},
        {R"("base64,+/+/")", QByteArray("\xfb\xff\xbf", 3)}, // the standard alphabet, not the URL one
        {R"("base64,")", QByteArray()},
        {R"("BASE64,QQ==")", QStringLiteral("BASE64,QQ==")}, // the prefix is case-sensitive
        {R"("plain")", QStringLiteral("plain")},
        {"7", qlonglong(7)}, // whole numbers come back as 64-bit integers
        {"2.5", 2.5},
        {"true", true},
        {R"(["a",1])", QVariantList{QStringLiteral("a"), qlonglong(1)}},
        {R"({"x":"y"})", QVariantMap{{QStringLiteral("x"), QStringLiteral("y")}}},
    };
    QSignalSpy got(&cmd, &RyxCmdDataLocal::sigGotValue);
    for (const Case &c : cases) {
        got.clear();
        // The value goes last so that the closing brace can simply be appended; for the case 7 the
        // text ends in "value": 7}.
        answer(R"({"action": "set", "name": "k", "mid": 9, "value": )" + c.value + "}");
        ASSERT_EQ(got.count(), 1) << c.value.constData();
        EXPECT_EQ(got.at(0).at(0).toString(), QStringLiteral("k"));
        // The type is compared separately because QVariant equality may convert between types: an
        // int 7 would equal the expected 64-bit 7 and hide a change of type.
        EXPECT_EQ(got.at(0).at(1).userType(), c.expected.userType()) << c.value.constData();
        EXPECT_EQ(got.at(0).at(1), c.expected) << c.value.constData();
        EXPECT_EQ(got.at(0).at(2).toInt(), 9);
    }
}

// An answer without "mid" reports 0. The removal of "c" follows one with mid 4, so it also shows
// that the earlier number is not carried over.
TEST_F(DataLocal, SetAndRemoveAnswersWithoutMidGiveZero)
{
    QSignalSpy got(&cmd, &RyxCmdDataLocal::sigGotValue);
    QSignalSpy removed(&cmd, &RyxCmdDataLocal::sigGotRemove);
    answer(R"({"action": "set", "name": "a", "value": "v"})");
    answer(R"({"action": "remove", "name": "b", "mid": 4})");
    answer(R"({"action": "remove", "name": "c"})");
    ASSERT_EQ(got.count(), 1);
    EXPECT_EQ(got.at(0).at(2).toInt(), 0);
    ASSERT_EQ(removed.count(), 2);
    // Comparing the whole argument list also fixes the number and order of the signal's arguments,
    // name first and then mid.
    EXPECT_EQ(removed.at(0), QVariantList({QStringLiteral("b"), 4}));
    EXPECT_EQ(removed.at(1), QVariantList({QStringLiteral("c"), 0}));
}

// Three answers yield two signals: the second "setAll", with "de", is dropped, while the later
// "serviceDataUpdate" still gets through.
TEST_F(DataLocal, OnlyFirstSetAllIsPassedOnWithAction)
{
    QSignalSpy data(&cmd, &RyxCmdDataLocal::newDataSignal);
    answer(R"({"action": "setAll", "data": {"lang": "en"}})");
    answer(R"({"action": "setAll", "data": {"lang": "de"}})");
    answer(R"({"action": "serviceDataUpdate", "data": {"theme": "dark"}})");
    ASSERT_EQ(data.count(), 2);
    // For "setAll" the action name is merged into the data object itself, next to the "lang"
    // entry.
    EXPECT_EQ(data.at(0).at(0).toJsonObject(),
              QJsonObject({{QStringLiteral("lang"), QStringLiteral("en")}, {QStringLiteral("action"), QStringLiteral("setAll")}}));
    // An update arrives as its bare data, without an "action" entry, which lets a receiver tell
    // the two apart.
    EXPECT_EQ(data.at(1).at(0).toJsonObject(), QJsonObject({{QStringLiteral("theme"), QStringLiteral("dark")}}));
}

// Action names are matched with case, so "Set" is not "set", and "get" counts as a request only,
// not as an answer.
TEST_F(DataLocal, UnknownOrMissingActionIsIgnored)
{
    QSignalSpy data(&cmd, &RyxCmdDataLocal::newDataSignal);
    QSignalSpy got(&cmd, &RyxCmdDataLocal::sigGotValue);
    QSignalSpy removed(&cmd, &RyxCmdDataLocal::sigGotRemove);
    answer(R"({"action": "Set", "name": "a", "value": "v"})");
    answer(R"({"name": "a", "value": "v"})");
    answer(R"({"action": "get", "name": "a"})");
    // Counts cannot be negative, so a zero sum means that none of the three signals fired.
    EXPECT_EQ(data.count() + got.count() + removed.count(), 0);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(DataLocal, ErrorAnswerOnlyLogsAtDebug)
{
    QSignalSpy got(&cmd, &RyxCmdDataLocal::sigGotValue);
    // Has to exist before the answer is handled, so that the line logged meanwhile is captured.
    LogCapture log;
    answer(R"({"error": {"code": 5, "message": "no such key"}})");
    // The code and message are joined by a space, 5 and "no such key" giving "5 no such key". The
    // expected text includes the handler's full signature, so renaming the method or changing its
    // parameters breaks this check.
    EXPECT_TRUE(log.contains(QStringLiteral("[DBG] []  --->UiCMD<---  virtual void RyxCmdDataLocal::handleError(int, "
                                            "const QString&) \"5 no such key\"")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(got.count(), 0);
    EXPECT_TRUE(sent.isEmpty());
}
