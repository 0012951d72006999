// Settings files that change while a store runs: hostile values written by another program
// between two saves, another per-install key in the file, two stores started at once, and the
// rights of what stands at the file's path.
#include "RyxBaseDataLocal.h"
#include "log_capture.h"
#include "qt_print.h"
#include "store_fixture.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTime>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ryx_test;

namespace {

const QByteArray kOwnKey = "Invented0install0key0abcdefghij012345678";
const QByteArray kOwnFile = "[General]\nColorTheme=dark\nkey=" + kOwnKey + "\nlanguage=fr\n";
const QString kFailed = QStringLiteral("Settings file cannot be saved");

// A date-time of 7 February 2023 whose TimeSpec byte is `spec`, in the "@DateTime(" form.
QByteArray dateTimeValue(int spec)
{
    QByteArray stream;
    QDataStream out(&stream, QIODevice::WriteOnly);
    out << quint32(QMetaType::QDateTime) << quint8(0) << qint64(QDate(2023, 2, 7).toJulianDay())
        << quint32(QTime(21, 16, 2, 385).msecsSinceStartOfDay()) << quint8(spec);
    return "@DateTime(" + escaped(stream) + ")";
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

int warnings(const LogCapture &log, const QString &text, const QString &path)
{
    return log.lines(QStringLiteral("WRN")).filter(text).filter(path).size();
}

const QByteArray kOtherKey = "Other0install0key0written0by0another012";
const QByteArray kHugeList = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";

// Waits until the file system's clock has moved past the file's last change, so that a write
// now changes the file's status change time.
void waitForTheClockToPass(const struct stat &st)
{
    const auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (ns(now) > ns(st.st_ctim))
            return;
        const timespec tick{0, 1000000};
        nanosleep(&tick, nullptr);
    }
}

// Another program's write that Qt's cache cannot see: the file with another key and another
// language of the same length, so of the same size, with the modification time the store's last
// save left; by a rename over the file or in place.
bool writeUnseen(const QString &path, bool byRename)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0)
        return false;
    QByteArray bytes = readFile(path);
    if (!bytes.contains(kOwnKey) || !bytes.contains("language=fr"))
        return false;
    bytes.replace(kOwnKey, kOtherKey).replace("language=fr", "language=de");
    waitForTheClockToPass(st);
    const QByteArray target = byRename ? name + ".other" : name;
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    const bool written = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size() &&
                         ::futimens(fd, times) == 0;
    ::close(fd);
    return written && (!byRename || ::rename(target.constData(), name.constData()) == 0);
}

// The other program holding a file's lock ("<file>.lock") until it is released.
struct HeldLock {
    QProcess other;
    bool hold(const QString &file)
    {
        other.start(QStringLiteral(RYX_SETTINGS_OTHER_PROGRAM), {QStringLiteral("hold"), file});
        QByteArray said;
        while (!said.contains("locked\n") && other.waitForReadyRead(60000))
            said += other.readAllStandardOutput();
        return said.contains("locked\n");
    }
    bool release()
    {
        other.closeWriteChannel();
        return other.waitForFinished(60000) && other.exitCode() == 0;
    }
};

// Counts the reads of a file of the folder, by its name, from now on.
struct ReadCount {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    explicit ReadCount(const QString &folder)
    {
        ::inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_ACCESS);
    }
    ~ReadCount() { ::close(fd); }
    int of(const QByteArray &name) const
    {
        int reads = 0;
        alignas(inotify_event) char events[65536];
        ssize_t n;
        while ((n = ::read(fd, events, sizeof events)) > 0)
            for (char *at = events; at < events + n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(at);
                if (event->len && name == event->name)
                    ++reads;
                at += sizeof(inotify_event) + event->len;
            }
        return reads;
    }
};

