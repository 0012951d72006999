// The JSON exchange: export and import between two stores, refused names, the
// notification trim, the size control and the update data.
#include "RyxBaseDataLocal.h"
#include "log_capture.h"
#include "store_fixture.h"

#include <QDate>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::StoreTest;
using ryx_test::startStore;

namespace {

// Dates as the notification history writes them: C-locale digits, whatever the user's locale.
QString dayText(int daysAgo)
{
    // The fixed C locale and pattern give ten ASCII characters for any present-day date, so the
    // byte sizes the tests calculate don't depend on the machine's locale.
    return QLocale::c().toString(QDate::currentDate().addDays(-daysAgo), QStringLiteral("dd.MM.yyyy"));
}

// An ordinary history entry. Its date field stays empty, so the trim can learn its age from the
// created field alone, where the date follows the time.
QJsonObject notification(int daysAgo, const QString &message)
{
    return QJsonObject{{QStringLiteral("isTitle"), false},
                       {QStringLiteral("date"), QString()},
                       {QStringLiteral("created"), QStringLiteral("10:11:12 ") + dayText(daysAgo)},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("type"), 1}};
}

// A day heading. Unlike an entry it carries its day in the date field and has no created field, so
// the trim has to read the age of the two kinds of row differently.
QJsonObject titleRow(int daysAgo)
{
    return QJsonObject{{QStringLiteral("isTitle"), true}, {QStringLiteral("date"), dayText(daysAgo)}};
}

// Each message starts with its index, which makes the entries distinct and lets a test tell which
// ones survived a trim. The prefix counts towards the size: entry 7 with messageSize 10 has a
// 12-character message, entry 12 has 13.
QJsonArray notifications(int count, int messageSize, int daysAgo = 0)
{
    QJsonArray array;
    for (int i = 0; i < count; i++)
        array.append(notification(daysAgo, QStringLiteral("%1 ").arg(i) + QString(messageSize, QLatin1Char('m'))));
    return array;
}

// The history is stored as JSON text inside a string setting, and the byte limits are checked
// against this compact form, so indented output would give other sizes.
QString compactText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// 40 notifications of today whose compact JSON is exactly `bytes` long.
QJsonArray notificationsOfSize(int bytes)
{
    // An entry takes 81 bytes besides its message. Ten messages of 102 characters, thirty of 103,
    // 39 commas and two brackets make 7391 bytes before padding.
    QJsonArray array = notifications(40, 100);
    // For 8000 bytes this gives 609, so the last message grows from 100 to 709 letters. A target
    // more than 100 bytes below the starting size would ask for a negative letter count.
    const int missing = bytes - QJsonDocument(array).toJson(QJsonDocument::Compact).size();
    // The last entry keeps its own prefix, so the padding is the sole change, and each added ASCII
    // letter lengthens the JSON by exactly one byte.
    array.replace(39, notification(0, QStringLiteral("39 ") + QString(100 + missing, QLatin1Char('m'))));
    return array;
}

const RyxBaseDataLocal::TrimLog kLog{QStringLiteral("trimmed to"), QStringLiteral("too large ("), true};

} // namespace

using SettingsJson = StoreTest;

