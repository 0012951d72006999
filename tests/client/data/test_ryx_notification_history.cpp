// The notification history: day grouping, repeats within a minute, the three-day trim of
// loads and saves, the delayed save and its flush when the application quits.
#include "RyxBaseDataLocal.h"
#include "RyxDataLocal.h"
#include "RyxNotificationHistory.h"
#include "RyxUtils.h"
#include "socket_pair.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

using ryx_test::TempDir;
using ryx_test::waitFor;

namespace {

using History = RyxNotificationHistory;

// A function-local static, so one directory serves the whole run and exists before the first
// settings path is taken from it.
TempDir &configDir()
{
    static TempDir dir;
    return dir;
}

// Prepares the environment once, before the tests first call RyxDataLocal::instance(), because the
// place of the settings file follows from the config directory and the two names. Tests must
// therefore reach the store through here.
RyxDataLocal *store()
{
    static const bool ready = [] {
        qputenv("XDG_CONFIG_HOME", configDir().path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("ExampleOrg"));
        QCoreApplication::setApplicationName(QStringLiteral("ExampleNotes"));
        return true;
    }();
    Q_UNUSED(ready)
    return RyxDataLocal::instance();
}

// What the store holds under "notificationHistory", unwrapped.
QJsonArray stored()
{
    QByteArray bytes;
    if (!store()->loadEncryptedSettingString(RyxBaseDataLocal::NOTIFICATION_HISTORY, bytes))
        return {};
    return QJsonDocument::fromJson(bytes).array();
}

// Wraps the array because saveEncryptedSetting() refuses bytes that are not wrapped. The store
// applies its own limit of 50 entries on the way in.
void putStored(const QJsonArray &array)
{
    store()->saveEncryptedSetting(RyxBaseDataLocal::NOTIFICATION_HISTORY,
                                  RyxUtils::toByteArray(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

// A stored event row has created filled and date empty; type 1 is an error. A title row is the
// reverse, with its day as text and no time.
QJsonObject event(const QDateTime &created, const QString &message)
{
    return {{QStringLiteral("created"), created.toString(RyxNotification::dateFormat)},
            {QStringLiteral("message"), message}, {QStringLiteral("type"), 1},
            {QStringLiteral("isTitle"), false}, {QStringLiteral("date"), QString()}};
}
QJsonObject title(const QDate &date)
{
    return {{QStringLiteral("created"), QString()}, {QStringLiteral("message"), QString()},
            {QStringLiteral("type"), 2}, {QStringLiteral("isTitle"), true},
            {QStringLiteral("date"), date.toString(QStringLiteral("dd.MM.yyyy"))}};
}

// A save still waiting is written when the application quits: quit at once.
void writePendingSave()
{
    // quit() has no effect before the event loop runs, so a zero timer issues it from inside
    // exec().
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
}

// The history is a single shared object. The stored list is emptied before a test first asks for
// it, and deleting it afterwards makes the next instance() build a new one that loads what that
// test has stored.
struct HistoryTest : testing::Test {
    void SetUp() override { putStored({}); }
    void TearDown() override { delete History::instance(); }
    // Flattens the rows from top to bottom: a day title becomes # and its ISO date, as in
    // #2026-03-05, and an event its message.
    static QStringList messages(History *h)
    {
        QStringList out;
        for (int row = 0; row < h->rowCount(); ++row)
            out << (h->item(row).isTitle ? QStringLiteral("#") + h->item(row).date.toString(Qt::ISODate)
                                         : h->item(row).notification.message());
        return out;
    }
};

} // namespace

TEST_F(HistoryTest, RepeatWithinAMinuteIsAddedOnce)
{
    // Stay clear of a minute boundary so both appends fall in one minute.
    while (QTime::currentTime().second() >= 58)
        waitFor([] { return false; }, 200);
    History *h = History::instance();
    h->append(QStringLiteral("link down"), RyxNotification::Error);
    // Differs from the first in type and is still a repeat: message and minute decide. The first
    // entry stays as it was, so the type read below is 1.
    h->append(QStringLiteral("link down"), RyxNotification::Warning);
    h->append(QStringLiteral("link up"), RyxNotification::Notification);
    const QString today = QStringLiteral("#") + QDate::currentDate().toString(Qt::ISODate);
    EXPECT_EQ(messages(h), (QStringList{today, QStringLiteral("link up"), QStringLiteral("link down")}));
    EXPECT_EQ(h->data(h->index(0), History::IsTitle).toBool(), true);
    EXPECT_EQ(h->data(h->index(1), History::TypeString).toString(), QStringLiteral("Notification"));
    EXPECT_EQ(h->data(h->index(2), RyxNotification::TypeField).toInt(), 1);
}

TEST_F(HistoryTest, SameMessageAtThisTimeYesterdayIsANewEventUnderANewDay)
{
    // Exactly one day back gives the same hour and minute, so a comparison by clock time alone
    // would take the new event for a repeat.
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    putStored({title(yesterday.date()), event(yesterday, QStringLiteral("link down"))});
    History *h = History::instance();
    h->append(QStringLiteral("link down"), RyxNotification::Error);
    EXPECT_EQ(messages(h), (QStringList{QStringLiteral("#") + QDate::currentDate().toString(Qt::ISODate),
                                        QStringLiteral("link down"),
                                        QStringLiteral("#") + yesterday.date().toString(Qt::ISODate),
                                        QStringLiteral("link down")}));
}

TEST_F(HistoryTest, LoadGroupsByDayAndDropsRowsOlderThanThreeDays)
{
    const QDate today = QDate::currentDate();
    const QDateTime midnight(today, QTime(0, 0));
    // The cut goes by calendar day: 00:00 three days ago stays, one second earlier goes. That
    // earlier row stands under the title of the kept day, so it must be judged by its own time,
    // not by its title. The row with an unreadable date is dropped too.
    putStored({title(today), event(midnight.addSecs(60), QStringLiteral("today")),
               title(today.addDays(-3)), event(midnight.addDays(-3), QStringLiteral("three days, 00:00")),
               event(midnight.addDays(-3).addSecs(-1), QStringLiteral("four days, 23:59:59")),
               title(today.addDays(-4)), event(midnight.addDays(-4), QStringLiteral("four days")),
               QJsonObject{{QStringLiteral("created"), QStringLiteral("not a date")}, {QStringLiteral("message"), QStringLiteral("bad")}}});
    History *h = History::instance();
    EXPECT_EQ(messages(h), (QStringList{QStringLiteral("#") + today.toString(Qt::ISODate), QStringLiteral("today"),
                                        QStringLiteral("#") + today.addDays(-3).toString(Qt::ISODate),
                                        QStringLiteral("three days, 00:00")}));
    const QDate march5(2026, 3, 5);
    putStored({title(march5)});
    // A stored title of a day long past is not loaded.
    h->load();
    // load() replaces the rows held before, so the four from above are gone as well.
    EXPECT_EQ(h->rowCount(), 0);
}

TEST_F(HistoryTest, TitleRowRoles)
{
    const QDate today = QDate::currentDate();
    putStored({title(today)});
    History *h = History::instance();
    ASSERT_EQ(h->rowCount(), 1);
    const QString expected = QLocale::c().monthName(today.month()) + QLatin1Char(' ')
        + QStringLiteral("%1").arg(today.day(), 2, 10, QLatin1Char('0'));
    EXPECT_EQ(h->data(h->index(0), History::TitleDate).toString(), expected);
    EXPECT_EQ(h->data(h->index(0), History::IsTitle).toBool(), true);
    EXPECT_FALSE(h->data(h->index(5), History::IsTitle).isValid());
    EXPECT_FALSE(h->data(h->index(0), 99).isValid());
}

TEST_F(HistoryTest, EventRowRoles)
{
    const QDate today = QDate::currentDate();
    const QDateTime at(today, QTime(13, 4, 5));
    // Type 7 has no name: the number is passed on as it is and its text is empty.
    const struct {
        int type;
        const char *typeString;
    } cases[] = {{1, "Error"}, {2, "Notification"}, {3, "Warning"}, {7, ""}};
    QJsonArray rows{title(today)};
    for (const auto &c : cases) {
        QJsonObject row = event(at, QString::number(c.type));
        row.insert(QStringLiteral("type"), c.type);
        rows.append(row);
    }
    putStored(rows);
    History *h = History::instance();
    ASSERT_EQ(h->rowCount(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].type);
        const QModelIndex index = h->index(i + 1);
        EXPECT_EQ(h->data(index, RyxNotification::Created).toString(), at.toString(RyxNotification::dateFormat));
        EXPECT_EQ(h->data(index, RyxNotification::Message).toString(), QString::number(cases[i].type));
        EXPECT_EQ(h->data(index, RyxNotification::TypeField).toInt(), cases[i].type);
        EXPECT_EQ(h->data(index, History::IsTitle).toBool(), false);
        EXPECT_EQ(h->data(index, History::TitleDate).toString(), QString());
        EXPECT_EQ(h->data(index, History::TypeString).toString(), QLatin1String(cases[i].typeString));
        // 13:04:05 becomes 01:04 PM: a 12-hour clock with the seconds left out.
        EXPECT_EQ(h->data(index, History::CreatedTime).toString(), QStringLiteral("01:04 PM"));
    }
}

TEST_F(HistoryTest, ClearEmptiesTheModelAndSavesTheEmptyList)
{
    const QDateTime now = QDateTime::currentDateTime();
    putStored({title(now.date()), event(now, QStringLiteral("x"))});
    History *h = History::instance();
    ASSERT_EQ(h->rowCount(), 2);
    h->clear();
    EXPECT_EQ(h->rowCount(), 0);
    // clear() empties the model at once, while the store keeps both rows until the delayed save is
    // written.
    EXPECT_EQ(stored().size(), 2);
    EXPECT_TRUE(h->savePending());
    writePendingSave();
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(HistoryTest, SaveKeepsFiftyEntriesTwoSecondsAfterLastChange)
{
    // A title and 70 events make 71 entries. Keeping 50 leaves the title and e0 to e48, the newest
    // ones, which is why the last stored message below is e48.
    QJsonArray many{title(QDate::currentDate())};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 70; ++i)
        many.append(event(now.addSecs(-i), QStringLiteral("e%1").arg(i)));
    putStored(many);
    History *h = History::instance();
    ASSERT_EQ(h->rowCount(), 50); // the store keeps 50 of them itself
    h->save();
    EXPECT_TRUE(h->savePending());
    // Emptied behind the model's back, so that entries found later must come from the save.
    putStored({});
    // A plain wait, as the condition cannot come true. 1.5 seconds are inside the two-second
    // delay, so nothing may be written yet; the next wait reaches past it.
    waitFor([] { return false; }, 1500);
    EXPECT_EQ(stored().size(), 0);
    ASSERT_TRUE(waitFor([] { return stored().size() == 50; }, 2000));
    EXPECT_EQ(stored().at(0).toObject().value(QLatin1String("isTitle")).toBool(), true);
    EXPECT_EQ(stored().at(49).toObject().value(QLatin1String("message")).toString(), QStringLiteral("e48"));
}

TEST_F(HistoryTest, HistoryOfExactly8000BytesIsSavedWhole)
{
    const auto size = [](const QJsonArray &a) { return QJsonDocument(a).toJson(QJsonDocument::Compact).size(); };
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray rows{title(now.date())};
    for (int i = 0; i < 25; ++i)
        rows.append(event(now.addSecs(-i), QString(200, QLatin1Char('x'))));
    // An x adds one byte, so the last message is lengthened by what is missing. The title and 25
    // events take 7123 bytes at first, which makes it 1077 characters long.
    const int lastLength = 200 + 8000 - size(rows);
    rows.replace(25, event(now.addSecs(-24), QString(lastLength, QLatin1Char('x'))));
    ASSERT_EQ(size(rows), 8000);
    putStored(rows);
    History *h = History::instance();
    ASSERT_EQ(h->rowCount(), 26);
    h->save();
    putStored({});
    writePendingSave();
    EXPECT_EQ(stored(), rows);

    // One event of the same size more: the oldest goes to get back to 8000 bytes, no other.
    h->append(QString(lastLength, QLatin1Char('y')), RyxNotification::Error);
    writePendingSave();
    const QJsonArray saved = stored();
    ASSERT_EQ(saved.size(), 26);
    EXPECT_EQ(saved.at(1).toObject().value(QLatin1String("message")).toString(), QString(lastLength, QLatin1Char('y')));
    // The new event is as large as the oldest, so dropping that one brings the list back to the
    // limit. The row that was next to last is now the last.
    EXPECT_EQ(saved.last(), rows.at(24));
}

TEST_F(HistoryTest, OversizedHistoryIsCutTo8000Bytes)
{
    QJsonArray many{title(QDate::currentDate())};
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 40; ++i)
        many.append(event(now.addSecs(-i), QString(300, QLatin1Char('x'))));
    putStored(many);
    History *h = History::instance();
    h->save();
    ASSERT_TRUE(waitFor([] { return !stored().isEmpty(); }, 4000));
    const QByteArray json = QJsonDocument(stored()).toJson(QJsonDocument::Compact);
    EXPECT_LE(json.size(), 8000);
    // An event with its comma takes 382 bytes, the title with the array brackets 73. Twenty events
    // make 7713 bytes and a 21st would pass 8000, so a cut that drops no more than needed stays
    // within one event of the limit.
    EXPECT_GT(json.size(), 8000 - 400);
}

TEST_F(HistoryTest, ServiceCopyArrivingLaterIsMerged)
{
    const QDateTime now = QDateTime::currentDateTime();
    History *h = History::instance();
    h->append(QStringLiteral("local"), RyxNotification::Notification);
    putStored({title(now.date().addDays(-1)), event(now.addDays(-1), QStringLiteral("from service"))});
    // Emitted by hand in place of a service update. The local event is not in the stored list, so
    // a plain reload would lose it; the history must merge the stored rows and put the older day
    // below.
    emit store()->allDataReceived();
    EXPECT_EQ(messages(h), (QStringList{QStringLiteral("#") + now.date().toString(Qt::ISODate), QStringLiteral("local"),
                                        QStringLiteral("#") + now.date().addDays(-1).toString(Qt::ISODate),
                                        QStringLiteral("from service")}));
}

TEST_F(HistoryTest, CutoffFollowsTheLocalDateAcrossATimeZoneChange)
{
    const QByteArray oldTz = qgetenv("TZ");
    // Far apart zones: in one it may already be tomorrow, in the other still yesterday.
    qputenv("TZ", "Etc/GMT-14");
    // Makes the C library read TZ again after the change. The signs in Etc names are reversed:
    // GMT-14 is 14 hours ahead of UTC, GMT+12 twelve behind.
    tzset();
    const QDate eastToday = QDate::currentDate();
    qputenv("TZ", "Etc/GMT+12");
    tzset();
    const QDate westToday = QDate::currentDate();
    // A row of the western "today minus three days" is kept there.
    const QDateTime kept(westToday.addDays(-3), QTime(0, 0, 1));
    putStored({title(westToday.addDays(-3)), event(kept, QStringLiteral("west"))});
    History *h = History::instance();
    EXPECT_EQ(h->rowCount(), 2);
    // Seen from the eastern zone the same text is older when the dates differ.
    qputenv("TZ", "Etc/GMT-14");
    tzset();
    // Works out the cutoff anew from the current local date. An outdated event takes its day title
    // with it.
    h->removeOutdated();
    EXPECT_EQ(h->rowCount(), eastToday == westToday ? 2 : 0);
    // A variable that was not set has to be unset again, since an empty TZ is not the same as
    // none. Later tests run in the same process.
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();
}

TEST_F(HistoryTest, PendingSaveIsWrittenWhenTheApplicationQuits)
{
    History *h = History::instance();
    h->append(QStringLiteral("bye"), RyxNotification::Warning);
    ASSERT_TRUE(h->savePending());
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out
    // Quitting wrote the save at once instead of waiting out the two seconds, so nothing is left
    // to do.
    EXPECT_FALSE(h->savePending());
    ASSERT_EQ(stored().size(), 2);
    EXPECT_EQ(stored().at(1).toObject().value(QLatin1String("message")).toString(), QStringLiteral("bye"));
    EXPECT_EQ(stored().at(1).toObject().value(QLatin1String("type")).toInt(), int(RyxNotification::Warning));
}

TEST(NotificationTest, FromJsonReadsKnownMembersOnly)
{
    const RyxNotification n = RyxNotification::fromJson(
        {{QStringLiteral("created"), QStringLiteral("13:04:05 05.03.2026")}, {QStringLiteral("type"), QStringLiteral("3")},
         {QStringLiteral("message"), QStringLiteral("m")}, {QStringLiteral("extra"), 1}});
    EXPECT_EQ(n.created(), QDateTime(QDate(2026, 3, 5), QTime(13, 4, 5)));
    // The type came as the text 3 and not as a number; it is not converted and reads as 0.
    EXPECT_EQ(int(n.type()), 0);
    EXPECT_EQ(n.message(), QStringLiteral("m"));
    EXPECT_EQ(n.createdStringAM(), QStringLiteral("01:04 PM"));
    EXPECT_EQ(n.toJson().value(QLatin1String("created")).toString(), QStringLiteral("13:04:05 05.03.2026"));
    EXPECT_EQ(RyxNotification::fieldId("message"), 2);
    EXPECT_EQ(RyxNotification::fieldId("other"), 0);
}

TEST(NotificationTest, SetValueReadsTextInTheStoredFormatAndTakesTimes)
{
    RyxNotification n;
    n.setValue("created", QStringLiteral("13:04:05 05.03.2026"));
    EXPECT_EQ(n.created(), QDateTime(QDate(2026, 3, 5), QTime(13, 4, 5)));
    n.setValue(RyxNotification::Created, QDateTime(QDate(2026, 4, 1), QTime(8, 0)));
    // A time goes in as QDateTime or as text but is read back as text in the stored format.
    EXPECT_EQ(n.value("created").toString(), QStringLiteral("08:00:00 01.04.2026"));
    n.setValue("type", 3);
    n.setValue("message", QStringLiteral("m"));
    n.setValue("other", QStringLiteral("ignored"));
    EXPECT_EQ(n.value(RyxNotification::TypeField).toInt(), 3);
    EXPECT_EQ(n.value("message").toString(), QStringLiteral("m"));
    EXPECT_FALSE(n.value("other").isValid());
}
