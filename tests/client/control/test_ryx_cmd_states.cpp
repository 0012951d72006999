// Indicators and the state command: text forms, reply rows as signal sequences, named states.
#include "RyxCmdStates.h"
#include "RyxState.h"
#include "log_capture.h"
#include "qt_print.h"
#include "signal_log.h"

#include <QFinalState>
#include <QSignalSpy>
#include <QStateMachine>

#include <gtest/gtest.h>

#include "json_object.h"

#include <stdexcept>

using ryx_test::LogCapture;
using ryx_test::SignalLog;

namespace {

// A state command whose every signal is recorded in order.
struct RecordedStates {
    // The command under test; the log next to it keeps signal names only, so arguments need a
    // QSignalSpy.
    RyxCmdStates cmd;
    SignalLog log;

    RecordedStates()
    {
        // The tests compare whole signal sequences, but a signal that is not recorded here cannot
        // appear in them. A signal added to the command needs its line here, or an unexpected
        // emission goes unnoticed.
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigAuthorizing);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigAuthorized);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigUnauthorizing);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigUnauthorized);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigTunnelCreated);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigTunnelDestroyed);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigTunnelCreating);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigTunnelDestroying);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigStreamOpened);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigStreamOpening);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigStreamClosed);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigStreamClosing);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigAllIndicatorStatesIsFalse);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigAllIndicatorStatesIsTrue);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigUserStateConnect);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigUserStateReconnecting);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigUserStateDisconnect);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigUserState);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigNewState);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigServerChanged);
        RYX_RECORD_SIGNAL(log, cmd, RyxCmdStates, sigServerNotChanged);
    }
    void reply(const char *result)
    {
        const QJsonObject payload = ryx_test::parseObject(result);
        cmd.handle(&payload);
    }
    // Joins the three indicators in the fixed order session/stream/tunnel, so "true/false/false"
    // means that only the session is up.
    QString states() const
    {
        return cmd.sessionIndicator()->getStringState() + QLatin1Char('/') + cmd.streamIndicator()->getStringState() +
               QLatin1Char('/') + cmd.tunnelIndicator()->getStringState();
    }
};

// Gives each test its own command and signal log as plain members. The log member is why the text
// log is named capture in the tests below.
struct States : testing::Test, RecordedStates {
};

} // namespace

TEST(RyxIndicatorText, StatesAndTypesInTextForm)
{
    const struct {
        RyxIndicator::State state;
        const char *text;
    } rows[] = {{RyxIndicator::False, "false"},
                {RyxIndicator::FalseToTrue, "false_to_true"},
                {RyxIndicator::True, "true"},
                {RyxIndicator::TrueToFalse, "true_to_false"}};
    // Goes both ways, so each text must lead back to the state it came from.
    for (const auto &row : rows) {
        EXPECT_EQ(RyxIndicator::toString(row.state), QLatin1String(row.text));
        EXPECT_EQ(RyxIndicator::fromString(QLatin1String(row.text)), row.state);
    }
    // Matching is exact: other case, empty text, a digit or a trailing blank all give False. The
    // caller cannot tell such a fallback from a real "false".
    for (const char *other : {"TRUE", "", "1", "true "})
        EXPECT_EQ(RyxIndicator::fromString(QLatin1String(other)), RyxIndicator::False) << other;

    RyxIndicator indicator(RyxIndicator::Tunnel);
    EXPECT_EQ(indicator.getStringType(), QStringLiteral("tunnel"));
    EXPECT_EQ(indicator.getStringState(), QStringLiteral("false"));
    // A type number without a text. Setting it is accepted; only asking for the text throws.
    indicator.setType(RyxIndicator::Type(3));
    // Caught by hand so that the message can be compared as well; the ADD_FAILURE line is reached
    // only if nothing was thrown.
    try {
        indicator.getStringType();
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Cant get string type in RyxIndicator");
    }
}

