// Saves of the settings file that fail: in a folder the user cannot write, and on a full disk.
// The failure is logged once, and so is the save that succeeds after it.
#include "RyxBaseDataLocal.h"
#include "log_capture.h"
#include "mount_namespace.h"
#include "qt_print.h"
#include "store_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ryx_test;

namespace {

const QByteArray kOwnKey = "Invented0install0key0abcdefghij012345678";
const QByteArray kOwnFile = "[General]\nColorTheme=dark\nkey=" + kOwnKey + "\nlanguage=fr\n";
const QString kFailed = QStringLiteral("Settings file cannot be saved");
const QString kSavedAgain = QStringLiteral("Settings file is saved again");

// Warnings with the text that name the file.
int warnings(const LogCapture &log, const QString &text, const QString &path)
{
    return log.lines(QStringLiteral("WRN")).filter(text).filter(path).size();
}

// The language and the login that a later start reads from the file.
QString laterStartReads(const QString &path)
{
    RyxBaseDataLocal store;
    startStore(store, path);
    return store.getValueSetting(QStringLiteral("language")).toString() + QLatin1Char(' ') + store.login();
}

} // namespace

using SettingsSave = StoreTest;

TEST_F(SettingsSave, FailedSaveInAReadOnlyFolderIsLoggedOnceAndSoIsTheNextGoodOne)
{
    // As an ordinary user, in a folder of the user's own that the user made read-only; the
    // file itself is clean and writable.
    const QString folder = dir.filePath(QStringLiteral("settings"));
    const QString path = dir.write(QStringLiteral("settings/store.ini"), kOwnFile);
    const int status = statusOfStoreAsNobody(
        path, {dir.path(), folder, path},
        [&](RyxBaseDataLocal &store, const LogCapture &log, const std::function<void()> &) -> int {
            if (::chmod(QFile::encodeName(folder).constData(), 0555) != 0)
                ::_exit(4);
            store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
            store.setLogin(QStringLiteral("someone@example.test"));
            store.saveAuthorizationData();
            const bool oneFailure =
                warnings(log, kFailed, path) == 1 &&
                log.lines(QStringLiteral("WRN")).filter(kFailed).filter(QStringLiteral("AccessError")).size() == 1;
            const bool unsaved = readFile(path) == kOwnFile;
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            store.saveValueSetting(QStringLiteral("ColorTheme"), QStringLiteral("light"));
            store.saveValueSetting(QStringLiteral("ColorTheme"), QStringLiteral("dark"));
            const bool savedAgain = warnings(log, kSavedAgain, path) == 1 && warnings(log, kFailed, path) == 1;
            ::_exit(!oneFailure ? 5 : !unsaved ? 6 : !savedAgain ? 7 : 0);
        });
    EXPECT_EQ(status, 0) << (status == 4   ? "not nobody"
                             : status == 5 ? "not one warning naming the file and Qt's status"
                             : status == 6 ? "saved in a read-only folder"
                             : status == 7 ? "the save after it not logged once"
                                           : "ended abnormally");
    EXPECT_EQ(laterStartReads(path), QStringLiteral("de someone@example.test")) << readFile(path).constData();
}