// A named pipe in the file's place, as another program could put it.
bool putPipe(const QString &path)
{
    const QByteArray pipe = QFile::encodeName(path) + ".pipe";
    return ::mkfifo(pipe.constData(), 0600) == 0 && ::rename(pipe.constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

struct SettingsRun : StoreTest {
    void SetUp() override
    {
        StoreTest::SetUp();
        // The system-wide files of the tests, never the machine's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, systemPath());
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, systemPath());
    }
    QString organisationPath() const { return dir.filePath(QStringLiteral("ExampleOrg.conf")); }
    QString systemPath() const { return dir.filePath(QStringLiteral("system")); }
    QString systemFile() const { return dir.filePath(QStringLiteral("system/ExampleOrg/ExampleClient.conf")); }
};

TEST_F(SettingsRun, HostileValueWrittenDuringTheRunIsGuardedAtTheNextSave)
{
    // Qt reads a file again at a flush when it changed on disk. Another program appends a
    // value Qt must not decode between two saves; the next save ends normally, keeps this run's
    // changes and names the refusal, as a start would.
    const QByteArray hugeList = "@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";
    const struct {
        const char *what;
        bool organisation; // written into the organisation's file, else into the client's
        QByteArray value;
    } rows[] = {{"list of 2^31 entries in the client's file", false, hugeList},
                {"date-time of TimeSpec byte 7 in the client's file", false, dateTimeValue(7)},
                {"list of 2^31 entries in the organisation's file", true, hugeList}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        for (const QString &copy : keptCopies(defaultPath()))
            QFile::remove(copy);
        const QString ownFile = dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
        dir.write(QStringLiteral("ExampleOrg.conf"), "[General]\norg=1\n");
        const QString written = row.organisation ? organisationPath() : ownFile;
        const QString refusal = row.organisation ? QStringLiteral("The organisation's settings file is not read in this run")
                                                 : QStringLiteral("Setting refused, its stored value is not of its kind");
        const int status = statusOfChild(
            [&](const std::function<void()> &pause) -> int {
                LogCapture log;
                RyxBaseDataLocal store;
                startStore(store, QString());
                store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
                if (store.getValueSetting(QStringLiteral("org")) != QVariant(QStringLiteral("1")))
                    return 3;
                pause(); // the other program writes
                store.setLogin(QStringLiteral("someone@example.test"));
                store.setPassword(QStringLiteral("secret-0003"));
                store.saveAuthorizationData();
                // Names only the other file holds: the organisation's is not read any more.
                const bool refused = !store.getValueSetting(QStringLiteral("other")).isValid() &&
                                     !store.getValueSetting(QStringLiteral("victim")).isValid();
                const bool kept = store.getValueSetting(QStringLiteral("language")) == QVariant(QStringLiteral("de"));
                store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
                return !refused ? 4 : !kept ? 5 : warnings(log, refusal, written) != 1 ? 6 : 0;
            },
            {[&] {
                EXPECT_EQ(runOther({QStringLiteral("append"), written,
                                    QString::fromLatin1((row.organisation ? "victim=" : "other=") + row.value)}),
                          0);
            }});
        EXPECT_EQ(status, 0) << (status == 3   ? "the organisation's file not read at start"
                                 : status == 4 ? "refused value read"
                                 : status == 5 ? "this run's change lost"
                                 : status == 6 ? "refusal not named once"
                                               : "ended abnormally");
        RyxBaseDataLocal later;
        startStore(later, QString());
        EXPECT_EQ(later.login(), QStringLiteral("someone@example.test"));
        EXPECT_EQ(later.password(), QStringLiteral("secret-0003"));
        EXPECT_EQ(later.getValueSetting(QStringLiteral("language")), QVariant(QStringLiteral("de")));
        EXPECT_EQ(later.getValueSetting(QStringLiteral("tx_out")), QVariant(QStringLiteral("after")));
        // The client's file was mended, its refused bytes kept beside it; the organisation's
        // stays as the other program left it.
        const QStringList copies = keptCopies(ownFile);
        EXPECT_FALSE(readFile(ownFile).contains(row.value));
        if (row.organisation) {
            EXPECT_EQ(copies, QStringList());
            EXPECT_TRUE(readFile(organisationPath()).endsWith("victim=" + row.value + "\n"));
        } else {
            ASSERT_EQ(copies.size(), 1);
            EXPECT_TRUE(readFile(copies.first()).contains("other=" + row.value));
        }
    }
}

TEST_F(SettingsRun, HostileValueInAFileThatCannotBeMendedMovesTheRunToATemporaryFile)
{
    // As an ordinary user whose settings folder is read-only: the file cannot be rewritten, so
    // Qt must not read it again. The rest of the run keeps its settings elsewhere.
    const QString folder = dir.filePath(QStringLiteral("settings"));
    const QString path = dir.write(QStringLiteral("settings/store.ini"), kOwnFile);
    const QByteArray line = "other=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)";
    const int status = statusOfStoreAsNobody(
        path, {dir.path(), folder, path},
        [&](RyxBaseDataLocal &store, const LogCapture &log, const std::function<void()> &pause) -> int {
            store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
            pause(); // the folder made read-only, and the other program writes
            store.setLogin(QStringLiteral("someone@example.test"));
            store.saveAuthorizationData();
            store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
            const bool kept = store.getValueSetting(QStringLiteral("language")) == QVariant(QStringLiteral("de")) &&
                              store.getValueSetting(QStringLiteral("tx_out")) == QVariant(QStringLiteral("after")) &&
                              store.getEncryptedSetting(QStringLiteral("login")).toString() ==
                                  QStringLiteral("someone@example.test");
            const bool refused = !store.getValueSetting(QStringLiteral("other")).isValid();
            const int said = log.lines().filter(QStringLiteral("cannot be rewritten without the refused values")).size();
            return !refused ? 5 : !kept ? 6 : said != 1 ? 7 : 0;
        },
        {[&] {
            EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
            EXPECT_EQ(runOther({QStringLiteral("append"), path, QString::fromLatin1(line)}), 0);
        }});
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    EXPECT_EQ(status, 0) << (status == 4   ? "not nobody"
                             : status == 5 ? "refused value read"
                             : status == 6 ? "this run's changes lost"
                             : status == 7 ? "not said once"
                                           : "ended abnormally");
    EXPECT_TRUE(readFile(path).endsWith("language=de\n" + line + "\n")) << readFile(path).constData();
}

TEST_F(SettingsRun, FileWithAnotherKeyGivesItsKeyToWhatIsSavedAfter)
{
    // A restored backup, another install's file: its key and what it encrypted with it.
    const QString path = iniPath();
    const QString backup = dir.filePath(QStringLiteral("backup.ini"));
    {
        RyxBaseDataLocal other;
        startStore(other, backup);
        other.saveEncryptedSetting(QStringLiteral("tx_out"), QByteArray("from the backup"));
    }
    const QString backupKey = QSettings(backup, QSettings::IniFormat).value(QStringLiteral("key")).toString();
    ASSERT_EQ(backupKey.size(), 40);
    LogCapture log;
    {
        RyxBaseDataLocal store;
        startStore(store, path);
        store.setLogin(QStringLiteral("before@example.test"));
        store.saveAuthorizationData();
        ASSERT_EQ(::rename(QFile::encodeName(backup).constData(), QFile::encodeName(path).constData()), 0);
        store.setLogin(QStringLiteral("after@example.test"));
        store.setPassword(QStringLiteral("secret-0004"));
        store.saveAuthorizationData();
        store.saveEncryptedSetting(QStringLiteral("routingexceptionslist"), QByteArray("{}"));
    }
    EXPECT_EQ(warnings(log, QStringLiteral("another per-install key"), path), 1)
        << log.lines(QStringLiteral("WRN")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toString(), backupKey);
    log.clear();
    RyxBaseDataLocal later;
    startStore(later, path);
    EXPECT_EQ(later.login(), QStringLiteral("after@example.test"));
    EXPECT_EQ(later.password(), QStringLiteral("secret-0004"));
    EXPECT_EQ(later.getEncryptedSetting(QStringLiteral("tx_out")).toString(), QStringLiteral("from the backup"));
    EXPECT_EQ(later.getEncryptedSetting(QStringLiteral("routingexceptionslist")).toString(), QStringLiteral("{}"));
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("decrypted")), QStringList());
}

