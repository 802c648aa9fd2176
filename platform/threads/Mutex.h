// Mutex, LockGuard, UniqueLock and CondVar: std::mutex and std::condition_variable with clang's
// thread-safety annotations, so that a clang build with -Wthread-safety checks that every member
// marked LS_GUARDED_BY(m) is touched only with `m` held, that LS_REQUIRES functions are called with
// it held and that LS_ACQUIRED_BEFORE orders hold. Other compilers see plain mutexes.
//
// Use: `Mutex mutex_; int count_ LS_GUARDED_BY(mutex_);` and `LockGuard lock(mutex_);`. A
// condition wait takes a UniqueLock. Same threading rules as the std types: a Mutex is not
// recursive, a lock object belongs to the thread that made it. Nothing throws but what std::mutex
// throws (std::system_error when the system refuses a lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define LS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LS_THREAD_ANNOTATION(x)
#endif

#define LS_CAPABILITY(x) LS_THREAD_ANNOTATION(capability(x))
#define LS_SCOPED_CAPABILITY LS_THREAD_ANNOTATION(scoped_lockable)
#define LS_GUARDED_BY(x) LS_THREAD_ANNOTATION(guarded_by(x))
#define LS_PT_GUARDED_BY(x) LS_THREAD_ANNOTATION(pt_guarded_by(x))
#define LS_ACQUIRED_BEFORE(...) LS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define LS_ACQUIRED_AFTER(...) LS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define LS_REQUIRES(...) LS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LS_ACQUIRE(...) LS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LS_RELEASE(...) LS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LS_TRY_ACQUIRE(...) LS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define LS_EXCLUDES(...) LS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LS_NO_THREAD_SAFETY_ANALYSIS LS_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace Lodestar::Threads {

class LS_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() LS_ACQUIRE() { mutex_.lock(); }
    void Unlock() LS_RELEASE() { mutex_.unlock(); }
    bool TryLock() LS_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class UniqueLock;
    std::mutex mutex_;
};

// Holds the mutex for its scope.
class LS_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Mutex& mutex) LS_ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~LockGuard() LS_RELEASE() { mutex_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mutex_;
};

// Holds the mutex for its scope, may let go of it early, and is what a CondVar waits with.
class LS_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) LS_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~UniqueLock() LS_RELEASE() = default;
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void Unlock() LS_RELEASE() { lock_.unlock(); }

private:
    friend class CondVar;
    std::unique_lock<std::mutex> lock_;
};

// A condition variable whose waits let go of a UniqueLock's mutex and take it again before they
// return (the analysis sees the mutex held throughout, as the caller's code does).
class CondVar {
public:
    void NotifyOne() { cv_.notify_one(); }
    void NotifyAll() { cv_.notify_all(); }

    void Wait(UniqueLock& lock) { cv_.wait(lock.lock_); }
    template <class Predicate>
    void Wait(UniqueLock& lock, Predicate ready) LS_NO_THREAD_SAFETY_ANALYSIS {
        cv_.wait(lock.lock_, ready);
    }
    // False when the time ran out with `ready` still false.
    template <class Rep, class Period, class Predicate>
    bool WaitFor(UniqueLock& lock, std::chrono::duration<Rep, Period> timeout,
                 Predicate ready) LS_NO_THREAD_SAFETY_ANALYSIS {
        return cv_.wait_for(lock.lock_, timeout, ready);
    }
    template <class Clock, class Duration, class Predicate>
    bool WaitUntil(UniqueLock& lock, std::chrono::time_point<Clock, Duration> deadline,
                   Predicate ready) LS_NO_THREAD_SAFETY_ANALYSIS {
        return cv_.wait_until(lock.lock_, deadline, ready);
    }

private:
    std::condition_variable cv_;
};

}  // namespace Lodestar::Threads
