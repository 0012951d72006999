// Statistics, user data, last connection, tap driver and tunnel commands.
#include "RyxCmdAndroidTunnel.h"
#include "RyxCmdLastConnectionData.h"
#include "RyxCmdStats.h"
#include "RyxCmdTunTap.h"
#include "RyxCmdUserData.h"
#include "log_capture.h"
#include "qt_print.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;

namespace {

// Parses one reply and passes it to the command. ASSERT_TRUE leaves only this helper, so after
// malformed JSON the calling test runs on with nothing handled and fails again at its own checks.
// The payload is a local, valid just for the length of the call.
void handle(RyxCmdAbstract &cmd, const char *json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    ASSERT_TRUE(document.isObject()) << json;
    const QJsonObject payload = document.object();
    cmd.handle(&payload);
}

// Runs one request and returns the bytes it put into the send signal. The spy lives only for this
// call, so a command used several times is counted from zero each time. The count is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value; an empty array then
// stands in for a signal that did not come.
QByteArray sentBy(RyxCmdAbstract &cmd, const std::function<void()> &call)
{
    QSignalSpy spy(&cmd, &RyxCmdAbstract::send);
    call();
    EXPECT_EQ(spy.count(), 1);
    return spy.isEmpty() ? QByteArray() : spy.at(0).at(0).toByteArray();
}

} // namespace

TEST(RyxCmdSmallSend, OutgoingMessagesAsExactBytes)
{
    RyxCmdStats stats;
    RyxCmdTunTap tap;
    RyxCmdUserData user;
    RyxCmdLastConnectionData last;
    RyxCmdAndroidTunnel tunnel;
    EXPECT_EQ(sentBy(stats, [&] { stats.sendCmdStatsTrafficOn(true); }),
              QByteArray("{\n    \"command\": \"stats\",\n    \"params\": {\n        \"stream\": true\n    }\n}\n"));
    EXPECT_EQ(sentBy(stats, [&] { stats.sendCmdStatsTrafficOn(false); }),
              QByteArray("{\n    \"command\": \"stats\",\n    \"params\": {\n        \"stream\": false\n    }\n}\n"));
    EXPECT_EQ(sentBy(tap, [&] { tap.sendCmd(RyxCmdTunTap::Check); }),
              QByteArray("{\n    \"command\": \"tap driver\",\n    \"params\": {\n        \"action\": \"check\"\n    }\n}\n"));
    EXPECT_EQ(sentBy(tap, [&] { tap.sendCmd(RyxCmdTunTap::Install); }),
              QByteArray("{\n    \"command\": \"tap driver\",\n    \"params\": {\n        \"action\": \"install\"\n    }\n}\n"));
    // An action given by number, not by one of the two names used above, is expected to go out as
    // "install", with the same bytes as Install.
    EXPECT_EQ(sentBy(tap, [&] { tap.sendCmd(RyxCmdTunTap::Action(7)); }),
              QByteArray("{\n    \"command\": \"tap driver\",\n    \"params\": {\n        \"action\": \"install\"\n    }\n}\n"));
    // Requests without arguments carry no "params" member at all, not an empty object.
    EXPECT_EQ(sentBy(user, [&] { user.sendCmd(); }), QByteArray("{\n    \"command\": \"get user data\"\n}\n"));
    EXPECT_EQ(sentBy(last, [&] { last.sendCmd(); }), QByteArray("{\n    \"command\": \"get last connection data\"\n}\n"));
    EXPECT_EQ(sentBy(tunnel, [&] { tunnel.sendCmd(); }), QByteArray("{\n    \"command\": \"create android tunnel\"\n}\n"));
}

TEST(RyxCmdSmallNames, ClassWideNameConstants)
{
    // These constants are the member names that the reply tests below spell out by hand in their
    // JSON.
    EXPECT_EQ(RyxCmdUserData::userParam, QStringLiteral("user"));
    EXPECT_EQ(RyxCmdUserData::passwordParam, QStringLiteral("password"));
    EXPECT_EQ(RyxCmdUserData::addressParam, QStringLiteral("address"));
    EXPECT_EQ(RyxCmdLastConnectionData::startTime, QStringLiteral("last_connection"));
}