TEST_F(SettingsRun, TwoStoresStartedAtOnceOnAnEmptyFolderShareOneKey)
{
    // Each of two processes starts a store on a file that does not exist yet, at the same
    // moment, and saves logins and a value of its own in turns.
    constexpr int kRounds = 6;
    constexpr int kSaves = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString path = dir.filePath(QStringLiteral("round%1/store.ini").arg(round));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t pids[2];
        for (int p = 0; p < 2; ++p) {
            pids[p] = fork();
            ASSERT_GE(pids[p], 0);
            if (pids[p] == 0) {
                ::close(go[1]);
                char byte = 0;
                if (::read(go[0], &byte, 1) != 1)
                    ::_exit(4);
                RyxBaseDataLocal store;
                startStore(store, path);
                for (int i = 0; i < kSaves; ++i) {
                    store.setLogin(QStringLiteral("login%1-%2@example.test").arg(p).arg(i));
                    store.saveAuthorizationData();
                    store.saveEncryptedSetting(QStringLiteral("own%1").arg(p), QStringLiteral("value%1-%2").arg(p).arg(i).toUtf8());
                }
                ::_exit(0);
            }
        }
        ::close(go[0]);
        ASSERT_EQ(::write(go[1], "gg", 2), 2);
        ::close(go[1]);
        for (const pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        LogCapture log;
        RyxBaseDataLocal later;
        startStore(later, path);
        const QStringList last{QStringLiteral("login0-%1@example.test").arg(kSaves - 1),
                               QStringLiteral("login1-%1@example.test").arg(kSaves - 1)};
        EXPECT_TRUE(last.contains(later.login())) << later.login().toStdString() << readFile(path).constData();
        for (int p = 0; p < 2; ++p)
            EXPECT_EQ(later.getEncryptedSetting(QStringLiteral("own%1").arg(p)).toString(),
                      QStringLiteral("value%1-%2").arg(p).arg(kSaves - 1));
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("decrypted")), QStringList());
    }
}

