// Update launcher: paths, the detached start of a stand-in updater, refused packages, file copy.
#include "RyxUpdateOperationLogic.h"
#include "log_capture.h"
#include "qt_print.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using ryx_test::LogCapture;
using ryx_test::TempDir;

namespace {

// A temporary folder of its own (TMPDIR) for the package, and a program folder holding a
// stand-in updater that writes its arguments, one a line, to "args" beside itself.
class LauncherTest : public testing::Test
{
protected:
    // Points both the package path, which follows TMPDIR, and the program folder at the fixture's
    // folders, so a test neither reads a real package nor starts a real updater.
    void SetUp() override
    {
        LogCapture::capturePath(); // fixed before TMPDIR moves
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
        // The script writes to args.part and renames it at the end. A rename within one folder is
        // atomic, so a reader that sees "args" finds it complete.
        const QString updater = m_programs.write(QStringLiteral("TovmirUpdate"),
                                                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.part\"\n"
                                                 "mv \"$(dirname \"$0\")/args.part\" \"$(dirname \"$0\")/args\"\n");
        ::chmod(QFile::encodeName(updater).constData(), 0755);
        m_logic.setApplicationDirPath(m_programs.path());
    }
    // Keeps the changed TMPDIR from reaching later tests in the same process.
    void TearDown() override { qputenv("TMPDIR", m_savedTmp); }

