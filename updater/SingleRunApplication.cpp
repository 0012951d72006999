#include "SingleRunApplication.h"

#include <QCryptographicHash>

namespace {

// Holds the named semaphore for one scope, when it can be had: a semaphore of
// another user, say, refuses us.
class SemaphoreHold
{
public:
    explicit SemaphoreHold(QSystemSemaphore &semaphore) : m_semaphore(semaphore), m_held(m_semaphore.acquire()) {}
    ~SemaphoreHold()
    {
        if (m_held)
            m_semaphore.release();
    }
    bool held() const { return m_held; }

private:
    QSystemSemaphore &m_semaphore;
    const bool m_held;
};

constexpr int kSegmentSize = 8;
// Creations tried when the new key meets leftovers (see lock()).
constexpr int kCreateAttempts = 4;

// Attaching and letting go removes a segment on the key that nobody holds: the
// last detach of a segment deletes it.
void removeLeftover(const QString &memoryKey)
{
    QSharedMemory leftover(memoryKey);
    leftover.attach();
}

} // namespace

SingleRunApplication::SingleRunApplication(const QString &key)
    : m_key(key)
    , m_lockKey(generateKeyHash(key, QStringLiteral("memLockKey")))
    , m_memoryKey(generateKeyHash(key, QStringLiteral("sharedmemKey")))
    , m_sharedMemory(m_memoryKey)
    , m_lockSemaphore(m_lockKey, 1, QSystemSemaphore::Open)
{
    SemaphoreHold hold(m_lockSemaphore);
    if (!hold.held())
        return;
    // A segment that a crashed instance left behind.
    removeLeftover(m_memoryKey);
}

SingleRunApplication::~SingleRunApplication()
{
    release();
}

bool SingleRunApplication::isLocked()
{
    if (m_sharedMemory.isAttached())
        return false;
    SemaphoreHold hold(m_lockSemaphore);
    if (!hold.held()) {
        // Nothing can be known about another instance: count the lock as taken.
        m_lockError = m_lockSemaphore.errorString();
        return true;
    }
    const bool attached = m_sharedMemory.attach();
    if (attached)
        m_sharedMemory.detach();
    return attached;
}

bool SingleRunApplication::lock()
{
    if (isLocked())
        return false;
    bool created = false;
    {
        SemaphoreHold hold(m_lockSemaphore);
        if (!hold.held()) {
            m_lockError = m_lockSemaphore.errorString();
            return false;
        }
        // The segment's system key comes from the inode of a file in the temporary
        // folder. When such a file is removed while its segment stays (a crashed
        // program's file, cleaned away), a new file can get the freed inode and meet
        // the old segment, which isLocked() could not reach. A segment nobody holds is
        // cleared as a leftover and the creation tried again; one that is held stays,
        // and the lock is refused.
        created = m_sharedMemory.create(kSegmentSize);
        for (int attempt = 1; !created && attempt < kCreateAttempts
             && m_sharedMemory.error() == QSharedMemory::AlreadyExists; ++attempt) {
            removeLeftover(m_memoryKey);
            created = m_sharedMemory.create(kSegmentSize);
        }
    }
    if (!created)
        release();
    return created;
}

void SingleRunApplication::release()
{
    SemaphoreHold hold(m_lockSemaphore);
    if (m_sharedMemory.isAttached())
        m_sharedMemory.detach();
}

QString SingleRunApplication::generateKeyHash(const QString &key, const QString &salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(salt.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}
