#pragma once
// Threads that their owner starts for work of any length and joins itself: nothing is detached.
// Each piece of work runs on a thread of its own at once, never queued behind other work. A
// thread whose work has ended waits idle for the next Start (at most kMaxIdle of them), so that a
// burst of short work does not pay for a new thread each time; any other ended thread is joined
// at the next Start, so ended threads never pile up. JoinAll waits for every thread started so far
// (idle ones included). Start may be called from any thread, a thread of the group included;
// JoinAll from any thread but a thread of the group itself.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quarvel::tool {

class ThreadGroup {
 public:
  static constexpr std::size_t kMaxIdle = 16;

  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs work on an idle thread of the group, or else on a new thread; work must not throw.
  void Start(std::function<void()> work);
  void JoinAll();

 private:
  void Run(std::uint64_t id, std::function<void()> work);
  void JoinFinishedLocked();

  std::mutex mutex_;
  std::condition_variable handed_;  // work handed to the idle threads, or a JoinAll
  std::deque<std::function<void()>> handedWork_;  // never more than waiting idle threads
  std::size_t idle_ = 0;       // idle threads that no handed work is meant for
  std::size_t joining_ = 0;    // JoinAll calls in progress: ended threads do not wait idle
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, std::thread> running_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace quarvel::tool
