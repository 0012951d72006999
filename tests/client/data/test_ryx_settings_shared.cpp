// The organisation's settings file, which other Qt programs of the same organisation keep
// their values in: the store reads it and never writes it. Also the limits on the client's
// own file: its size, Qt's lock and a link in its place.
#include "RyxBaseDataLocal.h"
#include "log_capture.h"
#include "qt_print.h"
#include "store_fixture.h"

#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace ryx_test;

namespace {

// The store with its settings object in reach.
struct Store : RyxBaseDataLocal {
    using RyxBaseDataLocal::settings;
};

// A snapshot taken before and after a store runs, to prove that the file was left alone. The link
// flag counts in the comparison, so a link replaced by a regular file with the same bytes and mode
// still shows as a change.
struct FileState {
    QByteArray bytes;
    mode_t mode = 0;
    bool link = false;
    bool operator==(const FileState &o) const { return bytes == o.bytes && mode == o.mode && link == o.link; }
};

// A path that does not exist gives the defaults: mode 0 and no link. A link whose target is gone
// gives link true and mode 0, because the two lookups below fail independently.
FileState stateOf(const QString &path)
{
    FileState state;
    struct stat st;
    // lstat looks at the name itself. With stat the target would be reported and the link flag
    // would stay false.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        state.link = S_ISLNK(st.st_mode);
    // stat follows the link, so the mode is the target's. It still holds the file type bits, which
    // is why a test that wants the permissions alone has to mask them.
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        state.mode = st.st_mode;
    state.bytes = readFile(path);
    return state;
}

// A variant that the tests expect the store to refuse. It brings its own section header, so it can
// be appended to a file that ends in a newline without adding names to the section before it.
const QByteArray kHostile = "[Hostile]\nvictim=@Variant(" + escaped(be32(9) + be32(0x7fffffff)) + ")\n";
// Reading ColorTheme as dark is how the tests below tell that the client's own file was in use.
const QByteArray kOwnFile = "[General]\nColorTheme=dark\nkey=Invented0install0key0abcdefghij012345678\nlanguage=fr\n";

// Warnings that name the file.
int warningsNaming(const LogCapture &log, const QString &path)
{
    // The filter matches substrings. The organisation's path is not contained in the shared one,
    // since the folder "shared" stands between, so a warning that names only the link's target is
    // not counted for the link.
    return log.lines(QStringLiteral("WRN")).filter(path).size();
}

} // namespace