TEST_F(SettingsRun, SavesTakeRightsAwayAndGiveNone)
{
    // As an ordinary user. Whatever stands at the file's path during the run: a folder keeps
    // its mode, a file made read-only stays so, and the file a link leads to loses the group's
    // bits and gains none. Each save then fails, and that is said once.
    enum Kind { Folder, ReadOnly, Link };
    const struct {
        const char *what;
        Kind kind;
        mode_t expected; // of the folder, the file, or the link's target
    } rows[] = {{"a folder in the file's place", Folder, 0755},
                {"the file made read-only", ReadOnly, 0400},
                {"a link to a file of mode 0440", Link, 0400}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString folder = dir.filePath(QStringLiteral("settings-%1").arg(int(row.kind)));
        const QString path = dir.write(QFileInfo(folder).fileName() + QStringLiteral("/store.ini"), kOwnFile);
        const QString target = folder + QStringLiteral("/target.ini");
        const QString changed = row.kind == Link ? target : path;
        const int status = statusOfStoreAsNobody(
            path, {dir.path(), folder, path},
            [&](RyxBaseDataLocal &store, const LogCapture &log, const std::function<void()> &) -> int {
                const QByteArray name = QFile::encodeName(path);
                bool made = false;
                if (row.kind == Folder)
                    made = ::rename(name.constData(), QFile::encodeName(target).constData()) == 0 &&
                           ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), 0755) == 0 &&
                           QFile(path + QStringLiteral("/inside")).open(QIODevice::WriteOnly);
                else if (row.kind == ReadOnly)
                    made = ::chmod(name.constData(), 0400) == 0;
                else
                    made = ::rename(name.constData(), QFile::encodeName(target).constData()) == 0 &&
                           ::chmod(QFile::encodeName(target).constData(), 0440) == 0 &&
                           ::symlink("target.ini", name.constData()) == 0;
                if (!made)
                    ::_exit(4);
                store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
                store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("second"));
                const bool owned =
                    row.kind != Folder || QFile(path + QStringLiteral("/inside")).open(QIODevice::ReadOnly);
                return modeOf(changed) != row.expected ? 5 : !owned ? 6 : warnings(log, kFailed, path) != 1 ? 7 : 0;
            });
        EXPECT_EQ(status, 0) << (status == 4   ? "not nobody, or the change not made"
                                 : status == 5 ? "rights changed otherwise"
                                 : status == 6 ? "the folder's content cannot be opened"
                                 : status == 7 ? "the failed save not said once"
                                               : "ended abnormally");
        EXPECT_EQ(modeOf(changed), row.expected);
    }
}

