// The application-wide store: announcements, the in-memory map, the service's data,
// migration and what is never logged.
#include "RyxDataLocal.h"
#include "RyxUtils.h"
#include "data_oracles.h"
#include "log_capture.h"
#include "store_fixture.h"

#include <QDate>
#include <QJsonDocument>
#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::StoreTest;

namespace {

// A store with a spy on its change announcements. The spy is declared after the store, so it is
// destroyed first and does not outlive the object it watches.
struct DataLocal : StoreTest {
    std::unique_ptr<RyxDataLocal> store;
    std::unique_ptr<QSignalSpy> announced;

    void SetUp() override
    {
        StoreTest::SetUp();
        start();
    }
    // Acts as a restart of the client: the old store is gone before the new one is built, so
    // values can reach the new one through the settings file but not from the old map. Signals
    // sent by the constructor are not counted, because the spy is attached afterwards.
    void start()
    {
        announced.reset();
        store.reset();
        store = std::make_unique<RyxDataLocal>();
        announced = std::make_unique<QSignalSpy>(store.get(), &RyxDataLocal::valueDataLocalUpdated);
    }
    // Takes the JSON object carried by the latest announcement. At least one must have been made,
    // since last() is not valid on an empty spy.
    QJsonObject last() const { return announced->last().at(0).toJsonObject(); }
    // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared byte
    // for byte.
    QByteArray lastCompact() const { return QJsonDocument(last()).toJson(QJsonDocument::Compact); }
};

// Stamps the entries with today's date, so that trimming by age leaves them alone and the limit on
// their number is what the tests see. The messages count up from 0.
QByteArray recentNotifications(int count)
{
    const QString created =
        QStringLiteral("08:00:00 ") + QLocale::c().toString(QDate::currentDate(), QStringLiteral("dd.MM.yyyy"));
    QJsonArray array;
    for (int i = 0; i < count; i++)
        array.append(QJsonObject{{QStringLiteral("isTitle"), false}, {QStringLiteral("created"), created},
                                 {QStringLiteral("message"), QString::number(i)}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

} // namespace

TEST_F(DataLocal, StoringAnnouncesChangesOnly)
{
    // announcements is the running total after the step. Storing 5 twice announces once, 6 makes
    // two, and the text 6 adds nothing because it counts as equal to the number 6.
    const struct {
        QVariant value;
        int announcements;
    } steps[] = {{5, 1}, {5, 1}, {6, 2}, {QStringLiteral("6"), 2}, {QStringLiteral("seven"), 3}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.value.toString().toStdString());
        store->saveValueSetting(QStringLiteral("rouExcMode"), s.value);
        EXPECT_EQ(announced->size(), s.announcements);
    }
    EXPECT_EQ(lastCompact(), QByteArray(R"({"settings":{"rouExcMode":"seven"}})"));
    // Nothing of it reaches the settings file.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("rouExcMode")));

    store->removeValueSetting(QStringLiteral("never stored"));
    EXPECT_EQ(announced->size(), 3);
    // A removal is announced with an empty object in place of the value; removing a name that was
    // not stored, as above, is silent.
    store->removeValueSetting(QStringLiteral("rouExcMode"));
    EXPECT_EQ(lastCompact(), QByteArray(R"({"settings":{"rouExcMode":{}}})"));
}

TEST_F(DataLocal, ColorThemeGoesToTheFileAndIsKeptAtTheNextStart)
{
    store->saveValueSetting(QStringLiteral("ColorTheme"), QStringLiteral("light"));
    EXPECT_EQ(announced->size(), 0);
    // The no-CDB data of the file is taken into the map at start as well.
    QSettings().setValue(QStringLiteral("NoCdbData"), QStringLiteral("192.0.2.30:8079"));
    start();
    EXPECT_EQ(store->getValueSetting(QStringLiteral("ColorTheme")).toString(), QStringLiteral("light"));
    EXPECT_EQ(store->getValueSetting(QStringLiteral("NoCdbData")).toString(), QStringLiteral("192.0.2.30:8079"));
    EXPECT_TRUE(isPrivate(defaultPath()));
}

TEST_F(DataLocal, AccountDataIsAnnouncedButNeverLogged)
{
    const QString password = QStringLiteral("Invented7Secret");
    LogCapture log;
    QSignalSpy changed(store.get(), &RyxBaseDataLocal::loginChanged);
    store->setLogin(QStringLiteral("user@example.test"));
    store->setLogin(QStringLiteral("user@example.test"));
    // The same login set twice changes once but is announced twice: loginChanged and
    // valueDataLocalUpdated follow different rules.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(announced->size(), 2);
    EXPECT_EQ(lastCompact(), QByteArray(R"({"login":"user@example.test"})"));
    store->setPassword(password);
    store->saveAuthorizationData();
    EXPECT_EQ(lastCompact(), QByteArray(R"({"settings":{"password":"Invented7Secret"}})"));
    // The command carries two passwords: Invented7Secret2 at the top level and Invented7Secret
    // among the settings. password() must return the top-level one. Both contain the text filtered
    // for below, so logging either would fail the test.
    store->dataFromCommand(QJsonObject{{QStringLiteral("action"), QStringLiteral("serviceDataUpdate")},
                                       {QStringLiteral("password"), password + QStringLiteral("2")},
                                       {QStringLiteral("settings"), QJsonObject{{QStringLiteral("password"), password}}}});
    EXPECT_EQ(store->password(), password + QStringLiteral("2"));
    EXPECT_TRUE(log.lines().filter(QStringLiteral("Invented7Secret")).isEmpty());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("password")));
}

