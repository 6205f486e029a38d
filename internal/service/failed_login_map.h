#pragma once
// The failed-login throttle: per throttle key ("name:" + a typed name, or "id:" + a user id) the
// moment its latest failed password login may be answered. Each failure takes the key's next
// slot under the lock: the later of now and the key's previous slot plus the step. The first
// failure on a quiet key is answered at once; failures that come together on one key are answered
// one step apart each, in the order they were recorded, so N parallel guesses take N steps; keys
// do not wait for each other. Nothing waits here: the caller answers at the slot.
//
// A key is forgotten once its slot is more than a step past (it would not delay anything), so the
// map holds only the keys that failed within the last few seconds or are still waiting.
#include <chrono>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/tool/mutex.h"

namespace quarvel::service {

// Failed logins on one throttle key are answered at least this far apart.
inline constexpr std::chrono::seconds kFailedLoginDelay{5};

class FailedLoginMap {
 public:
  using Clock = std::chrono::steady_clock;

  // Records a failure on the key at now; gives the moment it may be answered.
  Clock::time_point Record(const std::string& key, Clock::time_point now = Clock::now()) EXCLUDES(lock_);

  // The spacing of failures on one key; kFailedLoginDelay unless a test shortens it.
  void SetStep(Clock::duration step) EXCLUDES(lock_);

 private:
  tool::Mutex lock_;
  Clock::duration step_ GUARDED_BY(lock_) = kFailedLoginDelay;
  std::unordered_map<std::string, Clock::time_point> slots_ GUARDED_BY(lock_);
  std::set<std::pair<Clock::time_point, std::string>> bySlot_ GUARDED_BY(lock_);  // the same entries, earliest slot first
};

}  // namespace quarvel::service
