// Single-instance lock across processes, and recovery after a killed holder.
#include "SingleRunApplication.h"
#include "temp_dir.h"
#include "user_stage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <vector>

using ryx_test::stageProgramForUser;
using ryx_test::TempDir;

namespace {

QString testKey()
{
    return QStringLiteral("TovmirUpdateTest-%1").arg(QCoreApplication::applicationPid());
}

// Starts the holder program on the key and returns after its first line.
// asUser: a command line that runs the program given last as another user.
QByteArray startHolder(QProcess &holder, const QStringList &asUser = {})
{
    if (asUser.isEmpty())
        holder.start(QStringLiteral(SINGLE_RUN_HOLDER), {testKey()});
    else
        holder.start(asUser.first(), asUser.mid(1) + QStringList{testKey()});
    if (!holder.waitForStarted(5000) || !holder.waitForReadyRead(10000))
        return QByteArray();
    return holder.readLine().trimmed();
}

} // namespace

TEST(SingleRunApplication, KeyHashIsTheSha1OfKeyAndSalt)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import hashlib; print(hashlib.sha1(b'TovmirUpdatememLockKey').hexdigest())")});
    ASSERT_TRUE(python.waitForFinished(10000));
    const QString expected = QString::fromLatin1(python.readAllStandardOutput().trimmed());
    EXPECT_EQ(SingleRunApplication::generateKeyHash(QStringLiteral("TovmirUpdate"), QStringLiteral("memLockKey")),
              expected);
    EXPECT_EQ(expected.size(), 40);
}

TEST(SingleRunApplication, SecondProcessIsRefusedWhileTheFirstHolds)
{
    QProcess holder;
    ASSERT_EQ(startHolder(holder), "locked");

    SingleRunApplication here(testKey());
    EXPECT_TRUE(here.isLocked());
    EXPECT_FALSE(here.lock());
    QProcess second;
    EXPECT_EQ(startHolder(second), "busy");
    second.waitForFinished(5000);

    holder.closeWriteChannel(); // the holder lets go
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_FALSE(here.isLocked());
    EXPECT_TRUE(here.lock());
    QProcess third;
    EXPECT_EQ(startHolder(third), "busy");
    third.waitForFinished(5000);
}

TEST(SingleRunApplication, KilledHolderLeavesNoLockBehind)
{
    QProcess holder;
    ASSERT_EQ(startHolder(holder), "locked");
    holder.kill(); // SIGKILL: the segment stays behind
    ASSERT_TRUE(holder.waitForFinished(5000));

    SingleRunApplication next(testKey());
    EXPECT_FALSE(next.isLocked());
    EXPECT_TRUE(next.lock());
}

// Segments whose key files are gone: ftok keys of inodes the file system hands out
// again, as when a cleaner removed the files of crashed programs.
class OrphanSegments
{
public:
    explicit OrphanSegments(int count)
    {
        std::vector<QByteArray> paths;
        for (int i = 0; i < count; ++i) {
            QFile file(
                QDir::temp().filePath(QStringLiteral("orphan-%1-%2").arg(QCoreApplication::applicationPid()).arg(i)));
            if (!file.open(QIODevice::WriteOnly))
                continue;
            file.close();
            const QByteArray path = QFile::encodeName(file.fileName());
            paths.push_back(path);
            const int id = ::shmget(::ftok(path.constData(), 'Q'), 8, 0600 | IPC_CREAT | IPC_EXCL);
            if (id != -1)
                m_ids.push_back(id);
        }
        for (const QByteArray &path : paths)
            ::unlink(path.constData());
    }
    ~OrphanSegments()
    {
        for (int id : m_ids)
            ::shmctl(id, IPC_RMID, nullptr);
    }
    int made() const { return int(m_ids.size()); }
    int removed() const
    {
        int gone = 0;
        for (int id : m_ids) {
            shmid_ds stat;
            gone += ::shmctl(id, IPC_STAT, &stat) == -1;
        }
        return gone;
    }

private:
    std::vector<int> m_ids;
};

// The lock's key file can land on a freed inode whose key still has a segment that
// nobody holds: the lock is taken all the same, not refused as if another instance ran.
TEST(SingleRunApplication, LeftoverOnAReusedKeyDoesNotHoldTheLock)
{
    OrphanSegments orphans(32);
    ASSERT_GT(orphans.made(), 0);
    SingleRunApplication lock(testKey());
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(lock.lock());
    if (orphans.removed() == 0)
        GTEST_SKIP() << "the key file got an inode of its own here: no leftover was met";
    EXPECT_LT(orphans.removed(), orphans.made()); // only the leftovers met are cleared
}

// A semaphore that cannot be had (here one of root, seen by another user) must not
// count as a taken lock of nobody: lock() fails and says why.
TEST(SingleRunApplication, SemaphoreThatCannotBeHadFailsTheLockWithAReason)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::getuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to meet a semaphore of another user";
    QProcess holder;
    ASSERT_EQ(startHolder(holder), "locked");
    // The other user may not enter the checkout: it runs a copy of the holder.
    TempDir stage;
    const QString copy = stageProgramForUser(QStringLiteral(SINGLE_RUN_HOLDER), stage.path());
    ASSERT_FALSE(copy.isEmpty());
    QProcess other;
    EXPECT_EQ(startHolder(other, {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("--"), copy}),
              "unavailable")
        << other.readAllStandardError().constData();
    other.waitForFinished(5000);
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(5000));
}