TEST_F(SettingsJson, ExportImportsIntoAnotherStoreUnchanged)
{
    RyxBaseDataLocal source;
    startStore(source, iniPath());
    source.setLogin(QStringLiteral("someone@example.com"));
    // The two escapes are Arabic-Indic digits, so the password also has to survive encryption and
    // the trip through UTF-8 as non-ASCII text.
    source.setPassword(QStringLiteral("invented pass \u0663\u0664"));
    source.saveAuthorizationData();
    source.saveValueSetting(QStringLiteral("lastSelectedServer"), QStringLiteral("node-1.example.test"));
    source.saveValueSetting(QStringLiteral("rouExcMode"), 2);
    source.saveValueSetting(QStringLiteral("ColorTheme"), QStringLiteral("dark"));
    source.saveValueSetting(QStringLiteral("last_nodelist_update"), 5);
    source.saveValueSetting(QStringLiteral("last_nodelist_update_time"), 6);
    // The history mixes rows of today with rows four days old, so the export below shows the age
    // trim dropping a heading as well as its entry.
    source.setSettings(QJsonObject{
        {QStringLiteral("notificationHistory"),
         compactText(QJsonArray{titleRow(0), notification(0, QStringLiteral("today")), titleRow(4),
                                notification(4, QStringLiteral("too old"))})},
        {QStringLiteral("nodeOrderHistory"), QStringLiteral(R"([{"order":"abc"}])")}});
    source.bugReportHistory()->slotNewReport(QStringLiteral("31"));

    const QJsonObject exported = source.toJson();
    const QJsonObject settings = exported.value(QStringLiteral("settings")).toObject();
    // The theme and both update counters were saved above, so their absence shows that the export
    // filters them out. The bug reports are left out here because they travel under their own
    // top-level key.
    for (const char *name : {"key", "ColorTheme", "bugreporthistory", "last_nodelist_update", "last_nodelist_update_time"})
        EXPECT_FALSE(settings.contains(QLatin1String(name))) << name;
    EXPECT_EQ(settings.value(QStringLiteral("login")).toString(), QStringLiteral("someone@example.com"));
    EXPECT_EQ(settings.value(QStringLiteral("notificationHistory")).toString(),
              compactText(QJsonArray{titleRow(0), notification(0, QStringLiteral("today"))}));
    EXPECT_EQ(settings.value(QStringLiteral("nodeOrderHistory")).toString(), QStringLiteral(R"([{"order":"abc"}])"));
    // A report entered just by its number text becomes an entry whose two number fields are both
    // 31 and whose status is unknown until something sets it.
    EXPECT_EQ(exported.value(QStringLiteral("bugReportHistory")).toArray(),
              (QJsonArray{QJsonObject{{QStringLiteral("bugNumber"), 31},
                                      {QStringLiteral("number"), 31},
                                      {QStringLiteral("status"), QStringLiteral("unknown")}}}));

    // Through the wire as text, into a store with its own install key.
    const QJsonObject received = QJsonDocument::fromJson(QJsonDocument(exported).toJson()).object();
    RyxBaseDataLocal target;
    startStore(target, dir.filePath(QStringLiteral("target.ini")));
    // The spy has to be connected before the import, because it records only signals emitted after
    // its construction.
    QSignalSpy loginChanged(&target, &RyxBaseDataLocal::loginChanged);
    target.fromJson(received);
    EXPECT_EQ(loginChanged.size(), 1);
    target.loadAuthorizationDatas();
    EXPECT_EQ(target.getEncryptedSetting(QStringLiteral("password")).toString(),
              QStringLiteral("invented pass \u0663\u0664"));
    EXPECT_EQ(target.getValueSetting(QStringLiteral("rouExcMode")).toInt(), 2);
    EXPECT_EQ(target.bugReportHistory()->value(31).status, QStringLiteral("unknown"));
    // Exporting again from the target must give the same values. For the password this means that
    // the exported form doesn't depend on the install key of the store that wrote it.
    const QJsonObject again = target.settingsToJson();
    for (const char *name : {"login", "password", "notificationHistory", "nodeOrderHistory", "lastSelectedServer"})
        EXPECT_EQ(again.value(QLatin1String(name)), settings.value(QLatin1String(name))) << name;
}

TEST_F(SettingsJson, MembersTravelUnderTheirKeys)
{
    // QJsonObject writes its keys in sorted order, and the test compares bytes, so this text must
    // stay compact and sorted at both levels. Uppercase sorts first, which puts URLUpdate ahead of
    // forceDownload.
    const QByteArray members = R"({"coutryISO":"NL","dataToUpdate":{"URLUpdate":"https://dl.example.test/p.deb",)"
                               R"("forceDownload":true,"forceInstall":false,"showMessage":"New version","state":"Download",)"
                               R"("version":"9.1-2"},"login":"someone@example.test","minDashboardVersion":"2.0",)"
                               R"("minNodeVersion":"5.0","networkDefault":"examplenet","password":"invented pass",)"
                               R"("pubStage":"beta","tovmirPub":"198.51.100.9","urlSite":"https://www.example.test"})";
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    QSignalSpy login(&store, &RyxBaseDataLocal::loginChanged);
    QSignalSpy password(&store, &RyxBaseDataLocal::passwordChanged);
    const QJsonObject object = QJsonDocument::fromJson(members).object();
    // Malformed text would parse to an empty object, so the test stops here instead of failing
    // later with misleading differences.
    ASSERT_FALSE(object.isEmpty());
    // Applied twice: the account signals come every time, changed or not.
    store.fromJson(object);
    store.fromJson(object);
    EXPECT_EQ(login.size(), 2);
    EXPECT_EQ(password.size(), 2);
    QJsonObject exported = store.toJson();
    // The export adds these two sections on its own and the input has neither. With them gone, the
    // byte comparison also catches any unexpected extra key.
    exported.remove(QStringLiteral("settings"));
    exported.remove(QStringLiteral("bugReportHistory"));
    EXPECT_EQ(QJsonDocument(exported).toJson(QJsonDocument::Compact), members);
}

