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
#include <chrono>
#include <condition_variable>
#include <mutex>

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
#define RELEASE(...) QUARVEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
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

}  // namespace quarvel::tool