TEST_F(States, StartAllFalseInCreationOrder)
{
    EXPECT_EQ(states(), QStringLiteral("false/false/false"));
    // The text above is the same for all three indicators and would not show two of them swapped,
    // so their types are checked too.
    EXPECT_EQ(cmd.sessionIndicator()->type(), RyxIndicator::Session);
    EXPECT_EQ(cmd.streamIndicator()->type(), RyxIndicator::Stream);
    EXPECT_EQ(cmd.tunnelIndicator()->type(), RyxIndicator::Tunnel);
    EXPECT_TRUE(cmd.allStatesIsFalse());
    EXPECT_FALSE(cmd.allStatesIsTrue());
}

// The parts of a reply are handled in a fixed order, whatever their order in the JSON:
// user_request_state, server_change_state, state_name, then states. Within states, sigNewState
// comes first, followed by the indicators in key order session, stream, tunnel. The row that lists
// tunnel first therefore still ends with sigTunnelDestroyed and the all-false signal.
TEST_F(States, ReplyRowsEmitTheirSignalsInOrder)
{
    // Indicators are set one at a time, and the all-false condition is looked at after each one
    // that becomes false. Three "false" on a fresh command thus give three
    // sigAllIndicatorStatesIsFalse, while starting from all true only the tunnel, the last one,
    // completes the condition and gives one. A signal is emitted even if the value did not change.
    const struct {
        // Null means the reply meets a fresh command with all indicators false.
        const char *before; // applied first, its signals not checked
        const char *reply;
        // The underscore keeps the name clear of the signals keyword, which Qt defines as a macro.
        // An empty list means the reply must emit nothing, as for an unknown server_change_state;
        // an unknown user_request_state still emits sigUserState.
        QStringList signals_;
        // An unreadable text such as "up" takes a true session back to false, whereas an unknown
        // indicator name changes nothing.
        const char *after; // session/stream/tunnel
    } rows[] = {
        {nullptr, R"({"states": {"session": "true", "stream": "true", "tunnel": "true"}})",
         {"sigNewState", "sigAuthorized", "sigStreamOpened", "sigTunnelCreated", "sigAllIndicatorStatesIsTrue"}, "true/true/true"},
        {nullptr, R"({"states": {"tunnel": "false"}})", {"sigNewState", "sigTunnelDestroyed", "sigAllIndicatorStatesIsFalse"},
         "false/false/false"},
        {nullptr, R"({"states": {"session": "true_to_false", "stream": "false", "tunnel": "false"}})",
         {"sigNewState", "sigUnauthorizing", "sigStreamClosed", "sigTunnelDestroyed"}, "true_to_false/false/false"},
        {nullptr, R"({"states": {"session": "false", "stream": "false", "tunnel": "false"}})",
         {"sigNewState", "sigUnauthorized", "sigAllIndicatorStatesIsFalse", "sigStreamClosed", "sigAllIndicatorStatesIsFalse",
          "sigTunnelDestroyed", "sigAllIndicatorStatesIsFalse"},
         "false/false/false"},
        {R"({"states": {"session": "true", "stream": "true", "tunnel": "true"}})",
         R"({"states": {"tunnel": "false", "session": "false", "stream": "false"}})",
         {"sigNewState", "sigUnauthorized", "sigStreamClosed", "sigTunnelDestroyed", "sigAllIndicatorStatesIsFalse"}, "false/false/false"},
        {R"({"states": {"session": "true", "stream": "true", "tunnel": "false"}})", R"({"states": {"stream": "false"}})",
         {"sigNewState", "sigStreamClosed"}, "true/false/false"},
        {nullptr, R"({"states": {"session": "false_to_true", "stream": "false_to_true", "tunnel": "false_to_true"}})",
         {"sigNewState", "sigAuthorizing", "sigStreamOpening", "sigTunnelCreating"}, "false_to_true/false_to_true/false_to_true"},
        {R"({"states": {"session": "true", "stream": "true", "tunnel": "true"}})",
         R"({"states": {"session": "true_to_false", "stream": "true_to_false", "tunnel": "true_to_false"}})",
         {"sigNewState", "sigUnauthorizing", "sigStreamClosing", "sigTunnelDestroying"}, "true_to_false/true_to_false/true_to_false"},
        {R"({"states": {"session": "true"}})", R"({"states": {"session": "up"}})",
         {"sigNewState", "sigUnauthorized", "sigAllIndicatorStatesIsFalse"}, "false/false/false"},
        {nullptr, R"({"states": {"bogus": "true"}})", {"sigNewState"}, "false/false/false"},
        {nullptr, R"({"state_name": "reconnecting_state", "user_request_state": "Connect"})",
         {"sigUserState", "sigUserStateConnect", "sigUserStateReconnecting"}, "false/false/false"},
        {nullptr, R"({"user_request_state": "Disconnect"})", {"sigUserState", "sigUserStateDisconnect"}, "false/false/false"},
        {nullptr, R"({"user_request_state": "Pause"})", {"sigUserState"}, "false/false/false"},
        {nullptr, R"({"server_change_state": "ServerChanged"})", {"sigServerChanged"}, "false/false/false"},
        {nullptr, R"({"server_change_state": "ServerNotChanged"})", {"sigServerNotChanged"}, "false/false/false"},
        {nullptr, R"({"server_change_state": "Maybe", "state_name": "other"})", {}, "false/false/false"},
        {nullptr, R"({"user_request_state": "Disconnect", "server_change_state": "ServerChanged",
                      "state_name": "reconnecting_state", "states": {"tunnel": "true"}})",
         {"sigUserState", "sigUserStateDisconnect", "sigServerChanged", "sigUserStateReconnecting", "sigNewState", "sigTunnelCreated"},
         "false/false/true"},
        {nullptr, "{}", {}, "false/false/false"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        // A new command for each row, as the indicators keep their state between replies; the
        // fixture's own command is not used here.
        RecordedStates fresh;
        if (row.before)
            fresh.reply(row.before);
        // Forgets the signals of the preparing reply but keeps the states it set.
        fresh.log.names.clear();
        fresh.reply(row.reply);
        EXPECT_EQ(fresh.log.names, row.signals_);
        EXPECT_EQ(fresh.states(), QLatin1String(row.after));
    }
}