TEST_F(DataLocal, AccountDataOnEveryCallCountryOnChangesOnly)
{
    const struct {
        const char *what;
        std::function<void(RyxDataLocal &)> change;
        int announcements;
        QByteArray last;
    } cases[] = {
        {"login", [](RyxDataLocal &s) { s.setLogin(QStringLiteral("user@example.test")); }, 2,
         R"({"login":"user@example.test"})"},
        {"password", [](RyxDataLocal &s) { s.setPassword(QStringLiteral("Invented8Secret")); }, 2,
         R"({"password":"Invented8Secret"})"},
        {"country", [](RyxDataLocal &s) { s.setCountryISO(QStringLiteral("NL")); }, 1, R"({"coutryISO":"NL"})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        announced->clear();
        c.change(*store);
        c.change(*store);
        EXPECT_EQ(announced->size(), c.announcements);
        EXPECT_EQ(lastCompact(), c.last);
    }
    EXPECT_EQ(store->countryISO(), QStringLiteral("NL"));
}

TEST_F(DataLocal, NotificationHistoryIsTrimmedOnStoreAndImport)
{
    store->saveValueSetting(QStringLiteral("notificationHistory"), recentNotifications(60));
    // The history travels as JSON text inside the settings object, so the announcement is unpacked
    // first and its text then parsed as an array of its own.
    const QJsonArray announcedHistory = QJsonDocument::fromJson(
        last().value(QStringLiteral("settings")).toObject().value(QStringLiteral("notificationHistory")).toString().toUtf8()).array();
    EXPECT_EQ(announcedHistory.size(), 50);
    EXPECT_EQ(QJsonDocument::fromJson(store->getValueSetting(QStringLiteral("notificationHistory")).toByteArray()).array().size(), 50);

    announced->clear();
    // An import announces nothing and treats names differently: the history is cut from 55 entries
    // to 50, text that is not JSON becomes an empty value, and key is refused, as the settings
    // file keeps the installation's own key under that name.
    store->setSettings(QJsonObject{{QStringLiteral("notificationHistory"), QString::fromUtf8(recentNotifications(55))},
                                   {QStringLiteral("nodeOrderHistory"), QStringLiteral("not json")},
                                   {QStringLiteral("key"), QStringLiteral("AttackerChosenKeyText")}});
    EXPECT_EQ(announced->size(), 0);
    // Imports hold the wrapped form.
    const QByteArray wrapped = store->getValueSetting(QStringLiteral("notificationHistory")).toByteArray();
    EXPECT_EQ(QJsonDocument::fromJson(RyxUtils::fromByteArray<QByteArray>(wrapped)).array().size(), 50);
    EXPECT_EQ(store->getValueSetting(QStringLiteral("nodeOrderHistory")).toByteArray(), RyxUtils::toByteArray(QByteArray()));
    EXPECT_FALSE(store->getValueSetting(QStringLiteral("key")).isValid());
    store->setSettings(QJsonObject{{QStringLiteral("nodeOrderHistory"), QStringLiteral(R"([ {"order": "a1"} ])")}});
    EXPECT_EQ(store->getValueSetting(QStringLiteral("nodeOrderHistory")).toByteArray(),
              RyxUtils::toByteArray(QByteArray(R"([{"order":"a1"}])")));
}

TEST_F(DataLocal, WrappedValuesAreUnwrappedOrRefused)
{
    // saveEncryptedSetting() takes the wrapped form and keeps the content, whereas setSettings()
    // in the test above keeps the wrapped form itself.
    store->saveEncryptedSetting(QStringLiteral("nodeOrderHistory"), RyxUtils::toByteArray(QByteArray("[1]")));
    EXPECT_EQ(store->getValueSetting(QStringLiteral("nodeOrderHistory")).toByteArray(), QByteArray("[1]"));
    EXPECT_EQ(announced->size(), 1);
    // Not a wrapped byte array: neither stored nor announced.
    store->saveEncryptedSetting(QStringLiteral("nodeOrderHistory"), QByteArray("\x00\x00\x00\x09[2]", 7));
    // The refused value has a length prefix of 9 with three bytes behind it, so it cannot be
    // unwrapped and the earlier value stays.
    EXPECT_EQ(store->getValueSetting(QStringLiteral("nodeOrderHistory")).toByteArray(), QByteArray("[1]"));
    EXPECT_EQ(announced->size(), 1);
    QByteArray out("stale");
    // A missing name returns false and leaves the buffer as it was; callers must go by the result,
    // not by the buffer.
    EXPECT_FALSE(store->loadEncryptedSettingString(QStringLiteral("absent"), out));
    EXPECT_EQ(out, QByteArray("stale"));
}

TEST_F(DataLocal, ServiceDataAppliesWithoutAnnouncing)
{
    QSignalSpy all(store.get(), &RyxDataLocal::allDataReceived);
    store->saveValueSetting(QStringLiteral("tx_out"), 1);
    announced->clear();
    // allReceived is a running total: setAll raises the signal once, and the three later actions
    // leave it at 1 although their data is applied too.
    const struct {
        const char *action;
        int allReceived;
    } cases[] = {{"setAll", 1}, {"serviceDataUpdate", 1}, {"", 1}, {"localUpdate", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action);
        // The action doubles as the new value, so the commands write different texts and one left
        // by the case before would be noticed.
        store->dataFromCommand(QJsonObject{
            {QStringLiteral("action"), QLatin1String(c.action)},
            {QStringLiteral("minNodeVersion"), QLatin1String(c.action)},
            {QStringLiteral("settings"), QJsonObject{{QStringLiteral("language"), QLatin1String(c.action)},
                                                     {QStringLiteral("remove"), QStringLiteral("tx_out")}}}});
        EXPECT_EQ(store->getValueSetting(QStringLiteral("language")).toString(), QLatin1String(c.action));
        EXPECT_EQ(store->minNodeVersion(), QLatin1String(c.action));
        EXPECT_FALSE(store->getValueSetting(QStringLiteral("tx_out")).isValid());
        EXPECT_EQ(all.size(), c.allReceived);
    }
    EXPECT_EQ(announced->size(), 0);
}

TEST_F(DataLocal, MigrationMarkLandsInTheFile)
{
    EXPECT_TRUE(store->needMigration());
    store->saveMigrate();
    // The mark is written to the file and kept out of the map, so it is through the file that
    // needMigration() turns false after the restart.
    EXPECT_TRUE(QSettings().value(QStringLiteral("migration")).toBool());
    EXPECT_FALSE(store->getValueSetting(QStringLiteral("migration")).isValid());
    start();
    EXPECT_FALSE(store->needMigration());
}

TEST_F(DataLocal, BugReportsAreAnnouncedNotWritten)
{
    store->bugReportHistory()->slotNewReport(QStringLiteral("77"));
    // The number arrives as text and is announced as a JSON number under two keys, with unknown as
    // the status of a new report.
    EXPECT_EQ(lastCompact(), QByteArray(R"({"bugReportHistory":[{"bugNumber":77,"number":77,"status":"unknown"}]})"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("bugreporthistory")));
}

TEST_F(DataLocal, OwnNamesInTheOrganisationsFileAreNotTheClients)
{
    // Another program of the organisation keeps values under names the store reads at start;
    // the bug-report history is even one the client's key decrypts.
    store.reset();
    const QByteArray installKey =
        QSettings(defaultPath(), QSettings::IniFormat).value(QStringLiteral("key")).toByteArray();
    ASSERT_EQ(installKey.size(), 40);
    bool ok = false;
    // Wrapped and encrypted with the client's own key, so its content gives no ground for refusing
    // it and the file it comes from is what has to decide.
    const QByteArray history = ryx_test::opensslIaesEncrypt(
        keyText(installKey), RyxUtils::toByteArray(QByteArray(R"([{"number":5,"status":"other"}])")), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ryx_test::runOther({QStringLiteral("set"), QStringLiteral("ColorTheme=other-theme"),
                                  QStringLiteral("NoCdbData=192.0.2.99:8079"), QStringLiteral("migration=true")}),
              0);
    ASSERT_EQ(ryx_test::runOther({QStringLiteral("set-bytes"),
                                  QStringLiteral("bugreporthistory=") + QString::fromLatin1(history.toHex())}),
              0);
    start();
    // taken tells whether the new store has adopted the foreign value, asking through the accessor
    // that would expose it.
    const struct {
        const char *name;
        std::function<bool(RyxDataLocal &)> taken;
    } names[] = {
        {"ColorTheme", [](RyxDataLocal &s) { return s.getValueSetting(QStringLiteral("ColorTheme")).isValid(); }},
        {"NoCdbData", [](RyxDataLocal &s) { return s.getValueSetting(QStringLiteral("NoCdbData")).isValid(); }},
        {"migration", [](RyxDataLocal &s) { return !s.needMigration(); }},
        {"bugreporthistory", [](RyxDataLocal &s) { return s.bugReportHistory()->size() > 0; }},
    };
    for (const auto &n : names) {
        SCOPED_TRACE(n.name);
        // Both checks are needed: the second shows that the foreign value really was within reach,
        // so the first does not pass for lack of one.
        EXPECT_FALSE(n.taken(*store));
        // Qt's fallback reads the other program's value.
        EXPECT_TRUE(QSettings().contains(QLatin1String(n.name)));
    }
}