// Lays out the places settings can come from inside the test's folder: the client's file, the
// organisation's file, and a "system" subfolder for the system-wide pair. The organisation's file
// is a plain file or a link into "shared", depending on the test.
struct SettingsShared : StoreTest {
    void SetUp() override
    {
        // The base goes first, so that its setup is done before a path below its folder is needed.
        StoreTest::SetUp();
        // The system-wide files of the tests, never the machine's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemPath());
        // Qt keeps a separate path for each format and scope, so both formats are redirected. The
        // change affects only QSettings objects created afterwards, so it has to come before a
        // store starts.
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemPath());
    }
    QString systemPath() const { return dir.filePath(QStringLiteral("system")); }
    QString organisationPath() const { return dir.filePath(QStringLiteral("ExampleOrg.conf")); }
    QString sharedPath() const { return dir.filePath(QStringLiteral("shared/ExampleOrg.conf")); }

    // The other program's values in a file of mode 0644 that the organisation's name links to.
    void writeLinkedOrganisationFile(const QByteArray &appended = QByteArray())
    {
        // The other program creates the file under the organisation's name. An ASSERT in a helper
        // returns from the helper alone: the failure is recorded, but the calling test goes on.
        ASSERT_EQ(runOther({QStringLiteral("write")}), 0);
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("shared"))));
        // Moving the file frees the organisation's name for the link below; symlink fails on a
        // name that exists.
        ASSERT_EQ(::rename(QFile::encodeName(organisationPath()).constData(), QFile::encodeName(sharedPath()).constData()), 0);
        QFile shared(sharedPath());
        // Append mode keeps the values the other program has just written.
        ASSERT_TRUE(shared.open(QIODevice::Append));
        shared.write(appended);
        shared.close();
        // Set explicitly, so the mode does not depend on the umask under which the other program
        // created the file.
        ASSERT_EQ(::chmod(QFile::encodeName(sharedPath()).constData(), 0644), 0);
        // A relative target is resolved from the folder that holds the link, so this leads to
        // sharedPath() wherever the test's folder is.
        ASSERT_EQ(::symlink("shared/ExampleOrg.conf", QFile::encodeName(organisationPath()).constData()), 0);
    }
    QStringList allKeptCopies() const
    {
        // Looks beside the link, beside its target and beside the client's file, so a copy made
        // under one of these names is found.
        return keptCopies(organisationPath()) + keptCopies(sharedPath()) + keptCopies(defaultPath());
    }
    void appendToOrganisationFile(const QByteArray &bytes) const
    {
        // Opening follows a link, so the bytes land in the target. An empty array changes nothing
        // and passes, since 0 bytes written equals its size.
        QFile file(organisationPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A QSettings opened on a named file has no fallbacks, so a "key" in the organisation's file
    // cannot answer here. The result is empty when the client's file has none.
    QString installKey() const { return QSettings(defaultPath(), QSettings::IniFormat).value(QStringLiteral("key")).toString(); }
};

TEST_F(SettingsShared, OrdinaryValuesOfAnotherProgramStayAsTheyAre)
{
    writeLinkedOrganisationFile();
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
    // Taken before the store starts and compared after its scope has ended, so a write made while
    // the store is destroyed would show too.
    const FileState before = stateOf(organisationPath());
    {
        LogCapture log;
        RyxBaseDataLocal store;
        startStore(store, QString());
        EXPECT_EQ(store.getValueSetting(QStringLiteral("ColorTheme")), QVariant(QStringLiteral("dark")));
        // Nothing is refused, so Qt goes on reading the organisation's names.
        EXPECT_EQ(store.getValueSetting(QStringLiteral("Other/url")), QVariant(QUrl(QStringLiteral("https://example.test/a?b=c"))));
        EXPECT_EQ(store.getValueSetting(QStringLiteral("Other/date")), QVariant(QDate(2024, 12, 31)));
        EXPECT_EQ(warningsNaming(log, sharedPath()) + warningsNaming(log, organisationPath()), 0)
            << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(stateOf(organisationPath()) == before);
    // Checks the setup itself: the comparison above would also hold for a plain file, which would
    // not test the link.
    EXPECT_TRUE(before.link);
    // The mask drops the file type bits: 0100644 & 07777 is 0644.
    EXPECT_EQ(before.mode & 07777, 0644u);
    EXPECT_EQ(allKeptCopies(), QStringList());
    QByteArray output;
    // The other program checks its own values, so the test does not depend on Qt in this process
    // alone to read them.
    EXPECT_EQ(runOther({QStringLiteral("check")}, &output), 0) << output.constData();
}

TEST_F(SettingsShared, RefusedValueInTheOrganisationFileKeepsTheClientsOwnSettings)
{
    // As an ordinary user: the file may be one the user cannot write at all.
    const struct {
        const char *what;
        // The path is relative to the test's folder.
        const char *readOnly; // made read-only, or none
    } cases[] = {{"writable", nullptr}, {"read-only file", "shared/ExampleOrg.conf"}, {"read-only folder", "shared"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. Removing the organisation's name removes the link
        // and not its target; a leftover link would make the next symlink fail.
        QDir(dir.filePath(QStringLiteral("shared"))).removeRecursively();
        QFile::remove(organisationPath());
        writeLinkedOrganisationFile(kHostile);
        const QString ownFile = dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
        // Only root may give files to another user. They go to the user the child becomes, so that
        // the modes set below, and not ownership, decide what it can write.
        if (::geteuid() == 0) {
            for (const QString &path : {dir.path(), dir.filePath(QStringLiteral("ExampleOrg")), ownFile,
                                        dir.filePath(QStringLiteral("shared")), sharedPath()})
                ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        // Comes before the snapshot, so that the changed mode is part of the state to preserve.
        if (c.readOnly) {
            ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(QLatin1String(c.readOnly))).constData(), 0555), 0);
        }
        const FileState before = stateOf(organisationPath());
        { LogCapture opened; } // the log file, which nobody writes to as well
        // The capture file was created by this process. Without the change of owner, the child
        // could be unable to write its log after giving up root.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(LogCapture::capturePath()).constData(), 65534, 65534), 0);
        }
        // Root ignores file modes, so the store runs in a child that has become nobody. The child
        // reports by exit code, as _exit runs no destructors and no test teardown.
        const int status = statusOfChild([&]() -> int {
            if (!becomeNobody())
                ::_exit(4);
            // Opened after the change of user, so the log and the store both work with that user's
            // rights.
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, QString());
            const bool own = store.getValueSetting(QStringLiteral("ColorTheme")) == QVariant(QStringLiteral("dark")) &&
                             store.getValueSetting(QStringLiteral("language")) == QVariant(QStringLiteral("fr"));
            const bool refused = !store.getValueSetting(QStringLiteral("Hostile/victim")).isValid();
            // Counts warnings that give the organisation's name, which here is the link. Exactly
            // one is wanted: none would hide the refusal, and more would repeat it.
            const int warnings = warningsNaming(log, organisationPath());
            ::_exit(!own ? 3 : !refused ? 5 : warnings != 1 ? 6 : 0);
        });
        EXPECT_EQ(status, 0) << (status == 3   ? "own settings lost"
                                 : status == 4 ? "not nobody"
                                 : status == 5 ? "refused value read"
                                 : status == 6 ? "not one warning"
                                               : "ended abnormally");
        ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("shared"))).constData(), 0755);
        // The folder's mode, restored just above, is not part of the state; only the file and its
        // link are compared.
        EXPECT_TRUE(stateOf(organisationPath()) == before);
        EXPECT_EQ(allKeptCopies(), QStringList());
        // Only the leading bytes are compared, so lines added after them do not fail the test.
        EXPECT_EQ(readFile(ownFile).left(kOwnFile.size()), kOwnFile);
    }
}

