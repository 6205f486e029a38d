/*
 * Counts taken slots and keeps waiting runs in a list, with a map from id to list position so that
 * Withdraw need not search.
 */
#include "internal/service/run_slots.h"

namespace quarvel::service {

bool RunSlots::TakeOrQueue(const model::ExecutionId& id, const std::shared_ptr<ActiveExecution>& run) {
  tool::MutexLock lock(mutex_);
  if (taken_ < capacity_) {
    ++taken_;
    return true;
  }
  waiting_.push_back({id, run});
  try {
    waitingById_.emplace(id, std::prev(waiting_.end()));
  } catch (...) {
    // Undoes the push, or Release could later return a run whose queueing had failed.
    waiting_.pop_back();
    throw;
  }
  return false;
}

void RunSlots::TakeBeyondCap() {
  tool::MutexLock lock(mutex_);
  ++taken_;
}

std::shared_ptr<ActiveExecution> RunSlots::Release() {
  tool::MutexLock lock(mutex_);
  // With capacity 2 and 3 taken, this drops to 2 even if runs wait; the next call hands its slot
  // on and the count stays 2.
  if (taken_ > capacity_ || waiting_.empty()) {
    --taken_;
    return nullptr;
  }
  std::shared_ptr<ActiveExecution> next = std::move(waiting_.front().run);
  waitingById_.erase(waiting_.front().id);
  waiting_.pop_front();
  return next;
}

std::shared_ptr<ActiveExecution> RunSlots::Withdraw(const model::ExecutionId& id) {
  tool::MutexLock lock(mutex_);
  const auto found = waitingById_.find(id);
  if (found == waitingById_.end()) return nullptr;
  std::shared_ptr<ActiveExecution> run = std::move(found->second->run);
  waiting_.erase(found->second);
  waitingById_.erase(found);
  return run;
}

}  // namespace quarvel::service
