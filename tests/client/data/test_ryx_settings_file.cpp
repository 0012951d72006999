// The settings file: read by configparser and openssl, written by them and read back, its
// mode, the per-install key across starts, failed encryption, quitting with unsaved changes.
#include "RyxBaseDataLocal.h"
#include "RyxUtils.h"
#include "data_oracles.h"
#include "log_capture.h"
#include "store_fixture.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using ryx_test::LogCapture;
using ryx_test::ReachableStore;
using ryx_test::StoreTest;
using ryx_test::startStore;

namespace {

// Runs a RyxBaseDataLocal store on an INI file in the fixture's folder and checks it from both
// sides: through the store's own getters, and through configparser and openssl, which share no
// code with it. Most tests begin with startStore, while two call initSettings and initSecretKey
// separately because the state around the key matters there. Encrypted values depend on the
// install key held in the same file, so the oracles fetch that key first and decrypt with it.
// Blocks that end a store early make the next read come from disk.
QByteArray wrapped(const QByteArray &json)
{
    return RyxUtils::toByteArray(json);
}

} // namespace

using SettingsFile = StoreTest;

TEST_F(SettingsFile, OraclesReadWhatTheStoreWrites)
{
    {
        // The store ends with this block, so everything checked below comes from the file alone.
        RyxBaseDataLocal store;
        startStore(store, iniPath());
        store.setLogin(QStringLiteral("someone@example.com"));
        // The umlaut shows that the text is encrypted as UTF-8, and the semicolon, equals sign and
        // quotes would carry meaning in an INI file if they reached it unencrypted.
        store.setPassword(QStringLiteral("p\u00e4ss;word=\"x\""));
        store.saveAuthorizationData();
        store.setAuthorizationType(RyxBaseDataLocal::AuthorizationCertificate);
        store.saveValueSetting(QStringLiteral("language"), QStringLiteral("ar"));
        store.bugReportHistory()->slotNewReport(QStringLiteral("12"));
        EXPECT_TRUE(isPrivate(iniPath()));
    }
    bool ok = false;
    const QMap<QString, QByteArray> values = ryx_test::configparserValues(iniPath(), &ok);
    ASSERT_TRUE(ok);
    const QByteArray installKey = values.value(QStringLiteral("key"));
    EXPECT_EQ(installKey.size(), 40);
    EXPECT_EQ(values.value(QStringLiteral("authorization")), QByteArray("certificate"));
    EXPECT_EQ(values.value(QStringLiteral("language")), QByteArray("ar"));

    const struct {
        const char *name;
        QByteArray plain;
    } encrypted[] = {{"login", "someone@example.com"},
                     {"password", QString(QStringLiteral("p\u00e4ss;word=\"x\"")).toUtf8()},
                     {"bugreporthistory", wrapped(R"([{"number":12,"status":"unknown"}])")}};
    for (const auto &e : encrypted) {
        SCOPED_TRACE(e.name);
        // configparser hands over the INI text of the value, which has to become raw bytes again
        // before openssl can decrypt it. A missing name gives an empty array and stops at the
        // assertion below.
        const QByteArray cipher = ryx_test::iniByteArray(values.value(QLatin1String(e.name)));
        ASSERT_FALSE(cipher.isEmpty());
        EXPECT_EQ(ryx_test::opensslIaesDecrypt(keyText(installKey), cipher, &ok), e.plain);
        EXPECT_TRUE(ok);
    }
    // Checked a second time because the store has ended since the first check, and anything
    // written on the way out must not loosen the mode.
    EXPECT_TRUE(isPrivate(iniPath()));
}