TEST_F(SettingsShared, NonRegularOrganisationFileIsNotRead)
{
    // Qt reads nothing from a file of size 0, which every device is. (A pipe there blocks Qt
    // itself as it opens its settings object.)
    for (const char *target : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(target);
        // Removes the link of the previous round, not the device. In the first round there may be
        // nothing to remove, and the result is ignored.
        QFile::remove(organisationPath());
        ASSERT_EQ(::symlink(target, QFile::encodeName(organisationPath()).constData()), 0);
        dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
        // A child, because the alarm's signal ends the whole process. A store that read the device
        // without end would be killed after 20 seconds, and the status would be none of 0, 3 and
        // 6.
        const int status = statusOfChild([&]() -> int {
            ::alarm(20); // a read of the device ends here
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, QString());
            const bool own = store.getValueSetting(QStringLiteral("ColorTheme")) == QVariant(QStringLiteral("dark"));
            ::_exit(!own ? 3 : warningsNaming(log, organisationPath()) != 1 ? 6 : 0);
        });
        EXPECT_EQ(status, 0) << (status == 3 ? "own settings lost" : status == 6 ? "not one warning" : "did not start");
    }
}

TEST_F(SettingsShared, SyncsOfAnotherProgramLoseNoKey)
{
    ASSERT_EQ(runOther({QStringLiteral("write")}), 0);
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
    // The other program is expected to leave sync/k0 to sync/k149, one name for each of its syncs.
    const int syncs = 150;
    QProcess other;
    // Its output goes straight to the test's own, so no pipe has to be drained while the loop
    // runs.
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM), {QStringLiteral("sync"), QString::number(syncs)});
    ASSERT_TRUE(other.waitForStarted(30000));
    // Starts until the other program is done, a bounded number of them.
    for (int start = 0; start < 40 && other.state() != QProcess::NotRunning; ++start) {
        // Created and destroyed in each turn, so both the start and the end of a store can fall
        // between the other program's syncs.
        RyxBaseDataLocal store;
        startStore(store, QString());
        // Without an event loop, state() changes only when the process object is asked to look. A
        // timeout of 0 looks without waiting.
        other.waitForFinished(0);
    }
    // The loop's last look may have seen it end already.
    ASSERT_TRUE(other.state() == QProcess::NotRunning || other.waitForFinished(120000));
    // Checked before the exit code, which means nothing after a crash.
    ASSERT_EQ(other.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(other.exitCode(), 0);
    // Opened only after the other program has ended, so it reads the final file.
    QSettings organisation(organisationPath(), QSettings::IniFormat);
    for (int i = 0; i < syncs; ++i)
        EXPECT_TRUE(organisation.contains(QStringLiteral("sync/k%1").arg(i))) << i;
    QByteArray output;
    EXPECT_EQ(runOther({QStringLiteral("check")}, &output), 0) << output.constData();
}

