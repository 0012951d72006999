// The lock of a settings file that the store makes without syncing it, judged by QLockFile,
// which QSettings::sync takes: Qt waits for it, reads it as its own, and takes it over from a
// process that died; the store waits for Qt's.
#include "RyxSettingsLock.h"
#include "store_fixture.h"
#include "temp_dir.h"

#include <QLockFile>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace ryx_test;

struct SettingsLock : testing::Test {
    TempDir dir;
    const QString file = dir.filePath(QStringLiteral("store.ini"));
    const QString lockFile = file + QStringLiteral(".lock");
};

TEST_F(SettingsLock, QtWaitsForItAndReadsItAsItsOwn)
{
    {
        RyxSettingsLock lock(file);
        ASSERT_EQ(lock.take(0), RyxSettingsLock::Outcome::Taken);
        QLockFile qt(lockFile);
        EXPECT_FALSE(qt.tryLock(0));
        EXPECT_EQ(qt.error(), QLockFile::LockFailedError);
        qint64 pid = 0;
        QString host, program;
        ASSERT_TRUE(qt.getLockInfo(&pid, &host, &program));
        EXPECT_EQ(pid, qint64(::getpid()));
        EXPECT_EQ(host, QSysInfo::machineHostName());
        EXPECT_FALSE(program.isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    QLockFile qt(lockFile);
    EXPECT_TRUE(qt.tryLock(0));
}

TEST_F(SettingsLock, QtTakesItOverFromAProcessThatDied)
{
    { // taken once here first: the child's lock names the child
        RyxSettingsLock first(file);
        ASSERT_EQ(first.take(0), RyxSettingsLock::Outcome::Taken);
    }
    // The child ends without letting it go, as a killed client would.
    const int status = statusOfChild([&]() -> int {
        RyxSettingsLock lock(file);
        ::_exit(lock.take(0) == RyxSettingsLock::Outcome::Taken ? 0 : 5);
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(QFileInfo::exists(lockFile));
    QLockFile qt(lockFile);
    EXPECT_TRUE(qt.tryLock(0));
}

TEST_F(SettingsLock, WaitsForQtsLockAndTakesItOnceLetGo)
{
    QLockFile qt(lockFile);
    ASSERT_TRUE(qt.tryLock(0));
    {
        RyxSettingsLock held(file);
        EXPECT_EQ(held.take(50), RyxSettingsLock::Outcome::Held);
    }
    EXPECT_TRUE(QFileInfo::exists(lockFile)); // Qt's, left alone
    qt.unlock();
    RyxSettingsLock lock(file);
    EXPECT_EQ(lock.take(0), RyxSettingsLock::Outcome::Taken);
}

TEST_F(SettingsLock, CannotBeMadeInAFolderTheUserCannotWrite)
{
    // As an ordinary user, beside a file in a read-only folder of the user's own.
    const QString folder = dir.filePath(QStringLiteral("settings"));
    const QString inFolder = dir.write(QStringLiteral("settings/store.ini"), "[General]\n");
    ASSERT_TRUE(giveToNobody({dir.path(), folder, inFolder}));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const int status = statusOfChild([&]() -> int {
        if (!becomeNobody())
            return 4;
        RyxSettingsLock lock(inFolder);
        return lock.take(0) == RyxSettingsLock::Outcome::CannotBeMade ? 0 : 5;
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(status, 0) << (status == 4 ? "not nobody" : "made or held");
}
