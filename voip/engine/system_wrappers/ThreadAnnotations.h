#pragma once
// Lock rules the compiler checks: under clang these are its thread-safety
// attributes (the clang build compiles with -Wthread-safety, and a warning
// fails it); other compilers see nothing. `Mutex` and `MutexLock` are a
// mutex and its scoped holder that the analysis knows.
#include <mutex>

#if defined(__clang__)
#define ZZ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZZ_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ZZ_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ZZ_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ZZ_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZZ_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ZZ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) ZZ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) ZZ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZZ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ZZ_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace webrtc {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a mutex for its scope; Unlock and Lock let a stretch in between run
// without it. It also serves std::condition_variable_any as its lock.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE()
    {
        if (held_)
            mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE()
    {
        mutex_.unlock();
        held_ = false;
    }
    void Lock() ACQUIRE()
    {
        mutex_.lock();
        held_ = true;
    }
    // For a condition variable, which releases and takes it back while it waits.
    void lock() NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
    void unlock() NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

private:
    Mutex& mutex_;
    bool held_ = true;
};

}  // namespace webrtc
