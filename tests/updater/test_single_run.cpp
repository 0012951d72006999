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

#include <algorithm>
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
    // held: each segment stays attached to this process, as one that another
    // instance holds.
    explicit OrphanSegments(int count, bool held = false)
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
            const key_t key = ::ftok(path.constData(), 'Q');
            const int id = ::shmget(key, 8, 0600 | IPC_CREAT | IPC_EXCL);
            if (id == -1)
                continue;
            m_ids.push_back(id);
            m_keys.push_back(key);
            if (held)
                m_attached.push_back(::shmat(id, nullptr, SHM_RDONLY));
        }
        for (const QByteArray &path : paths)
            ::unlink(path.constData());
    }
    ~OrphanSegments()
    {
        for (void *address : m_attached)
            ::shmdt(address);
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

    // Whether a key file of a shared memory segment in the folder has the key of one
    // of the segments (those of semaphores meet no segment).
    bool metBy(const QString &folder) const
    {
        for (const QString &name : QDir(folder).entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files)) {
            const key_t key = ::ftok(QFile::encodeName(QDir(folder).filePath(name)).constData(), 'Q');
            if (std::find(m_keys.begin(), m_keys.end(), key) != m_keys.end())
                return true;
        }
        return false;
    }

private:
    std::vector<int> m_ids;
    std::vector<key_t> m_keys;
    std::vector<void *> m_attached;
};

// Points the temporary folder, where the lock keeps its key files, at a folder of
// the test's own while it lives.
class OwnTempFolder
{
public:
    OwnTempFolder()
        : m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_dir.path()));
    }
    ~OwnTempFolder() { qputenv("TMPDIR", m_old); }
    QString path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    QByteArray m_old;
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

// A segment on the reused key that is still held may belong to an instance that
// runs: the lock is refused, not taken beside it.
TEST(SingleRunApplication, HeldSegmentOnAReusedKeyRefusesTheLock)
{
    OwnTempFolder temp;
    OrphanSegments held(32, true);
    ASSERT_GT(held.made(), 0);
    SingleRunApplication lock(testKey());
    const bool locked = lock.lock();
    if (!held.metBy(temp.path()))
        GTEST_SKIP() << "the key files got inodes of their own here: no held segment was met";
    EXPECT_FALSE(locked);
    EXPECT_EQ(held.removed(), 0);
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
