#pragma once
// The cap on executions running at once (the server setting "maxRunningExecutions"). A run of its
// own takes a slot before its thread starts; when none is free it waits PENDING in a queue, in
// creation order, holding no thread, until a finishing run hands it its slot. A chained successor
// must not wait (it waits on its predecessor already) and takes a slot beyond the cap; while more
// slots are taken than the cap allows, a slot given back is dropped instead of handed on.
// Workflow children take none: they run inside their parent's run and slot.
//
// Only counts and the queue live here, under the class's own lock; starting a run that was handed
// a slot is the caller's business (Release gives it back), so nothing is called under the lock.
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "apiV1/modelV1/ids.h"
#include "internal/tool/mutex.h"

namespace quarvel::service {

struct ActiveExecution;

class RunSlots {
 public:
  explicit RunSlots(std::int64_t capacity) : capacity_(capacity) {}
  RunSlots(const RunSlots&) = delete;
  RunSlots& operator=(const RunSlots&) = delete;

  // Takes a free slot (true), or puts the run at the end of the queue (false). On a throw nothing changed.
  bool TakeOrQueue(const model::ExecutionId& id, const std::shared_ptr<ActiveExecution>& run);
  // Takes a slot, free or not.
  void TakeBeyondCap();
  // Gives a slot back. It goes to the run at the head of the queue, returned for the caller to
  // start; else it is free and the result is null.
  std::shared_ptr<ActiveExecution> Release();
  // Takes the run out of the queue; null when it is not waiting there (never queued, or handed a
  // slot already).
  std::shared_ptr<ActiveExecution> Withdraw(const model::ExecutionId& id);

 private:
  struct Waiting {
    model::ExecutionId id;
    std::shared_ptr<ActiveExecution> run;
  };

  const std::int64_t capacity_;
  tool::Mutex mutex_;
  std::int64_t taken_ GUARDED_BY(mutex_) = 0;      // may exceed capacity_ (TakeBeyondCap); never below while runs wait
  std::list<Waiting> waiting_ GUARDED_BY(mutex_);  // oldest first
  std::unordered_map<model::ExecutionId, std::list<Waiting>::iterator> waitingById_ GUARDED_BY(mutex_);
};

}  // namespace quarvel::service