TEST_F(SettingsRun, WritesQtsCacheCannotSeeGiveTheirKeyToWhatIsSavedAfter)
{
    // Another program's write that Qt's cache cannot see: another key, the size and the
    // modification time of the store's last save. What is saved after it reads at the next
    // start, and Qt reads what the other program wrote.
    const struct {
        const char *what;
        bool byRename;
    } rows[] = {{"by a rename", true}, {"in place", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = dir.write(QStringLiteral("store.ini"), kOwnFile);
        LogCapture log;
        {
            RyxBaseDataLocal store;
            startStore(store, path);
            store.setLogin(QStringLiteral("before@example.test"));
            store.saveAuthorizationData();
            ASSERT_TRUE(writeUnseen(path, row.byRename));
            store.saveEncryptedSetting(QStringLiteral("tx_out"), QByteArray("first after"));
            store.setLogin(QStringLiteral("after@example.test"));
            store.setPassword(QStringLiteral("secret-0005"));
            store.saveAuthorizationData();
            EXPECT_EQ(store.getValueSetting(QStringLiteral("language")), QVariant(QStringLiteral("de")));
        }
        EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toString(), QString::fromLatin1(kOtherKey));
        EXPECT_EQ(warnings(log, QStringLiteral("another per-install key"), path), 1);
        log.clear();
        RyxBaseDataLocal later;
        startStore(later, path);
        EXPECT_EQ(later.login(), QStringLiteral("after@example.test"));
        EXPECT_EQ(later.password(), QStringLiteral("secret-0005"));
        EXPECT_EQ(later.getEncryptedSetting(QStringLiteral("tx_out")).toString(), QStringLiteral("first after"));
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("decrypted")), QStringList());
    }
}

TEST_F(SettingsRun, SavesReadOnlyWhatAnotherProgramChanged)
{
    // What the run saved itself is not read again; a save after another program's save reads
    // the file once, to check it, and the saves after that do not.
    const QString path = dir.write(QStringLiteral("store.ini"), kOwnFile);
    RyxBaseDataLocal store;
    startStore(store, path);
    store.saveValueSetting(QStringLiteral("tx_out"), 0);
    const ReadCount reads(dir.path());
    for (int i = 1; i <= 3; ++i) {
        store.setLogin(QStringLiteral("user%1@example.test").arg(i));
        store.saveAuthorizationData();
        store.saveValueSetting(QStringLiteral("tx_out"), i);
    }
    EXPECT_EQ(reads.of("store.ini"), 0);
    ASSERT_EQ(runOther({QStringLiteral("append"), path, QStringLiteral("other=1")}), 0);
    reads.of("store.ini");
    store.saveValueSetting(QStringLiteral("tx_out"), 4);
    EXPECT_GT(reads.of("store.ini"), 0); // the check, then Qt's read
    store.saveValueSetting(QStringLiteral("tx_out"), 5);
    store.saveValueSetting(QStringLiteral("tx_out"), 6);
    EXPECT_EQ(reads.of("store.ini"), 0);
    EXPECT_EQ(store.getValueSetting(QStringLiteral("other")), QVariant(QStringLiteral("1")));
}