    // Gives the path only and creates nothing. It has to agree with downloadFileName(), which the
    // first test checks.
    QString package() const { return m_tmp.filePath(QStringLiteral("Tovmir-update.deb")); }
    // The default mode passes the package check; the refusal cases hand in modes with extra write
    // bits.
    QString writePackage(mode_t mode = 0644) const
    {
        const QString path = m_tmp.write(QStringLiteral("Tovmir-update.deb"), "!<arch>\n");
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }
    // The stand-in's arguments, once it has run (empty after the wait otherwise).
    QStringList recordedArguments(int waitMs) const
    {
        // The updater runs detached, so there is no process to wait for, and its file is polled
        // for instead.
        QElapsedTimer timer;
        timer.start();
        while (!QFile::exists(m_programs.filePath(QStringLiteral("args"))) && timer.elapsed() < waitMs)
            QThread::msleep(20);
        const QByteArray text = m_programs.read(QStringLiteral("args"));
        // The split drops the empty piece after the last line feed; an empty argument would vanish
        // the same way.
        return text.isEmpty() ? QStringList() : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TempDir m_tmp;
    TempDir m_programs;
    QByteArray m_savedTmp;
    // Constructed before SetUp runs, which is why the program folder is handed over there through
    // the setter.
    RyxUpdateOperationLogic m_logic;
};

} // namespace

TEST_F(LauncherTest, PathsFollowTheTemporaryAndProgramFolders)
{
    EXPECT_EQ(RyxUpdateOperationLogic::downloadFileName(), package());
    RyxUpdateOperationLogic logic;
    // A new object starts from the folder of the running program until another is set.
    EXPECT_EQ(logic.applicationDirPath(), QCoreApplication::applicationDirPath());
    logic.setApplicationDirPath(QStringLiteral("/opt/x/bin"));
    EXPECT_EQ(logic.updateApp(), "/opt/x/bin/TovmirUpdate");
    EXPECT_EQ(logic.currentApplication(), "/opt/x/bin/Tovmir");
    EXPECT_EQ(RyxUpdateOperationLogic::pathInsideMacOSPack("Tovmir"), "/Tovmir.app/Contents/MacOS");
    // The second lookup shows that TMPDIR is read on each call and not remembered from the first.
    // TearDown puts the old value back.
    qputenv("TMPDIR", "/tmp");
    EXPECT_EQ(RyxUpdateOperationLogic::downloadFileName(), "/tmp/Tovmir-update.deb");
}

TEST_F(LauncherTest, StartsTheUpdaterDetachedWithTheCheckedPackage)
{
    writePackage();
    LogCapture log;
    EXPECT_TRUE(m_logic.startUpdate());
    // The updater receives the resolved path, which differs from package() when the temporary
    // folder is itself reached through a link.
    const QString resolved = QFileInfo(package()).canonicalFilePath();
    // The 10 s are an upper bound; the wait ends as soon as the file appears. No file "Tovmir" is
    // created in the program folder, so its path is passed on without the file being there.
    EXPECT_EQ(recordedArguments(10000),
              (QStringList{"-p", resolved, "-a", m_programs.filePath(QStringLiteral("Tovmir"))}));
    EXPECT_TRUE(log.contains("[INF] [] Start update process"));
    EXPECT_GE(log.indexOf("[INF] [] Start update agent application"), 0);
}

TEST_F(LauncherTest, PlantedOrChangeablePackagesAreRefused)
{
    // The link's target is an acceptable file in a folder of its own, so being a link is what gets
    // it refused.
    const TempDir elsewhere;
    const QString target = elsewhere.write(QStringLiteral("real.deb"), "!<arch>\n");
    ::chmod(QFile::encodeName(target).constData(), 0644);

    const struct {
        const char *name;
        std::function<void()> plant;
        const char *reason;
    } cases[] = {
        {"symbolic link", [&] { QFile::link(target, package()); }, "is a symbolic link"},
        {"group-writable", [&] { writePackage(0664); }, "is writable by group or others"},
        {"world-writable", [&] { writePackage(0646); }, "is writable by group or others"},
        {"missing", [] {}, "update package name not set"},
        {"another user's", [&] { writePackage(); (void)::chown(QFile::encodeName(package()).constData(), 65534, 65534); },
         "belongs to another user"},
    };
    for (const auto &c : cases) {
        // Clears what the case before planted; QFile::link would fail on an existing name.
        // Removing a link leaves its target alone.
        QFile::remove(package());
        c.plant();
        if (qstrcmp(c.name, "another user's") == 0 && QFileInfo(package()).ownerId() != 65534)
            continue; // only root can hand a file to another user
        LogCapture log;
        EXPECT_FALSE(m_logic.startUpdate()) << c.name;
        const QStringList warnings = log.lines("WRN");
        // An assertion and not an expectation, because at(0) below needs an entry in the list.
        ASSERT_EQ(warnings.size(), 1) << c.name;
        EXPECT_TRUE(warnings.at(0).startsWith("[WRN] [] Update package refused:")) << c.name;
        EXPECT_TRUE(warnings.at(0).contains(QLatin1String(c.reason))) << warnings.at(0).toStdString();
    }
    // That nothing ran can be seen only by waiting. One wait serves all the cases, since a start
    // in any of them would have left "args" behind.
    EXPECT_EQ(recordedArguments(300), QStringList()); // the stand-in never ran
}

TEST_F(LauncherTest, AMissingUpdaterIsReported)
{
    writePackage();
    // The package is good, so the check lets it through and the failure comes from starting a
    // program in a folder that was never made.
    m_logic.setApplicationDirPath(m_tmp.filePath(QStringLiteral("nowhere")));
    LogCapture log;
    EXPECT_FALSE(m_logic.startUpdate());
    EXPECT_GE(log.indexOf("[WRN] [] Failed to start update agent application"), 0);
}

TEST(RyxUpdateOperationLogic, FileCopyReplacesTheDestination)
{
    TempDir dir;
    const QString source = dir.write(QStringLiteral("source"), "new");
    // At 14 bytes against the 3 of "new", a copy that overwrote without shortening the file would
    // leave a visible tail.
    const QString destination = dir.write(QStringLiteral("destination"), "old and longer");
    // An unusual mode, so that rights taken from the source can be told from those a new file gets
    // by default.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    EXPECT_TRUE(RyxUpdateOperationLogic::fileCopy(source, destination));
    EXPECT_EQ(dir.read(QStringLiteral("destination")), "new");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(destination).constData(), &st), 0);
    // The mask drops the file type bits, which st_mode carries beside the rights.
    EXPECT_EQ(st.st_mode & 07777, 0640u); // the source's rights, as QFile::copy gives them
    // With the source missing the copy fails after the destination has been removed, so callers
    // cannot count on the old file being there. A source that exists but is not a regular file is
    // treated otherwise, as the test further down shows.
    EXPECT_FALSE(RyxUpdateOperationLogic::fileCopy(dir.filePath(QStringLiteral("missing")), destination));
    EXPECT_FALSE(QFile::exists(destination));
}

