#pragma once
// The threads that send notifications, owned by the service: a bounded queue and a few threads,
// so that the execution engine never waits for a notification and a burst of them cannot hold a
// thread each. A job refused because the queue is full (or the executor stopped) is counted.
//
// Stop refuses new jobs, lets the queued and running ones finish for up to the grace period, then
// cancels the context the jobs were given (their sends end at once) and joins the threads: after
// Stop no job runs, so no job touches its owner once the owner is gone.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/tool/context.h"

namespace quarvel::service {

class NotificationExecutor {
 public:
  using Job = std::function<void(const tool::Context& ctx)>;

  NotificationExecutor(std::size_t threads, std::size_t capacity);
  ~NotificationExecutor() { Stop(std::chrono::seconds(0)); }
  NotificationExecutor(const NotificationExecutor&) = delete;
  NotificationExecutor& operator=(const NotificationExecutor&) = delete;

  // False (and counted as dropped) when the queue is full or the executor stopped. Never blocks.
  bool Submit(Job job);
  void Stop(std::chrono::steady_clock::duration grace);
  std::int64_t Dropped() const;

 private:
  void Run();

  const std::size_t capacity_;
  const tool::Context ctx_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a job queued, or the stop
  std::condition_variable idle_;  // a job finished
  std::deque<Job> queue_;
  std::size_t running_ = 0;
  bool stopped_ = false;
  std::int64_t dropped_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace quarvel::service
