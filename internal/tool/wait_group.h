#pragma once
// Counts work in progress; Wait blocks until the count is back to zero.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quarvel::tool {

class WaitGroup {
 public:
  void Add(std::int64_t n = 1) {
    std::lock_guard lock(mutex_);
    count_ += n;
    if (count_ == 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mutex_);
    zero_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  std::int64_t count_ = 0;
};

}  // namespace quarvel::tool