TEST_F(SettingsFile, StoreReadsWhatTheOraclesWrite)
{
    const QByteArray installKey("Invented0install0key0abcdefghij0123456789");
    const QByteArray history = wrapped(R"([{"number":7,"status":"first"},{"number":0,"status":"zero"},)"
                                       R"({"number":7,"status":"later"},{"number":9,"status":"open"}])");
    bool ok = false;
    QByteArray file = "[General]\nkey=" + installKey + "\nauthorization=Certificate\n";
    const struct {
        const char *name;
        QByteArray plain;
    } values[] = {{"login", "abc\0def"}, {"password", ""}, {"bugreporthistory", history}};
    for (const auto &v : values) {
        const QByteArray cipher = ryx_test::opensslIaesEncrypt(keyText(installKey), v.plain, &ok);
        ASSERT_TRUE(ok);
        file += ryx_test::iniByteArrayLine(v.name, cipher);
    }
    dir.write(QStringLiteral("store.ini"), file);

    RyxBaseDataLocal store;
    // The spy has to be connected before the start, since the stored list is loaded during it and
    // the signal would otherwise be missed.
    QSignalSpy loaded(store.bugReportHistory(), &RyxBugReportHistory::sigBugReportListLoaded);
    startStore(store, iniPath());
    EXPECT_EQ(store.login(), QStringLiteral("abc")); // up to the first zero byte
    EXPECT_EQ(store.password(), QString());
    // Case matters: "Certificate" is not the certificate type.
    EXPECT_EQ(store.authorizationType(), RyxBaseDataLocal::AuthorizationAccount);
    // Four entries become two: number 0 is dropped, and the second entry for 7 replaces the first,
    // so 7 ("later") and 9 remain.
    ASSERT_EQ(store.bugReportHistory()->size(), 2);
    EXPECT_EQ(store.bugReportHistory()->value(7).status, QStringLiteral("later"));
    EXPECT_EQ(loaded.size(), 1);
    // Already loaded: only the signal again.
    store.loadBugReport();
    EXPECT_EQ(loaded.size(), 2);
}

TEST_F(SettingsFile, InstallKeyIsKeptAcrossStartsAndTheFileStaysPrivate)
{
    const QString paths[] = {QString(), iniPath()}; // the default file, then a named one
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        // An empty path lets the store pick its default file, so the checks on the mode need that
        // file's real name.
        const QString file = path.isEmpty() ? defaultPath() : path;
        {
            RyxBaseDataLocal store;
            startStore(store, path);
            store.saveEncryptedSetting(QStringLiteral("tx_out"), QByteArray("kept across starts"));
            EXPECT_TRUE(isPrivate(file));
        }
        // Someone loosened the mode: the next save makes it private again.
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        RyxBaseDataLocal again;
        startStore(again, path);
        QByteArray plain;
        // This succeeds only if the second start took the key from the file; a freshly made key
        // could not recover the text.
        EXPECT_TRUE(again.loadEncryptedSettingString(QStringLiteral("tx_out"), plain));
        EXPECT_EQ(plain, QByteArray("kept across starts"));
        again.saveValueSetting(QStringLiteral("language"), QStringLiteral("fr"));
        EXPECT_TRUE(isPrivate(file));
    }
}

TEST_F(SettingsFile, OwnFileOfSeventeenMiBIsLeftAlone)
{
    // Larger than the 16 MiB that a client's file may hold: a sparse file is not read, and the
    // run keeps its settings elsewhere.
    const qint64 size = qint64(17) << 20;
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nColorTheme=dark\n");
        // Growing the file keeps the ColorTheme line at its head, so a store that did read the
        // file would find the value. That it finds none below shows the content was not used.
        ASSERT_TRUE(file.resize(size));
    }
    LogCapture log;
    {
        ReachableStore store;
        startStore(store, iniPath());
        EXPECT_NE(store.settings()->fileName(), iniPath());
        EXPECT_FALSE(store.getValueSetting(QStringLiteral("ColorTheme")).isValid());
    }
    EXPECT_EQ(QFileInfo(iniPath()).size(), size);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("it is larger than 16777216 bytes")).size(), 1)
        << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsFile, FailedEncryptionKeepsTheStoredValue)
{
    RyxBaseDataLocal store;
    // Only the settings are opened here; the key is left out so that the first save has nothing to
    // encrypt with.
    store.initSettings(iniPath());
    LogCapture log;
    // No key yet: nothing is written.
    store.saveEncryptedSetting(QStringLiteral("login"), QByteArray("before the key"));
    EXPECT_FALSE(store.getValueSetting(QStringLiteral("login")).isValid());
    EXPECT_GE(log.indexOf(QStringLiteral("Encoding error, key is null")), 0);

    store.initSecretKey();
    store.saveEncryptedSetting(QStringLiteral("login"), QByteArray("good value"));
    // The stored ciphertext is kept for comparison, so that even a rewrite of the same text under
    // different bytes would show.
    const QVariant good = store.getValueSetting(QStringLiteral("login"));
    // Cleared so that the message looked for below can only come from the oversized save.
    log.clear();
    store.saveEncryptedSetting(QStringLiteral("login"), QByteArray(524288, 'x')); // does not fit the buffer
    EXPECT_EQ(store.getValueSetting(QStringLiteral("login")), good);
    EXPECT_EQ(store.getEncryptedSetting(QStringLiteral("login")).toString(), QStringLiteral("good value"));
    EXPECT_GE(log.indexOf(QStringLiteral("[RyxBaseDataLocal] Encoding failed, setting not changed")), 0);

    // The largest value that fits is stored and read back whole.
    const QByteArray large(524287, 'y');
    store.saveEncryptedSetting(QStringLiteral("tx_out"), large);
    QByteArray back;
    EXPECT_TRUE(store.loadEncryptedSettingString(QStringLiteral("tx_out"), back));
    EXPECT_EQ(back, large);
}