TEST_F(SettingsJson, ImportRefusesTheInstallKeyAndTheStoredHistory)
{
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    const QVariant key = store.getValueSetting(QStringLiteral("key"));
    store.bugReportHistory()->slotNewReport(QStringLiteral("5"));
    const QVariant history = store.getValueSetting(QStringLiteral("bugreporthistory"));
    LogCapture log;
    // The name "remove" is a command whose value names the setting to delete. Naming a setting
    // that doesn't exist must not count as a refusal, so exactly two warnings are expected, one
    // for each protected name.
    store.setSettings(QJsonObject{{QStringLiteral("key"), QStringLiteral("AttackerChosenKeyText")},
                                  {QStringLiteral("bugreporthistory"), QStringLiteral("garbage")},
                                  {QStringLiteral("remove"), QStringLiteral("absent")}});
    EXPECT_EQ(store.getValueSetting(QStringLiteral("key")), key);
    EXPECT_EQ(store.getValueSetting(QStringLiteral("bugreporthistory")), history);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("refused")).size(), 2);
    // Any other name is removed.
    store.saveValueSetting(QStringLiteral("tx_out"), 1);
    store.setSettings(QJsonObject{{QStringLiteral("remove"), QStringLiteral("tx_out")}});
    EXPECT_FALSE(store.getValueSetting(QStringLiteral("tx_out")).isValid());
}

