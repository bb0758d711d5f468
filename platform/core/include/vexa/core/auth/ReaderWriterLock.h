#pragma once

#include <shared_mutex>

namespace Vexa {
namespace Utils {
namespace Threading {

// Many readers or one writer.
class ReaderWriterLock {
public:
    void LockReader() { m_mutex.lock_shared(); }
    void UnlockReader() { m_mutex.unlock_shared(); }
    void LockWriter() { m_mutex.lock(); }
    void UnlockWriter() { m_mutex.unlock(); }

private:
    std::shared_mutex m_mutex;
};

// Holds the lock for reading for the guard's lifetime.
class ReaderLockGuard {
public:
    explicit ReaderLockGuard(ReaderWriterLock& lock) : m_lock(lock) { m_lock.LockReader(); }
    ~ReaderLockGuard() { m_lock.UnlockReader(); }
    ReaderLockGuard(const ReaderLockGuard&) = delete;
    ReaderLockGuard& operator=(const ReaderLockGuard&) = delete;

private:
    ReaderWriterLock& m_lock;
};

// Holds the lock for writing for the guard's lifetime.
class WriterLockGuard {
public:
    explicit WriterLockGuard(ReaderWriterLock& lock) : m_lock(lock) { m_lock.LockWriter(); }
    ~WriterLockGuard() { m_lock.UnlockWriter(); }
    WriterLockGuard(const WriterLockGuard&) = delete;
    WriterLockGuard& operator=(const WriterLockGuard&) = delete;

private:
    ReaderWriterLock& m_lock;
};

}  // namespace Threading
}  // namespace Utils
}  // namespace Vexa