TEST(RyxCmdStatsReply, RowsAsSignalOrWarning)
{
    const struct {
        const char *result;
        bool emitted;
        // The signal's arguments in order: read_bytes, write_bytes, read_package, write_package.
        // The first row holds a negative value and 9223372036854775807, the largest qlonglong,
        // which a double could not hold exactly; the counters arrive as strings.
        qlonglong values[4];
        // Null where the signal is expected. The two failures differ: a member that is a bare
        // number or has trailing text ("1x") gives the parse warning, while a missing member logs
        // the whole result, printed with its keys sorted.
        const char *warning;
    } rows[] = {
        {R"({"read_bytes": "1", "write_bytes": "-2", "read_package": "9223372036854775807", "write_package": "0"})", true,
         {1, -2, 9223372036854775807LL, 0}, nullptr},
        {R"({"read_bytes": 1, "write_bytes": "2", "read_package": "3", "write_package": "4"})", false, {},
         "[WRN] [] Something wrong can't parse traffic stats"},
        {R"({"read_bytes": "1x", "write_bytes": "2", "read_package": "3", "write_package": "4"})", false, {},
         "[WRN] [] Something wrong can't parse traffic stats"},
        {R"({"read_bytes": "1", "write_bytes": "2", "read_package": "3"})", false, {},
         R"([WRN] [] [RyxCmdStats] Stats result QJsonObject({"read_bytes":"1","read_package":"3","write_bytes":"2"}))"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        RyxCmdStats cmd;
        QSignalSpy spy(&cmd, &RyxCmdStats::sigReadWriteBytesStat);
        LogCapture log;
        handle(cmd, row.result);
        // Must stop the test on a wrong count, as the loop below reads the first emission.
        ASSERT_EQ(spy.count(), row.emitted ? 1 : 0);
        if (row.emitted) {
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(spy.at(0).at(i).toLongLong(), row.values[i]) << i;
        }
        EXPECT_EQ(log.lines(), row.warning ? QStringList{QLatin1String(row.warning)} : QStringList());
    }
}

// A reply with a country is answered with the country signal alone: the first row also has user,
// password and address, yet no user data signal is expected. Without a country all three members
// must be present, and an empty password is refused like unreadable data.
TEST(RyxCmdUserDataReply, CountryFirstThenUserData)
{
    const struct {
        const char *result;
        const char *country;
        // An empty list means that sigUserData must not be emitted.
        QStringList user;
        // The last row lacks the address, so the object itself is logged; its password "p" must
        // show up as "***".
        QStringList lines;
    } rows[] = {
        {R"({"country_iso": "DE", "user": "u", "password": "p", "address": "a"})", "DE", {}, {R"([DBG] [] country_iso  "DE")"}},
        {R"({"user": "u", "password": "p", "address": "a"})", nullptr, {"u", "p", "a"}, {}},
        {R"({"user": "u", "password": "", "address": "a"})", nullptr, {}, {"[WRN] [] Something wrong can't parse user data"}},
        {R"({"user": "u", "password": "p"})", nullptr, {}, {R"([WRN] [] QJsonObject({"password":"***","user":"u"}))"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.result);
        RyxCmdUserData cmd;
        QSignalSpy country(&cmd, &RyxCmdUserData::sigCoutryISOReceived);
        QSignalSpy user(&cmd, &RyxCmdUserData::sigUserData);
        LogCapture log;
        handle(cmd, row.result);
        ASSERT_EQ(country.count(), row.country ? 1 : 0);
        if (row.country) {
            EXPECT_EQ(country.at(0).at(0).toString(), QLatin1String(row.country));
        }
        ASSERT_EQ(user.count(), row.user.isEmpty() ? 0 : 1);
        if (!row.user.isEmpty()) {
            EXPECT_EQ((QStringList{user.at(0).at(0).toString(), user.at(0).at(1).toString(), user.at(0).at(2).toString()}), row.user);
        }
        // Compares the complete log, so the good user data row also proves that user and password
        // are not written to it.
        EXPECT_EQ(log.lines(), row.lines);
    }
}

TEST(RyxCmdLastConnectionReply, TimeInItsFormOrInvalid)
{
    RyxCmdLastConnectionData cmd;
    QSignalSpy spy(&cmd, &RyxCmdLastConnectionData::sigLastConnectionData);
    handle(cmd, R"({"last_connection": "07:08:09 15.12.2026"})");
    // Same moment, but not in the expected form of time first and then day.month.year. The signal
    // still comes, carrying an invalid QDateTime that a receiver has to check for.
    handle(cmd, R"({"last_connection": "2026-12-15 07:08:09"})");
    ASSERT_EQ(spy.count(), 2);
    const QDateTime first = spy.at(0).at(0).toDateTime();
    // The text has no zone and is read as local time.
    EXPECT_EQ(first, QDateTime(QDate(2026, 12, 15), QTime(7, 8, 9), Qt::LocalTime));
    EXPECT_FALSE(spy.at(1).at(0).toDateTime().isValid());

    // Capturing starts here, so only the three refused replies below count.
    LogCapture log;
    // An empty string and a number give the same parse warning; a missing member logs the object
    // instead. None of them emits, so the count stays at 2.
    handle(cmd, R"({"last_connection": ""})");
    handle(cmd, R"({"last_connection": 5})");
    handle(cmd, R"({"other": 1})");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[WRN] [] Something wrong can't parse last connection data"),
                                        QStringLiteral("[WRN] [] Something wrong can't parse last connection data"),
                                        QStringLiteral(R"([WRN] [] QJsonObject({"other":1}))")}));
}