TEST_F(SettingsShared, OwnFileOverTheCapIsLeftAlone)
{
    // A sparse file one byte over the cap: nothing the store writes comes near it.
    const QString path = iniPath();
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nColorTheme=dark\n");
        // Extending the file leaves a hole, so it has the size without taking the disk space.
        ASSERT_TRUE(file.resize(RyxBaseDataLocal::kMaxSettingsFileSize + 1));
    }
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    LogCapture log;
    {
        Store store;
        startStore(store, path);
        // The store has moved this run's settings to another file.
        EXPECT_NE(store.settings()->fileName(), path);
        store.saveValueSetting(QStringLiteral("language"), QStringLiteral("fr"));
        // The value saved in this run is still readable in it, although the file over the cap is
        // not written.
        EXPECT_EQ(store.getValueSetting(QStringLiteral("language")), QVariant(QStringLiteral("fr")));
    }
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // Size alone would miss a rewrite of the same length, and whole seconds would miss one made
    // quickly.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(warningsNaming(log, path), 1) << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(keptCopies(path), QStringList());
}

TEST_F(SettingsShared, MendingWritesThroughALink)
{
    QDir().mkpath(dir.filePath(QStringLiteral("real")));
    const QString target = dir.write(QStringLiteral("real/store.ini"),
                                     "[General]\nrefused=@Variant(" + escaped(be32(9) + be32(0x7fffffff)) +
                                         ")\nname=kept\n");
    const QString link = iniPath();
    // The target is relative to the link's own folder.
    ASSERT_EQ(::symlink("real/store.ini", QFile::encodeName(link).constData()), 0);
    {
        RyxBaseDataLocal store;
        startStore(store, link);
        EXPECT_EQ(store.getValueSetting(QStringLiteral("name")), QVariant(QStringLiteral("kept")));
        EXPECT_FALSE(store.getValueSetting(QStringLiteral("refused")).isValid());
    }
    // Replacing the file by renaming a new one over this name would have turned the link into a
    // regular file.
    EXPECT_TRUE(stateOf(link).link);
    EXPECT_FALSE(readFile(target).contains("refused"));
    EXPECT_TRUE(readFile(target).contains("name=kept"));
    // The copy is looked for under the link's name, not under the target's.
    EXPECT_EQ(keptCopies(link).size(), 1);
}

TEST_F(SettingsShared, MendingWaitsForQtsLock)
{
    // Another program holds the lock Qt takes around each save of the file: the store does
    // not mend the file under it, and keeps this run's settings elsewhere.
    const QByteArray original = "[General]\nrefused=@Variant(" + escaped(be32(9) + be32(0x7fffffff)) +
                                ")\nname=kept\n";
    const QString path = dir.write(QStringLiteral("store.ini"), original);
    QProcess holder;
    holder.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM), {QStringLiteral("hold"), path});
    // The holder prints its line once it has the lock. Starting the store before that would leave
    // it to chance whether the file is locked.
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine(), QByteArray("locked\n"));
    LogCapture log;
    // On the heap, so that the test chooses when the store ends: after the holder has let go of
    // the lock, and before the file is compared.
    auto store = std::make_unique<Store>();
    startStore(*store, path);
    EXPECT_NE(store->settings()->fileName(), path);
    EXPECT_FALSE(store->getValueSetting(QStringLiteral("refused")).isValid());
    // Released before the store ends: Qt's own flush of the file would wait for it.
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    EXPECT_EQ(holder.exitCode(), 0);
    store.reset();
    // Checked after the store is gone, so its final flush is covered as well.
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(path).filter(QStringLiteral("lock")).size(), 1)
        << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
}

