/*
 * Keeps each slot twice, by key in a map and by time in a set, and changes both together under one
 * lock.
 */
#include "internal/service/failed_login_map.h"

#include <algorithm>

namespace quarvel::service {

FailedLoginMap::Clock::time_point FailedLoginMap::Record(const std::string& key, Clock::time_point now) {
  tool::MutexLock lock(lock_);
  while (!bySlot_.empty() && bySlot_.begin()->first + step_ < now) {
    slots_.erase(bySlot_.begin()->second);
    bySlot_.erase(bySlot_.begin());
  }
  const auto [it, fresh] = slots_.try_emplace(key, now);
  if (!fresh) {
    // The pair holding the old time must go first, since the set can find it only by that time.
    bySlot_.erase({it->second, key});
    it->second = std::max(now, it->second + step_);
  }
  bySlot_.emplace(it->second, key);
  return it->second;
}

void FailedLoginMap::SetStep(Clock::duration step) {
  tool::MutexLock lock(lock_);
  step_ = step;
}

}  // namespace quarvel::service
