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
    // Attaching and letting go removes a segment that a crashed instance left
    // behind: the last detach of a segment nobody else holds deletes it.
    QSharedMemory leftover(m_memoryKey);
    leftover.attach();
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
        created = m_sharedMemory.create(kSegmentSize);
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
