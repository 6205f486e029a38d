#include "internal/tool/thread_group.h"

namespace quarvel::tool {

void ThreadGroup::Start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (idle_ > 0 && joining_ == 0) {
    --idle_;
    handedWork_.push_back(std::move(work));
    handed_.notify_one();
    return;
  }
  JoinFinishedLocked();
  const std::uint64_t id = ++lastId_;
  // The thread records its end under the lock, so it is in running_ before it can.
  running_.emplace(id, std::thread([this, id, work = std::move(work)]() mutable { Run(id, std::move(work)); }));
}

void ThreadGroup::Run(std::uint64_t id, std::function<void()> work) {
  for (;;) {
    work();
    work = nullptr;  // what the work holds is released before the thread waits
    std::unique_lock lock(mutex_);
    if (joining_ == 0 && idle_ < kMaxIdle) {
      ++idle_;
      handed_.wait(lock, [this] { return !handedWork_.empty() || joining_ > 0; });
      if (!handedWork_.empty()) {
        work = std::move(handedWork_.front());
        handedWork_.pop_front();
        continue;
      }
      --idle_;  // a JoinAll: nothing was handed to this thread
    }
    finished_.push_back(id);
    return;
  }
}

void ThreadGroup::JoinFinishedLocked() {
  // A finished thread has nothing left to do but return: joining it under the lock is short.
  for (const std::uint64_t id : finished_) {
    const auto it = running_.find(id);
    if (it == running_.end()) continue;  // taken by JoinAll
    it->second.join();
    running_.erase(it);
  }
  finished_.clear();
}

void ThreadGroup::JoinAll() {
  std::map<std::uint64_t, std::thread> all;
  {
    std::lock_guard lock(mutex_);
    ++joining_;
    all.swap(running_);
    handed_.notify_all();
  }
  for (auto& [id, thread] : all) thread.join();
  std::lock_guard lock(mutex_);
  --joining_;
}

}  // namespace quarvel::tool
