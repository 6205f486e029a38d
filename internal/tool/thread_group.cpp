#include "internal/tool/thread_group.h"

namespace quarvel::tool {

void ThreadGroup::Start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  JoinFinishedLocked();
  const std::uint64_t id = ++lastId_;
  // The thread records its end under the lock, so it is in running_ before it can.
  running_.emplace(id, std::thread([this, id, work = std::move(work)] {
                     work();
                     std::lock_guard end(mutex_);
                     finished_.push_back(id);
                   }));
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
    all.swap(running_);
  }
  for (auto& [id, thread] : all) thread.join();
}

}  // namespace quarvel::tool
