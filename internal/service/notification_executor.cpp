/*
 * Runs submitted jobs on a fixed set of threads fed by one bounded queue. The mutex guards the
 * queue, the counters and the stop flag, and is released while a job runs. Stop waits for an empty
 * queue and no running job, up to the grace, before it cancels the context.
 */
#include "internal/service/notification_executor.h"

namespace quarvel::service {

NotificationExecutor::NotificationExecutor(std::size_t threads, std::size_t capacity) : capacity_(capacity) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

bool NotificationExecutor::Submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void NotificationExecutor::Stop(std::chrono::steady_clock::duration grace) {
  {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
    idle_.wait_for(lock, grace, [this] { return queue_.empty() && running_ == 0; });
  }
  ctx_.Cancel();
  // The joinable check lets the destructor call Stop again after an explicit Stop.
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

std::int64_t NotificationExecutor::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void NotificationExecutor::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job(ctx_);  // jobs catch their own failures
    // Destroys the job's captures before running_ drops, so Stop cannot see an idle executor while
    // they are still alive.
    job = nullptr;
    lock.lock();
    --running_;
    idle_.notify_all();
  }
}

}  // namespace quarvel::service