// Checks what the name log cannot: the indicator states at the moment of a signal, and the
// arguments.
TEST_F(States, ReceiversSeeTheNewStateAndArguments)
{
    QString seen;
    // The lambda runs inside the emit, so it reads the states as a receiver would. The reply below
    // names tunnel before stream, yet stream must already be true here because the tunnel is
    // handled last.
    QObject::connect(&cmd, &RyxCmdStates::sigTunnelCreated, [&] { seen = states(); });
    QSignalSpy newState(&cmd, &RyxCmdStates::sigNewState);
    QSignalSpy userState(&cmd, &RyxCmdStates::sigUserState);
    reply(R"({"user_request_state": "Connect", "states": {"session": "true", "tunnel": "true", "stream": "true"}})");
    EXPECT_EQ(seen, QStringLiteral("true/true/true"));
    ASSERT_EQ(newState.count(), 1);
    // The argument is the inner "states" object, not the whole reply. The comparison does not
    // depend on the order of the members.
    EXPECT_EQ(newState.at(0).at(0).toJsonObject(), ryx_test::parseObject(R"({"session": "true", "tunnel": "true", "stream": "true"})"));
    ASSERT_EQ(userState.count(), 1);
    EXPECT_EQ(userState.at(0).at(0).toString(), QStringLiteral("Connect"));
}