TEST_F(SettingsJson, ThreeDayTrimKeepsRecentEntriesWithinLimits)
{
    struct Case {
        const char *what;
        QJsonArray input;
        int kept;
    };
    // Two of the six rows stay: today's heading and the entry of three days ago, as the age limit
    // is inclusive. The rows four days old go, and so do the entry with an empty created field and
    // the heading with an impossible date.
    QJsonArray mixed{titleRow(0), notification(3, QStringLiteral("edge")), titleRow(4),
                     notification(4, QStringLiteral("old")),
                     QJsonObject{{QStringLiteral("isTitle"), false}, {QStringLiteral("created"), QString()}},
                     QJsonObject{{QStringLiteral("isTitle"), true}, {QStringLiteral("date"), QStringLiteral("31.02.2020")}}};
    // Sixty short entries take 5691 bytes, so there the count limit of 50 decides. At 8001 bytes
    // one entry must go, while 8000 still fits. A count of -1 means the result is checked by its
    // properties instead.
    const Case cases[] = {{"mixed", mixed, 2},
                          {"sixty short", notifications(60, 10), 50},
                          {"exactly 8000 bytes", notificationsOfSize(8000), 40},
                          {"8001 bytes", notificationsOfSize(8001), 39},
                          {"8000 bytes and one more", notificationsOfSize(8000) + notification(0, QStringLiteral("more")), 40},
                          {"nine thousand bytes", notifications(50, 150), -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QJsonArray kept = RyxBaseDataLocal::trimNotificationHistory(c.input, 50, 8000, kLog);
        if (c.kept >= 0) {
            EXPECT_EQ(kept.size(), c.kept);
        } else {
            // The input must really be over the limit. Otherwise nothing would be dropped, and the
            // lookup of the next entry below would run past the end of the array.
            ASSERT_GT(compactText(c.input).toUtf8().size(), 8000);
            EXPECT_LE(compactText(kept).toUtf8().size(), 8000);
            // Dropped from the end only, and no more than needed.
            EXPECT_EQ(kept.first(), c.input.first());
            // Putting back the first dropped entry must break the limit, which proves the trim
            // kept as many as fit. Here 34 entries take 7981 bytes and 35 would take 8216.
            QJsonArray oneMore = kept;
            oneMore.append(c.input.at(kept.size()));
            EXPECT_GT(compactText(oneMore).toUtf8().size(), 8000);
        }
    }
}

TEST_F(SettingsJson, ExportStaysWithinTheBufferWherePossible)
{
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    // 45 notifications of ~170 bytes: about 7700 bytes, under the history's own limit.
    store.setSettings(QJsonObject{{QStringLiteral("notificationHistory"), compactText(notifications(45, 80))}});
    // Inside the export the history is a string, so each of its quotes gains a backslash, 16 per
    // entry. The 7416 bytes become 8136, and with this filler the export goes over the buffer
    // size.
    store.saveValueSetting(QStringLiteral("tx_out"), QString(3000, QLatin1Char('t')));
    LogCapture log;
    QJsonObject exported = store.toJson();
    const QJsonObject settings = exported.value(QStringLiteral("settings")).toObject();
    // The history is JSON text within JSON and has to be parsed a second time. An oversized export
    // cuts it to 20 entries, and that is enough here to keep the bug reports.
    EXPECT_EQ(QJsonDocument::fromJson(settings.value(QStringLiteral("notificationHistory")).toString().toUtf8()).array().size(), 20);
    EXPECT_LE(QJsonDocument(exported).toJson(QJsonDocument::Compact).size(), RyxBaseDataLocal::MAX_BUFFER_SIZE);
    EXPECT_GE(log.indexOf(QStringLiteral("[RyxBaseDataLocal][toJson] Generated JSON is too large (")), 0);
    EXPECT_TRUE(exported.contains(QStringLiteral("bugReportHistory")));

    // Too large even then: the bug-report history goes, and a warning says it is still over.
    store.saveValueSetting(QStringLiteral("tx_out"), QString(12000, QLatin1Char('t')));
    log.clear();
    exported = store.toJson();
    EXPECT_FALSE(exported.contains(QStringLiteral("bugReportHistory")));
    EXPECT_GE(log.indexOf(QStringLiteral("Export still exceeds MAX_BUFFER_SIZE")), 0);

    // With both large settings gone the export takes the third path, which reports the size as
    // within limits.
    store.removeValueSetting(QStringLiteral("tx_out"));
    store.removeValueSetting(QStringLiteral("notificationHistory"));
    log.clear();
    store.toJson();
    EXPECT_GE(log.indexOf(QStringLiteral("bytes (within limits)")), 0);
}

TEST_F(SettingsJson, ExportOfExactlyTheBufferSizeIsWithinLimits)
{
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    store.bugReportHistory()->slotNewReport(QStringLiteral("8"));
    // Saving an empty value first puts the key and its quotes into the base size. Each letter
    // added later then costs exactly one byte: with a base of 600, the filler is the target size
    // minus 600 letters.
    store.saveValueSetting(QStringLiteral("tx_out"), QString());
    const int base = QJsonDocument(store.toJson()).toJson(QJsonDocument::Compact).size();
    const struct {
        int size;
        bool within;
    } cases[] = {{RyxBaseDataLocal::MAX_BUFFER_SIZE, true}, {RyxBaseDataLocal::MAX_BUFFER_SIZE + 1, false}};
    // There is no notification history to shorten in this store, so a single byte over the limit
    // already costs the export its bug reports.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        store.saveValueSetting(QStringLiteral("tx_out"), QString(c.size - base, QLatin1Char('t')));
        LogCapture log;
        const QJsonObject exported = store.toJson();
        // The exact size can be checked only when nothing was dropped. One byte over, the
        // bug-report section is gone and the result is shorter than the size asked for.
        if (c.within) {
            EXPECT_EQ(QJsonDocument(exported).toJson(QJsonDocument::Compact).size(), c.size);
        }
        EXPECT_EQ(log.indexOf(QStringLiteral("bytes (within limits)")) >= 0, c.within);
        EXPECT_EQ(log.indexOf(QStringLiteral("[RyxBaseDataLocal][toJson] Generated JSON is too large (")) >= 0, !c.within);
        EXPECT_EQ(exported.contains(QStringLiteral("bugReportHistory")), c.within);
    }
}