TEST_F(SettingsRun, PipeInASettingsFilesPlaceNeverHoldsASave)
{
    // A named pipe put in place of a file Qt reads, during the run: the next save ends (in a
    // child that a timer ends otherwise), and the pipe is never opened. The client's file moves
    // the run to a temporary file as at the start; the others are not read from then on.
    const struct {
        const char *what;
        int file; // 0 the client's, 1 the organisation's, 2 a system-wide file
        const char *said;
    } rows[] = {{"the client's file", 0, "Settings file is left as it is"},
                {"the organisation's file", 1, "The organisation's settings file is not read in this run"},
                {"a system-wide file", 2, "The system-wide settings files are not read in this run"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
        dir.write(QStringLiteral("ExampleOrg.conf"), "[General]\norg=1\n");
        dir.write(QStringLiteral("system/ExampleOrg/ExampleClient.conf"), "[General]\nsys=1\n");
        const QString file = QStringList{defaultPath(), organisationPath(), systemFile()}.at(row.file);
        const int status = statusOfChild(
            [&](const std::function<void()> &pause) -> int {
                ::alarm(10);
                LogCapture log;
                RyxBaseDataLocal store;
                startStore(store, QString());
                store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
                pause(); // the pipe put in place
                store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
                store.setLogin(QStringLiteral("someone@example.test"));
                store.saveAuthorizationData();
                const bool kept = store.getValueSetting(QStringLiteral("tx_out")) == QVariant(QStringLiteral("after"));
                const bool said = log.lines(QStringLiteral("WRN")).filter(QLatin1String(row.said)).filter(file).size() == 1 &&
                                  log.lines(QStringLiteral("WRN")).filter(QStringLiteral("not a regular file")).size() == 1;
                return !kept ? 5 : !said ? 6 : 0;
            },
            {[&] { ASSERT_TRUE(putPipe(file)); }});
        EXPECT_EQ(status, 0) << (status == 5 ? "the run's change lost" : status == 6 ? "not said once" : "hung or ended abnormally");
        struct stat st;
        EXPECT_TRUE(::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        ASSERT_EQ(::unlink(QFile::encodeName(file).constData()), 0);
        if (row.file == 0)
            continue;
        RyxBaseDataLocal later;
        startStore(later, QString());
        EXPECT_EQ(later.getValueSetting(QStringLiteral("tx_out")), QVariant(QStringLiteral("after")));
        EXPECT_EQ(later.login(), QStringLiteral("someone@example.test"));
    }
}

TEST_F(SettingsRun, KeyWrittenByAnotherStartBeforeOursIsTaken)
{
    // Another client started at the same moment wrote its key between this start's look at the
    // file and the making of its own key: that key is the one the run encrypts with.
    const QString path = iniPath();
    RyxBaseDataLocal store;
    store.initSettings(path);
    QSaveFile other(path);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[General]\nkey=" + kOtherKey + "\n");
    ASSERT_TRUE(other.commit());
    store.initSecretKey();
    store.initAuthData();
    store.setLogin(QStringLiteral("someone@example.test"));
    store.saveAuthorizationData();
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toString(), QString::fromLatin1(kOtherKey));
    LogCapture log;
    RyxBaseDataLocal later;
    startStore(later, path);
    EXPECT_EQ(later.login(), QStringLiteral("someone@example.test"));
    EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("decrypted")), QStringList());
}

TEST_F(SettingsRun, HostileValueInASystemWideFileIsGuardedAtTheNextSave)
{
    // A system-wide file that changes during the run is checked before Qt reads it again: a
    // value Qt must not decode there stops the system-wide files, and looking a name up ends
    // normally.
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
    dir.write(QStringLiteral("ExampleOrg.conf"), "[General]\norg=1\n");
    const QString system = dir.write(QStringLiteral("system/ExampleOrg/ExampleClient.conf"), "[General]\nsys=1\n");
    const int status = statusOfChild(
        [&](const std::function<void()> &pause) -> int {
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, QString());
            if (store.getValueSetting(QStringLiteral("sys")) != QVariant(QStringLiteral("1")))
                return 3;
            pause(); // the hostile value written
            store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
            const bool refused = !store.getValueSetting(QStringLiteral("Hostile/victim")).isValid() &&
                                 !store.getValueSetting(QStringLiteral("sys")).isValid();
            return !refused ? 4 : warnings(log, QStringLiteral("system-wide settings files are not read"), system) != 1 ? 5 : 0;
        },
        {[&] { EXPECT_EQ(runOther({QStringLiteral("append"), system, QString::fromLatin1("[Hostile]\nvictim=" + kHugeList)}), 0); }});
    EXPECT_EQ(status, 0) << (status == 3 ? "not read at start" : status == 4 ? "read" : status == 5 ? "not said once" : "ended abnormally");
}

TEST_F(SettingsRun, QtsDeferredFlushIsGuardedAsEverySave)
{
    // A removal is flushed by Qt itself once the event loop runs; another program's hostile
    // value written before that is checked first, as at every save.
    const QString path = dir.write(QStringLiteral("store.ini"), kOwnFile);
    const int status = statusOfChild(
        [&](const std::function<void()> &pause) -> int {
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, path);
            store.removeValueSetting(QStringLiteral("ColorTheme"));
            pause(); // the hostile value written
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            return warnings(log, QStringLiteral("Setting refused"), path) != 1 ? 5 : 0;
        },
        {[&] { EXPECT_EQ(runOther({QStringLiteral("append"), path, QString::fromLatin1("other=" + kHugeList)}), 0); }});
    EXPECT_EQ(status, 0) << (status == 5 ? "refusal not named once" : "ended abnormally");
    const QByteArray saved = readFile(path);
    EXPECT_FALSE(saved.contains("ColorTheme")) << saved.constData();
    EXPECT_FALSE(saved.contains("other=")) << saved.constData();
}