TEST_F(SettingsFile, EmptyAndMissingValues)
{
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    store.saveEncryptedSetting(QStringLiteral("password"), QByteArray());
    EXPECT_EQ(store.getValueSetting(QStringLiteral("password")).toByteArray().size(), 16); // one padding block
    // The preset text tells the outcomes apart: a stored empty value clears it and returns true, a
    // missing name returns false and leaves it untouched.
    QByteArray out("stale");
    EXPECT_TRUE(store.loadEncryptedSettingString(QStringLiteral("password"), out));
    EXPECT_TRUE(out.isEmpty());
    out = "stale";
    EXPECT_FALSE(store.loadEncryptedSettingString(QStringLiteral("absent"), out));
    EXPECT_EQ(out, QByteArray("stale"));
    // This getter gives an empty text for a missing name as well, so only the bool of
    // loadEncryptedSettingString separates missing from empty.
    EXPECT_EQ(store.getEncryptedSetting(QStringLiteral("absent")).toString(), QString());

    // An empty history is stored as the encryption of a wrapped "[]".
    store.saveBugReport();
    bool ok = false;
    // The store is still open, so saveBugReport must already have brought the file up to date.
    const QMap<QString, QByteArray> values = ryx_test::configparserValues(iniPath(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ryx_test::opensslIaesDecrypt(keyText(values.value(QStringLiteral("key"))),
                                           ryx_test::iniByteArray(values.value(QStringLiteral("bugreporthistory"))), &ok),
              wrapped("[]"));
}

TEST_F(SettingsFile, QuittingWritesUnsavedChanges)
{
    dir.write(QStringLiteral("store.ini"), "[General]\nNoCdbData=1\n");
    RyxBaseDataLocal store;
    store.initSettings(iniPath());
    store.initSecretKey(); // the new key is written at once, under the file's lock
    store.removeValueSetting(QStringLiteral("NoCdbData"));
    bool ok = false;
    // The removal is still pending in memory: the file keeps the name until something writes it
    // out.
    EXPECT_TRUE(ryx_test::configparserValues(iniPath(), &ok).contains(QStringLiteral("NoCdbData")));
    EXPECT_TRUE(ok);

    // The zero timer fires only once the event loop runs; a quit called before exec would have no
    // effect and the loop would not end.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // The store is still alive at this point, so the write cannot be the work of its destructor.
    const QMap<QString, QByteArray> values = ryx_test::configparserValues(iniPath(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(values.value(QStringLiteral("key")).size(), 40);
    EXPECT_FALSE(values.contains(QStringLiteral("NoCdbData")));
    EXPECT_TRUE(isPrivate(iniPath()));
}

TEST_F(SettingsFile, AuthorizationTypeTexts)
{
    RyxBaseDataLocal store;
    startStore(store, iniPath());
    EXPECT_EQ(store.authorizationType(), RyxBaseDataLocal::AuthorizationAccount); // nothing stored
    // Type 3 does not survive the round trip: it is stored as an empty text, which reads back as
    // the account type, just as when nothing is stored.
    const struct {
        int type;
        const char *text;
        RyxBaseDataLocal::Authorization read;
    } cases[] = {{2, "certificate", RyxBaseDataLocal::AuthorizationCertificate},
                 {0, "account", RyxBaseDataLocal::AuthorizationAccount},
                 {3, "", RyxBaseDataLocal::AuthorizationAccount}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        store.setAuthorizationType(static_cast<RyxBaseDataLocal::Authorization>(c.type));
        EXPECT_EQ(store.getValueSetting(QStringLiteral("authorization")).toString(), QLatin1String(c.text));
        EXPECT_EQ(store.authorizationType(), c.read);
    }
}

TEST_F(SettingsFile, LoginSignalsOnlyChanges)
{
    // No settings are opened, as the signal depends only on the login held in memory. The second,
    // equal call must stay silent, which leaves one signal in the spy.
    RyxBaseDataLocal store;
    QSignalSpy changed(&store, &RyxBaseDataLocal::loginChanged);
    store.setLogin(QStringLiteral("a@example.com"));
    store.setLogin(QStringLiteral("a@example.com"));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("a@example.com"));
}
