#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// System-wide single-instance lock: an 8-byte named shared-memory segment held
// by the running instance, its operations serialised by a named semaphore.
class SingleRunApplication
{
public:
    explicit SingleRunApplication(const QString &key);
    ~SingleRunApplication();

    SingleRunApplication(const SingleRunApplication &) = delete;
    SingleRunApplication &operator=(const SingleRunApplication &) = delete;

    // Whether another instance holds the segment.
    bool isLocked();
    // Takes the lock; false when another instance holds it or the segment cannot be made.
    bool lock();
    void release();
    // Why the semaphore could not be had by the last isLocked or lock, or empty;
    // lock() then fails although no other instance may be running.
    QString lockError() const { return m_lockError; }

    // Lower-case hexadecimal SHA-1 of the UTF-8 key followed by the UTF-8 salt.
    static QString generateKeyHash(const QString &key, const QString &salt);

private:
    const QString m_key;
    const QString m_lockKey;
    const QString m_memoryKey;
    QSharedMemory m_sharedMemory;
    QSystemSemaphore m_lockSemaphore;
    QString m_lockError;
};