TEST_F(SettingsSave, FailedSaveOnAFullDiskIsLoggedOnceAndSoIsTheNextGoodOne)
{
    // The disk is a 64 KiB tmpfs in a mount namespace of the test's own.
    RYX_CONTINUE_IN_OWN_MOUNT_NAMESPACE();
    const QString disk = dir.filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    const QString mounted = mountTmpfs(disk, "64k");
    if (!mounted.isEmpty())
        GTEST_SKIP() << mounted.toStdString();
    const QString path = dir.write(QStringLiteral("disk/store.ini"), kOwnFile);
    {
        LogCapture log;
        RyxBaseDataLocal store;
        startStore(store, path);
        // Fills the disk: 16 pages at most.
        QFile filler(dir.filePath(QStringLiteral("disk/filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'f');
        for (int i = 0; i < 17 && filler.write(page) == page.size(); ++i)
            ;
        filler.close();
        store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
        store.setLogin(QStringLiteral("someone@example.test"));
        store.saveAuthorizationData();
        EXPECT_EQ(warnings(log, kFailed, path), 1) << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(kFailed).filter(QStringLiteral("AccessError")).size(), 1);
        EXPECT_EQ(readFile(path), kOwnFile);
        ASSERT_TRUE(filler.remove());
        store.saveValueSetting(QStringLiteral("ColorTheme"), QStringLiteral("light"));
        store.saveValueSetting(QStringLiteral("ColorTheme"), QStringLiteral("dark"));
        EXPECT_EQ(warnings(log, kSavedAgain, path), 1);
        EXPECT_EQ(warnings(log, kFailed, path), 1);
    }
    EXPECT_EQ(laterStartReads(path), QStringLiteral("de someone@example.test")) << readFile(path).constData();
    EXPECT_EQ(::umount(QFile::encodeName(disk).constData()), 0) << std::strerror(errno);
}

TEST_F(SettingsSave, LoginSavedAfterTheFileWentReadsAtTheNextStart)
{
    // The client's file goes during the run: removed, or replaced by a folder that is removed
    // after a save failed on it. Qt's next save writes only the names changed since.
    const struct {
        const char *what;
        bool folder;
        bool defaultFile;      // the default file with the organisation's fallback, or a named one
        bool organisationKey;  // the organisation's file holds a "key" of another program
    } cases[] = {{"removed", false, false, false},
                 {"folder, then removed", true, false, false},
                 {"default file removed", false, true, false},
                 {"default file: folder, then removed", true, true, false},
                 {"default file removed, a key in the organisation's file", false, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = c.defaultFile ? QString() : iniPath();
        const QString path = dir.write(c.defaultFile ? QStringLiteral("ExampleOrg/ExampleClient.conf")
                                                     : QStringLiteral("store.ini"),
                                       kOwnFile);
        dir.write(QStringLiteral("ExampleOrg.conf"),
                  c.organisationKey ? "[General]\nkey=licence-of-another-program-0001\n" : "[General]\n");
        LogCapture log;
        {
            RyxBaseDataLocal store;
            startStore(store, name);
            ASSERT_TRUE(QFile::remove(path));
            if (c.folder) {
                ASSERT_TRUE(QDir().mkdir(path));
                store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("while a folder"));
                ASSERT_TRUE(QDir().rmdir(path));
            }
            store.setLogin(QStringLiteral("someone@example.test"));
            store.setPassword(QStringLiteral("secret-0002"));
            store.saveAuthorizationData();
            // On the disk with the values, before anything else can end the run.
            EXPECT_TRUE(readFile(path).contains("\nkey=" + kOwnKey + "\n")) << readFile(path).constData();
        }
        RyxBaseDataLocal store;
        startStore(store, name);
        EXPECT_EQ(store.login(), QStringLiteral("someone@example.test")) << readFile(path).constData();
        EXPECT_EQ(store.password(), QStringLiteral("secret-0002"));
        // What was kept in memory while the folder was there is saved with them.
        if (c.folder) {
            EXPECT_EQ(store.getValueSetting(QStringLiteral("tx_out")), QVariant(QStringLiteral("while a folder")));
        }
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toByteArray(), kOwnKey);
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("decrypted")), QStringList());
        EXPECT_EQ(warnings(log, kFailed, path), c.folder ? 1 : 0);
        EXPECT_EQ(warnings(log, kSavedAgain, path), c.folder ? 1 : 0);
        EXPECT_EQ(warnings(log, QStringLiteral("lost its per-install key"), path), 1)
            << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(SettingsSave, FileRemovedDuringTheRunStaysRemovedWhenNothingIsSaved)
{
    const QString path = dir.write(QStringLiteral("store.ini"), kOwnFile);
    {
        RyxBaseDataLocal store;
        startStore(store, path);
        ASSERT_TRUE(QFile::remove(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << readFile(path).constData();
}