// Each reply first logs the object it was called with, passwords masked. Unknown user and server
// values add an error, an unknown indicator only a warning, and the all-true and all-false signals
// a debug line. Other indicator changes add no line, so setting three indicators to true gives two
// lines, not five.
TEST_F(States, LogLinesOfTheReplyRows)
{
    const struct {
        const char *reply;
        QStringList lines;
    } rows[] = {
        {"{}", {"[DBG] [] Call stateHandler QJsonObject()"}},
        {R"({"user_request_state": "Pause"})",
         {R"([DBG] [] Call stateHandler QJsonObject({"user_request_state":"Pause"}))", "[ERR] [] Unknown user state"}},
        {R"({"server_change_state": "Maybe"})",
         {R"([DBG] [] Call stateHandler QJsonObject({"server_change_state":"Maybe"}))", "[ERR] [] Unknown server changed state"}},
        {R"({"states": {"bogus": "true"}})",
         {R"([DBG] [] Call stateHandler QJsonObject({"states":{"bogus":"true"}}))", R"([WRN] [] Not found handler for  "bogus")"}},
        {R"({"states": {"tunnel": "false"}})",
         {R"([DBG] [] Call stateHandler QJsonObject({"states":{"tunnel":"false"}}))", "[DBG] [] emit sigAllStatesIsFalse signal"}},
        {R"({"states": {"session": "true", "stream": "true", "tunnel": "true"}})",
         {R"([DBG] [] Call stateHandler QJsonObject({"states":{"session":"true","stream":"true","tunnel":"true"}}))",
          "[DBG] [] emit AllStatesIsTrue signal"}},
        {R"({"password": "hunter2", "states": {}})", {R"([DBG] [] Call stateHandler QJsonObject({"password":"***","states":{}}))"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        RecordedStates fresh;
        // Created after the command, so the capture holds only what the reply logs.
        LogCapture capture;
        fresh.reply(row.reply);
        EXPECT_EQ(capture.lines(), row.lines);
    }
}

// An error reply does not reach the state handling: its debug line is absent from the log and not
// even sigNewState is emitted.
TEST_F(States, ErrorReplyIsOnlyLoggedWithPasswordsMasked)
{
    LogCapture capture;
    reply(R"({"error": {"code": 5, "message": "m"}, "password": "hunter2"})");
    EXPECT_EQ(capture.lines(),
              QStringList{QStringLiteral(R"([WRN] [] QJsonObject({"error":{"code":5,"message":"m"},"password":"***"}))")});
    EXPECT_TRUE(log.names.isEmpty());
}

TEST_F(States, RequestIsGetStatesWithoutPayload)
{
    QSignalSpy sent(&cmd, &RyxCmdAbstract::send);
    cmd.sendCmd();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).at(0).toByteArray(), QByteArray("{\n    \"command\": \"get states\"\n}\n"));
}

// The third constructor argument picks the level of the entry line: false gives info, true gives a
// warning.
TEST(RyxStateEntry, EntryIsLoggedAsInfoOrWarning)
{
    QStateMachine machine;
    RyxState quiet(QStringLiteral("Checking"), nullptr, false);
    RyxState loud(QStringLiteral("Failing"), nullptr, true);
    // Reaching a final state is what ends the machine and makes it emit finished; it adds no line
    // to the log.
    QFinalState done;
    machine.addState(&quiet);
    machine.addState(&loud);
    machine.addState(&done);
    // Transitions without a signal or event fire by themselves, so the machine runs through all
    // three states unaided.
    quiet.addTransition(&loud);
    loud.addTransition(&done);
    machine.setInitialState(&quiet);
    QSignalSpy finished(&machine, &QStateMachine::finished);
    LogCapture capture;
    // Only schedules the start. The states are entered once the event loop runs, which happens in
    // the wait below, for at most 5000 ms.
    machine.start();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(capture.lines(), (QStringList{QStringLiteral("[INF] [] Entered in state \"Checking\""),
                                            QStringLiteral("[WRN] [] Entered in state \"Failing\"")}));
    // addState made the machine the parent of these stack objects. Removing them hands ownership
    // back before they go out of scope.
    machine.removeState(&quiet);
    machine.removeState(&loud);
    machine.removeState(&done);
}
