#pragma once

// Locking rules that Clang checks (-Wthread-safety): a lock says what it
// guards, a function says which locks it needs or must not hold. GCC and
// other compilers see empty macros.
//
//   qx::Mutex mutex_;
//   int count_ QX_GUARDED_BY(mutex_) = 0;
//   void bump() QX_EXCLUDES(mutex_) { qx::MutexLock lock(mutex_); ++count_; }
//   void bumpLocked() QX_REQUIRES(mutex_) { ++count_; }
//
// qx::Mutex is a std::mutex that the analysis knows; qx::MutexLock is its
// std::unique_lock; qx::RecursiveMutex and qx::RecursiveMutexLock are the
// same for a std::recursive_mutex; qx::CondVar is a condition variable waited on under a
// qx::Mutex that the caller holds:
//
//   changed_.wait(mutex_, [this]() QX_REQUIRES(mutex_) { return count_ > 0; });

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define QX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QX_THREAD_ANNOTATION(x)
#endif

#define QX_CAPABILITY(x) QX_THREAD_ANNOTATION(capability(x))
#define QX_SCOPED_CAPABILITY QX_THREAD_ANNOTATION(scoped_lockable)
#define QX_GUARDED_BY(x) QX_THREAD_ANNOTATION(guarded_by(x))
#define QX_PT_GUARDED_BY(x) QX_THREAD_ANNOTATION(pt_guarded_by(x))
#define QX_ACQUIRED_BEFORE(...) QX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QX_ACQUIRED_AFTER(...) QX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QX_REQUIRES(...) QX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QX_ACQUIRE(...) QX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QX_RELEASE(...) QX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QX_TRY_ACQUIRE(...) QX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QX_EXCLUDES(...) QX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QX_ASSERT_CAPABILITY(x) QX_THREAD_ANNOTATION(assert_capability(x))
#define QX_RETURN_CAPABILITY(x) QX_THREAD_ANNOTATION(lock_returned(x))
#define QX_NO_THREAD_SAFETY_ANALYSIS QX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qx {

class QX_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() QX_ACQUIRE() { mutex_.lock(); }
    void unlock() QX_RELEASE() { mutex_.unlock(); }
    bool try_lock() QX_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    // For the analysis: states that the caller holds this mutex, where the
    // compiler cannot see it (a callback run under the lock).
    void assertHeld() const QX_ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    friend class CondVar;
    std::mutex mutex_;
};

// Holds a Mutex for its scope; may be released and taken again.
class QX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) QX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() QX_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() QX_ACQUIRE() { lock_.lock(); }
    void unlock() QX_RELEASE() { lock_.unlock(); }

    // Lets go of the mutex and takes it again where the analysis must not
    // see it (it would then forget what the lock guards).
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// A std::recursive_mutex that the analysis knows. The analysis does not
// follow taking it twice: a function takes it once, and what it calls may
// take it again.
class QX_CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() QX_ACQUIRE() { mutex_.lock(); }
    void unlock() QX_RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a RecursiveMutex for its scope.
class QX_SCOPED_CAPABILITY RecursiveMutexLock {
public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) QX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~RecursiveMutexLock() QX_RELEASE() { mutex_.unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

private:
    RecursiveMutex& mutex_;
};

// A std::condition_variable whose waits require the mutex they wait under:
// each lets it go and takes it again before it returns, which the analysis
// does not follow (nor need to). A predicate runs with the mutex held; the
// analysis checks a lambda on its own, so the lambda says QX_REQUIRES too.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    void notify_one() noexcept { cv_.notify_one(); }
    void notify_all() noexcept { cv_.notify_all(); }

    void wait(Mutex& mutex) QX_REQUIRES(mutex)
    {
        Adopted held(mutex);
        cv_.wait(held.lock);
    }

    template <class Predicate>
    void wait(Mutex& mutex, Predicate pred) QX_REQUIRES(mutex) QX_NO_THREAD_SAFETY_ANALYSIS
    {
        Adopted held(mutex);
        cv_.wait(held.lock, std::move(pred));
    }

    template <class Rep, class Period>
    std::cv_status wait_for(Mutex& mutex, const std::chrono::duration<Rep, Period>& time) QX_REQUIRES(mutex)
    {
        Adopted held(mutex);
        return cv_.wait_for(held.lock, time);
    }

    template <class Rep, class Period, class Predicate>
    bool wait_for(Mutex& mutex, const std::chrono::duration<Rep, Period>& time, Predicate pred)
        QX_REQUIRES(mutex) QX_NO_THREAD_SAFETY_ANALYSIS
    {
        Adopted held(mutex);
        return cv_.wait_for(held.lock, time, std::move(pred));
    }

    template <class Clock, class Duration>
    std::cv_status wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& time) QX_REQUIRES(mutex)
    {
        Adopted held(mutex);
        return cv_.wait_until(held.lock, time);
    }

    template <class Clock, class Duration, class Predicate>
    bool wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& time, Predicate pred)
        QX_REQUIRES(mutex) QX_NO_THREAD_SAFETY_ANALYSIS
    {
        Adopted held(mutex);
        return cv_.wait_until(held.lock, time, std::move(pred));
    }

private:
    // The caller's hold on the mutex, lent to the wait and kept after it
    // (also when a predicate throws: the wait takes the mutex again first).
    struct Adopted {
        explicit Adopted(Mutex& mutex) : lock(mutex.mutex_, std::adopt_lock) {}
        ~Adopted() { lock.release(); }
        Adopted(const Adopted&) = delete;
        Adopted& operator=(const Adopted&) = delete;
        std::unique_lock<std::mutex> lock;
    };

    std::condition_variable cv_;
};

}  // namespace qx