TEST_F(SettingsJson, UpdateDataLookUp)
{
    RyxBaseDataLocal store;
    store.setDataToUpdate(QJsonObject{{QStringLiteral("state"), QStringLiteral("Default")},
                                      {QStringLiteral("version"), QStringLiteral("1.2.3")},
                                      {QStringLiteral("forceInstall"), true}});
    EXPECT_EQ(store.dataToUpdate().state, 0);
    // An empty object resets the state to 1, exported as "Download", but leaves the version and
    // the force flags as they were. A missing state is therefore not the same as an unchanged one.
    store.setDataToUpdate(QJsonObject());
    EXPECT_EQ(store.dataToUpdate().state, 1);
    EXPECT_EQ(store.dataToUpdate().version, QStringLiteral("1.2.3"));
    EXPECT_TRUE(store.dataToUpdate().forceInstall);
    // Keys that are missing at the top level are looked up in nested objects, whatever the name of
    // the object around them.
    store.setDataToUpdate(QJsonObject{{QStringLiteral("outer"),
                                       QJsonObject{{QStringLiteral("version"), QStringLiteral("2.0")},
                                                   {QStringLiteral("forceDownload"), true}}}});
    EXPECT_EQ(store.dataToUpdate().version, QStringLiteral("2.0"));
    EXPECT_TRUE(store.dataToUpdate().forceDownload);
    EXPECT_EQ(store.dataToUpdateToJson().value(QStringLiteral("state")).toString(), QStringLiteral("Download"));
    // The first nested object that holds the key gives the value.
    store.setDataToUpdate(QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("version"), QStringLiteral("3.0")}}},
                                      {QStringLiteral("b"), QJsonObject{{QStringLiteral("version"), QStringLiteral("4.0")}}}});
    // QJsonObject iterates in key order, so "a" comes before "b" regardless of the order in which
    // they were inserted.
    EXPECT_EQ(store.dataToUpdate().version, QStringLiteral("3.0"));
}

TEST_F(SettingsJson, BugReportImportNeedsNumberAndStatus)
{
    RyxBaseDataLocal store;
    // This entry exists before the import and must be gone afterwards, since an import replaces
    // the list instead of merging into it.
    store.bugReportHistory()->addBugReports(1, {1, QStringLiteral("old")});
    QSignalSpy loaded(store.bugReportHistory(), &RyxBugReportHistory::sigBugReportListLoaded);
    LogCapture log;
    // The second report has no status, so it is skipped with a log line while those around it are
    // still imported. The third has differing numbers to show that bugNumber is the lookup key and
    // number a separate field.
    store.setBugReportHistory(QJsonArray{
        QJsonObject{{QStringLiteral("bugNumber"), 4}, {QStringLiteral("number"), 4}, {QStringLiteral("status"), QStringLiteral("done")}},
        QJsonObject{{QStringLiteral("bugNumber"), 5}, {QStringLiteral("number"), 5}},
        QJsonObject{{QStringLiteral("bugNumber"), 6}, {QStringLiteral("number"), 60}, {QStringLiteral("status"), QStringLiteral("x")}}});
    EXPECT_EQ(store.bugReportHistory()->size(), 2);
    EXPECT_EQ(store.bugReportHistory()->value(4).status, QStringLiteral("done"));
    EXPECT_EQ(store.bugReportHistory()->value(6).number, 60);
    EXPECT_EQ(store.bugReportHistoryToJson().last().toObject(),
              (QJsonObject{{QStringLiteral("bugNumber"), 6}, {QStringLiteral("number"), 60}, {QStringLiteral("status"), QStringLiteral("x")}}));
    EXPECT_GE(log.indexOf(QStringLiteral("[RyxBaseDataLocal][fromJson] Error receiving bugReportHistory data")), 0);
    // An empty array is a valid import that clears the list. It emits the loaded signal too, which
    // brings the count to two.
    store.setBugReportHistory(QJsonArray());
    EXPECT_EQ(store.bugReportHistory()->size(), 0);
    EXPECT_EQ(loaded.size(), 2);
}
