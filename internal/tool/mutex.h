#pragma once
// A mutex that clang's thread-safety analysis understands (std::mutex carries no annotations).
// Members a mutex guards are marked GUARDED_BY(mutex_); a function that must be called with it
// held is marked REQUIRES(mutex_); `clang++ -Wthread-safety` then rejects an access without the
// lock (scripts/check-thread-safety.sh). With g++ the macros are empty.
//
//   tool::MutexLock lock(mutex_);   // held until the end of the scope, or an early Unlock
//   while (!ready_) lock.Wait(changed_);
//
// Waits are written as loops over Wait rather than with a predicate lambda, so that the analysis
// sees the guarded reads under the lock.
//
// SharedMutex is the same for members read by many and written by few: tool::ReaderLock for a
// read, tool::WriterLock for a write.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define QUARVEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUARVEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QUARVEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QUARVEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QUARVEL_THREAD_ANNOTATION(guarded_by(x))
#define REQUIRES(...) QUARVEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUARVEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QUARVEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QUARVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QUARVEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) QUARVEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LOCK_RETURNED(x) QUARVEL_THREAD_ANNOTATION(lock_returned(x))

namespace quarvel::tool {

class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds the mutex for its scope; Unlock and Lock let it go and take it again inside the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }
  // Lets the mutex go until the condition is notified (or wakes spuriously), and takes it again.
  void Wait(std::condition_variable& condition) { condition.wait(lock_); }
  // The same, until the time at the latest; false once the time has come.
  template <class Clock, class Duration>
  bool WaitUntil(std::condition_variable& condition, const std::chrono::time_point<Clock, Duration>& until) {
    return condition.wait_until(lock_, until) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds the shared mutex alone for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~WriterLock() RELEASE() { mutex_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds the shared mutex beside other readers for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.LockShared(); }
  ~ReaderLock() RELEASE() { mutex_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace quarvel::tool