TEST_F(SettingsShared, KeptCopiesStayFew)
{
    // Each start finds other refused bytes; one copy per content, and only a few in all.
    const QString path = iniPath();
    QByteArray last;
    for (int start = 0; start < 6; ++start) {
        // Subtracting the round number makes the contents differ: 0x7fffffff in the first round,
        // 0x7ffffffa in the sixth. Equal contents would share one copy and never reach the limit.
        last = "[General]\nrefused=@Variant(" + escaped(be32(9) + be32(0x7fffffff - start)) + ")\n";
        dir.write(QStringLiteral("store.ini"), last);
        RyxBaseDataLocal store;
        startStore(store, path);
    }
    const QStringList copies = keptCopies(path);
    EXPECT_LE(copies.size(), RyxBaseDataLocal::kMaxKeptCopies);
    EXPECT_GE(copies.size(), 1);
    QList<QByteArray> contents;
    for (const QString &copy : copies)
        contents << readFile(copy);
    // The newest content must be among the copies. With a limit below six, refusing new copies
    // once it is reached would fail here.
    EXPECT_TRUE(contents.contains(last));
}

TEST_F(SettingsShared, StoresOwnNamesComeFromTheClientsFileAlone)
{
    // Another program keeps values under names the store uses, and names of its own.
    ASSERT_EQ(runOther({QStringLiteral("write")}), 0);
    // These collide with names the store uses, except apiToken, which is read through the fallback
    // further down.
    ASSERT_EQ(runOther({QStringLiteral("set"), QStringLiteral("key=licence-ABC123"),
                        QStringLiteral("login=other@example.test"), QStringLiteral("authorization=certificate"),
                        QStringLiteral("apiToken=other-token-0001")}),
              0);
    const QString routing = QStringLiteral(R"({"sites":["192.0.2.7"]})");
    {
        LogCapture log;
        RyxBaseDataLocal store;
        startStore(store, QString());
        // The organisation's file holds a login and "certificate" at this point, yet the store
        // starts with no login and the account type.
        EXPECT_EQ(store.login(), QString());
        EXPECT_EQ(store.authorizationType(), RyxBaseDataLocal::AuthorizationAccount);
        store.setLogin(QStringLiteral("someone@example.test"));
        store.setPassword(QStringLiteral("secret-0001"));
        store.saveAuthorizationData();
        store.saveEncryptedSetting(RyxBaseDataLocal::ROUTING_EXCEPTIONS_LIST, QVariant(routing));
        // The export carries the names of the client's file, without its exclusions.
        const QJsonObject exported = store.settingsToJson();
        // The expected names are read from the client's file alone. "key" is taken out because the
        // export must not carry it, and the list is sorted because a QJsonObject returns its keys
        // in order.
        QStringList own = QSettings(defaultPath(), QSettings::IniFormat).allKeys();
        own.removeAll(QStringLiteral("key"));
        own.sort();
        EXPECT_EQ(exported.keys(), own);
        EXPECT_EQ(exported.value(QStringLiteral("login")).toString(), QStringLiteral("someone@example.test"));
        EXPECT_EQ(log.lines(QStringLiteral("WRN")), QStringList());
        // Names the store does not own still come from the organisation's file.
        EXPECT_EQ(store.getValueSetting(QStringLiteral("apiToken")), QVariant(QStringLiteral("other-token-0001")));
    }
    const QString key = installKey();
    // This test wrote no client's file, so the store had to make the key itself. The other
    // program's licence-ABC123 has 14 characters and would not pass.
    EXPECT_EQ(key.size(), 40);
    // The secrets read back however the other program's values change, and when a refused
    // value turns Qt's fallbacks off.
    const struct {
        const char *when;
        QStringList set;
        QByteArray appended;
    } starts[] = {{"other values", {QStringLiteral("key=licence-XYZ789"), QStringLiteral("login=changed@example.test"),
                                    QStringLiteral("password=changed"), QStringLiteral("authorization=certificate")}, {}},
                  {"fallbacks off", {}, kHostile}};
    // The organisation's file is not reset between the rounds, so the second one has the changed
    // values as well as the refused one.
    for (const auto &start : starts) {
        SCOPED_TRACE(start.when);
        if (!start.set.isEmpty()) {
            ASSERT_EQ(runOther(QStringList{QStringLiteral("set")} + start.set), 0);
        }
        appendToOrganisationFile(start.appended);
        LogCapture log;
        RyxBaseDataLocal store;
        startStore(store, QString());
        EXPECT_EQ(store.login(), QStringLiteral("someone@example.test"));
        EXPECT_EQ(store.password(), QStringLiteral("secret-0001"));
        EXPECT_EQ(store.getEncryptedSetting(RyxBaseDataLocal::ROUTING_EXCEPTIONS_LIST).toString(), routing);
        EXPECT_EQ(store.authorizationType(), RyxBaseDataLocal::AuthorizationAccount);
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(organisationPath()).size(), start.appended.isEmpty() ? 0 : 1);
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("decrypted")), QStringList());
        // Saves again in each round, so the check after the loop also shows that saving does not
        // replace the install key.
        store.saveAuthorizationData();
    }
    EXPECT_EQ(installKey(), key);
}