TEST_F(SettingsRun, LockHeldOverOneFlushDelaysOnlyThatSave)
{
    // Another program holds the client's file's lock over one flush that must mend the file:
    // that save waits for the next one, and the run's saves reach the file.
    const QString path = dir.write(QStringLiteral("store.ini"), kOwnFile);
    HeldLock held;
    const int status = statusOfChild(
        [&](const std::function<void()> &pause) -> int {
            LogCapture log;
            RyxBaseDataLocal store;
            startStore(store, path);
            store.saveValueSetting(QStringLiteral("language"), QStringLiteral("de"));
            pause(); // a hostile value written, the lock held
            store.setLogin(QStringLiteral("someone@example.test"));
            store.saveAuthorizationData();
            pause(); // the lock let go
            store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
            return log.lines().filter(QStringLiteral("temporary file")).isEmpty() ? 0 : 5;
        },
        {[&] {
             ASSERT_EQ(runOther({QStringLiteral("append"), path, QString::fromLatin1("other=" + kHugeList)}), 0);
             ASSERT_TRUE(held.hold(path));
         },
         [&] {
             // Nothing was mended under the other program's lock.
             EXPECT_TRUE(readFile(path).contains("other="));
             ASSERT_TRUE(held.release());
         }});
    EXPECT_EQ(status, 0) << (status == 5 ? "the run moved to a temporary file" : "ended abnormally");
    RyxBaseDataLocal later;
    startStore(later, path);
    EXPECT_EQ(later.login(), QStringLiteral("someone@example.test"));
    EXPECT_EQ(later.getValueSetting(QStringLiteral("language")), QVariant(QStringLiteral("de")));
    EXPECT_EQ(later.getValueSetting(QStringLiteral("tx_out")), QVariant(QStringLiteral("after")));
    EXPECT_FALSE(readFile(path).contains("other="));
}

TEST_F(SettingsRun, OrganisationFileWhoseLockIsHeldIsStillRead)
{
    // Another program changes the organisation's file and holds its lock over the next save:
    // the file is checked without the lock and read on.
    dir.write(QStringLiteral("ExampleOrg/ExampleClient.conf"), kOwnFile);
    dir.write(QStringLiteral("ExampleOrg.conf"), "[General]\norg=1\n");
    LogCapture log;
    RyxBaseDataLocal store;
    startStore(store, QString());
    ASSERT_EQ(store.getValueSetting(QStringLiteral("org")), QVariant(QStringLiteral("1")));
    ASSERT_EQ(runOther({QStringLiteral("set"), QStringLiteral("org=two")}), 0);
    HeldLock held;
    ASSERT_TRUE(held.hold(organisationPath()));
    store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
    EXPECT_EQ(store.getValueSetting(QStringLiteral("org")), QVariant(QStringLiteral("two")));
    EXPECT_TRUE(held.release());
    EXPECT_EQ(warnings(log, QStringLiteral("not read in this run"), organisationPath()), 0);
}

TEST_F(SettingsRun, FolderInTheFilesPlaceAtStartIsSaidAsSuch)
{
    // The run keeps its settings in a temporary file, with its key from the start; the one
    // warning says so.
    const QString path = iniPath();
    ASSERT_TRUE(QDir().mkpath(path));
    LogCapture log;
    RyxBaseDataLocal store;
    startStore(store, path);
    store.setLogin(QStringLiteral("someone@example.test"));
    store.saveAuthorizationData();
    store.saveValueSetting(QStringLiteral("tx_out"), QStringLiteral("after"));
    EXPECT_EQ(store.getEncryptedSetting(QStringLiteral("login")).toString(), QStringLiteral("someone@example.test"));
    const QStringList said = log.lines(QStringLiteral("WRN"));
    ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(said.first().contains(QStringLiteral("Settings file is left as it is and this run keeps its settings in a "
                                                     "temporary file, it is not a regular file")));
    EXPECT_TRUE(QFileInfo(path).isDir());
}