TEST(RyxCmdTunTapReply, OkErrorOrNothing)
{
    RyxCmdTunTap cmd;
    QSignalSpy ok(&cmd, &RyxCmdTunTap::sigTapOk);
    QSignalSpy error(&cmd, &RyxCmdTunTap::sigTapError);
    handle(cmd, R"({"value": "ok"})");
    EXPECT_EQ(ok.count(), 1);
    handle(cmd, R"({"value": "error"})");
    EXPECT_EQ(error.count(), 1);
    // The value is compared with its case: "OK" is neither ok nor error. Like an empty reply it
    // leaves both counts at 1.
    handle(cmd, R"({"value": "OK"})");
    handle(cmd, R"({})");
    EXPECT_EQ(ok.count(), 1);
    EXPECT_EQ(error.count(), 1);
}

TEST(RyxCmdAndroidTunnelReply, AskedWithDefaultsForMissingMembers)
{
    RyxCmdAndroidTunnel cmd;
    QSignalSpy asked(&cmd, &RyxCmdAndroidTunnel::asked);
    LogCapture log;
    handle(cmd, R"({"address": "10.0.0.2", "gateway": "10.0.0.1", "socket": 17})");
    // An empty reply is still a request: the signal goes out with empty strings and socket 0, and
    // the same debug line is logged.
    handle(cmd, R"({})");
    ASSERT_EQ(asked.count(), 2);
    EXPECT_EQ(asked.at(0), (QList<QVariant>{QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.1"), 17}));
    EXPECT_EQ(asked.at(1), (QList<QVariant>{QString(), QString(), 0}));
    EXPECT_EQ(log.lines(), (QStringList{QStringLiteral("[DBG] [] Command to connect"), QStringLiteral("[DBG] [] Command to connect")}));
}

TEST(RyxCmdSmallErrors, ErrorsAreLoggedAndEmitNothing)
{
    // The password next to the error is there to show that masking covers error replies too.
    const char *error = R"({"error": {"code": 3, "message": "busy"}, "password": "hunter2"})";
    const QString warning = QStringLiteral(R"([WRN] [] QJsonObject({"error":{"code":3,"message":"busy"},"password":"***"}))");
    RyxCmdStats stats;
    RyxCmdUserData user;
    RyxCmdLastConnectionData last;
    RyxCmdTunTap tap;
    RyxCmdAndroidTunnel tunnel;
    QSignalSpy tunnelAsked(&tunnel, &RyxCmdAndroidTunnel::asked);
    QSignalSpy userData(&user, &RyxCmdUserData::sigUserData);
    LogCapture log;
    // The element type is spelled out because pointers to four different classes give no common
    // type to deduce.
    for (RyxCmdAbstract *cmd : std::initializer_list<RyxCmdAbstract *>{&stats, &user, &last, &tap})
        handle(*cmd, error);
    // Handled last, so its line is the fifth: this command logs just the error's message, at info
    // level, where the others log the masked object as a warning.
    handle(tunnel, error);
    EXPECT_EQ(log.lines(), (QStringList{warning, warning, warning, warning, QStringLiteral("[INF] [] \"busy\"")}));
    EXPECT_EQ(tunnelAsked.count(), 0);
    EXPECT_EQ(userData.count(), 0);
}