TEST_F(SettingsShared, SystemWideFilesAnswerWhenTheOrganisationFileIsRefused)
{
    // The names are spread so that each answer tells its source: "app" is only here, "org" only in
    // the organisation's system-wide file, and "both" in the two, where this file wins.
    dir.write(QStringLiteral("system/ExampleOrg/ExampleClient.conf"),
              "[General]\nSysLanguage=system-language\n[Admin]\napp=system-app\nboth=system-app\nown=system-app\n");
    dir.write(QStringLiteral("system/ExampleOrg.conf"),
              "[Admin]\norg=system-org\nboth=system-org\nshadowed=system-org\n");
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile + "[Admin]\nown=client\n");
    ASSERT_EQ(runOther({QStringLiteral("set"), QStringLiteral("Admin/shadowed=user-org")}), 0);
    // Qt's order: the client's file, the organisation's, then the system-wide application's
    // and organisation's. The store's own names come from the client's file alone.
    const struct {
        const char *name;
        const char *clean;   // as read while the organisation's file is clean
        // Null in either column means that the name must be absent. Admin/shadowed is the one that
        // changes: user-org while the organisation's file is read, system-org once it is refused.
        const char *refused; // and while it holds a refused value
    } names[] = {{"Admin/own", "client", "client"},
                 {"Admin/app", "system-app", "system-app"},
                 {"Admin/both", "system-app", "system-app"},
                 {"Admin/org", "system-org", "system-org"},
                 {"Admin/shadowed", "user-org", "system-org"},
                 {"SysLanguage", nullptr, nullptr}};
    // The clean pass has to come first, because the refused value stays in the file once it is
    // appended.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "clean");
        if (refused)
            appendToOrganisationFile(kHostile);
        LogCapture log;
        RyxBaseDataLocal store;
        startStore(store, QString());
        for (const auto &n : names) {
            // SysLanguage is set in the system-wide client file and is still expected to be
            // absent, as one of the store's own names.
            const char *expected = refused ? n.refused : n.clean;
            const QVariant value = store.getValueSetting(QLatin1String(n.name));
            // A missing value becomes "(absent)", so it cannot be mistaken for an empty string.
            EXPECT_EQ(value.isValid() ? value.toString() : QStringLiteral("(absent)"),
                      QLatin1String(expected ? expected : "(absent)"))
                << n.name;
        }
        EXPECT_FALSE(store.getValueSetting(QStringLiteral("Hostile/victim")).isValid());
        EXPECT_EQ(warningsNaming(log, organisationPath()), refused ? 1 : 0);
    }
}