// A copy onto the source itself (the same path, or a link to it either way) would remove the
// source first: it is refused with a warning and both names stay as they were.
TEST(RyxUpdateOperationLogic, FileCopyOntoTheSameFileLeavesItAndFails)
{
    const struct {
        const char *name;
        // Empty for the case of the same path, where "other" is simply the path of "file" and
        // nothing has to be created.
        std::function<bool(const QString &, const QString &)> link; // makes "other" name "file"
        bool copyToOther;                                           // file -> other, else other -> file
    } cases[] = {
        {"the same path", nullptr, true},
        {"onto a symbolic link to it", [](const QString &f, const QString &o) { return QFile::link(f, o); }, true},
        {"from a symbolic link to it", [](const QString &f, const QString &o) { return QFile::link(f, o); }, false},
        {"onto a hard link to it",
         [](const QString &f, const QString &o) { return ::link(QFile::encodeName(f).constData(), QFile::encodeName(o).constData()) == 0; },
         true},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const QString file = dir.write(QStringLiteral("file"), "contents");
        const QString other = c.link ? dir.filePath(QStringLiteral("other")) : file;
        if (c.link) {
            ASSERT_TRUE(c.link(file, other)) << c.name;
        }
        // True for the two symbolic link cases, false for the same path and the hard link. A
        // symbolic link replaced by a plain copy would show as a change.
        const bool wasLink = QFileInfo(other).isSymLink();
        LogCapture log;
        EXPECT_FALSE(c.copyToOther ? RyxUpdateOperationLogic::fileCopy(file, other)
                                   : RyxUpdateOperationLogic::fileCopy(other, file))
            << c.name;
        EXPECT_EQ(dir.read(QStringLiteral("file")), QByteArray("contents")) << c.name;
        EXPECT_EQ(QFileInfo(other).isSymLink(), wasLink) << c.name;
        // Without a link no "other" was made, so reading it gives nothing; otherwise it must still
        // lead to the contents.
        EXPECT_EQ(dir.read(QStringLiteral("other")), QByteArray(c.link ? "contents" : "")) << c.name;
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("onto itself")).size(), 1) << c.name;
    }
}

// A source that is no regular file is refused before the destination is removed, and a FIFO
// is not waited on. (Should the copy wait on the FIFO anyway, a writer comes after 10 s and
// closes at once, so that the copy ends and the test fails instead of hanging.)
TEST(RyxUpdateOperationLogic, FileCopyFromWhatIsNoRegularFileIsRefusedAndRemovesNothing)
{
    const struct {
        const char *name;
        std::function<bool(const QString &)> make;
    } cases[] = {
        {"a folder", [](const QString &p) { return QDir().mkpath(p); }},
        {"a FIFO", [](const QString &p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
    };
    for (const auto &c : cases) {
        TempDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        ASSERT_TRUE(c.make(source)) << c.name;
        const QString destination = dir.write(QStringLiteral("destination"), "kept");
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        // Written by the helper thread and read here only after join, so it needs no lock for that
        // read.
        bool rescued = false;
        std::thread rescue([&] {
            std::unique_lock<std::mutex> hold(lock);
            // The predicate covers a copy that ends before this thread starts to wait, and false
            // wakeups too. The result is false only if 10 s pass with finished still unset.
            if (!done.wait_for(hold, std::chrono::seconds(10), [&] { return finished; })) {
                rescued = true;
                // Opening the write end releases a reader blocked on the FIFO, and the close gives
                // it end of file. With O_NONBLOCK the open fails at once if no reader is there, so
                // the helper cannot hang either.
                const int fd = ::open(QFile::encodeName(source).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        });
        LogCapture log;
        const bool copied = RyxUpdateOperationLogic::fileCopy(source, destination);
        {
            // The inner scope releases the lock before the notify, so the woken thread can take it
            // straight away.
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
        }
        done.notify_one();
        // Has to come before the checks: the thread uses these locals by reference, and destroying
        // a thread that was not joined ends the program.
        rescue.join();
        EXPECT_FALSE(copied) << c.name;
        EXPECT_FALSE(rescued) << c.name << ": the copy waited on the FIFO";
        EXPECT_EQ(dir.read(QStringLiteral("destination")), QByteArray("kept")) << c.name;
        EXPECT_EQ(log.lines(QStringLiteral("WRN")).filter(QStringLiteral("not a regular file")).size(), 1) << c.name;
    }
}

TEST(RyxUpdateOperationLogic, DownloadErrorFlagAndInstance)
{
    RyxUpdateOperationLogic *shared = RyxUpdateOperationLogic::instance();
    EXPECT_EQ(RyxUpdateOperationLogic::instance(), shared);
    {
        RyxUpdateOperationLogic own;
        // The object constructed last takes over as the instance.
        EXPECT_EQ(RyxUpdateOperationLogic::instance(), &own);
        EXPECT_FALSE(own.isDownloadError());
        own.setDownloadError();
        EXPECT_TRUE(own.isDownloadError());
        // Starting a download clears the error left by an earlier one.
        own.startDownload();
        EXPECT_FALSE(own.isDownloadError());
    }
    // After "own" is gone there is still an instance to be had; which one it is stays open here.
    EXPECT_NE(RyxUpdateOperationLogic::instance(), nullptr);
}
