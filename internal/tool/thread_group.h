#pragma once
// Threads that their owner starts for work of any length and joins itself: nothing is detached.
// A finished thread is joined at the next Start, so ended threads never pile up; JoinAll waits
// for every thread started so far. Start and JoinAll may be called from any thread, but never
// from a thread of the group itself.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::tool {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs work on a new thread; work must not throw.
  void Start(std::function<void()> work);
  void JoinAll();

 private:
  void JoinFinishedLocked();

  std::mutex mutex_;
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace quarvel::tool
