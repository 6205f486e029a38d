#pragma once
// The active executions of this process (PENDING, RUNNING or ABORTING, from their creation to the
// end of their run), by id and by task, and the switch that refuses new ones once the service
// closes. One lock guards the two maps, the switch and the in-memory status of every active
// execution; it is held across the database transaction of each change of an execution's state
// (execution.h), so it is taken through a Lock object, and the functions that need it held take
// that Lock as a parameter.
//
// Invariants: an execution is in both maps or in neither; each registration counts one in the
// waiting group until its run's end is done (Ended), so that Close can wait for every run.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

#include "apiV1/modelV1/ids.h"
#include "internal/tool/context.h"
#include "internal/tool/mutex.h"
#include "internal/tool/wait_group.h"

namespace quarvel::service {

struct ActiveExecution;  // execution.h

class ActiveExecutions {
 public:
  // Holds the registry's lock for its scope.
  class SCOPED_CAPABILITY Lock {
   public:
    explicit Lock(ActiveExecutions& registry) ACQUIRE(registry.mutex_) : lock_(registry.mutex_) {}
    ~Lock() RELEASE() {}

   private:
    tool::MutexLock lock_;
  };

  ActiveExecutions() = default;
  ActiveExecutions(const ActiveExecutions&) = delete;
  ActiveExecutions& operator=(const ActiveExecutions&) = delete;

  // The lock, for REQUIRES annotations of the functions that take a Lock.
  tool::Mutex& Capability() LOCK_RETURNED(mutex_) { return mutex_; }

  // Adds the execution (its id and task must be set) and counts it in the waiting group.
  void Register(const Lock&, const std::shared_ptr<ActiveExecution>& active) REQUIRES(mutex_);
  // Takes the execution out of both maps; its count stays until Ended.
  void Unregister(const Lock&, const ActiveExecution& active) REQUIRES(mutex_);
  // Null when the execution is not active here.
  std::shared_ptr<ActiveExecution> Find(const Lock&, const model::ExecutionId& id) const REQUIRES(mutex_);
  // The task's active executions, in creation order.
  std::vector<std::shared_ptr<ActiveExecution>> OfTask(const Lock&, const model::TaskId& taskId) const REQUIRES(mutex_);
  // Every active execution, by id.
  std::vector<std::shared_ptr<ActiveExecution>> All(const Lock&) const REQUIRES(mutex_);
  std::size_t Count() EXCLUDES(mutex_);

  // From then on, NoMore is true: creations check it under the lock; and Closing has ended.
  void RefuseNew() EXCLUDES(mutex_);
  // Also read without the lock, for an early refusal.
  bool NoMore() const { return noMore_; }
  // Ends with RefuseNew: the waits of runs that must not outlast the service.
  const tool::Context& Closing() const { return closing_; }

  // The end of a registered execution's run is done: releases the count of its registration.
  void Ended() { waitingGroup_.Done(); }
  // Until every registered execution has Ended.
  void WaitAllEnded() { waitingGroup_.Wait(); }

 private:
  tool::Mutex mutex_;
  std::map<model::ExecutionId, std::shared_ptr<ActiveExecution>> byId_ GUARDED_BY(mutex_);
  std::multimap<model::TaskId, std::shared_ptr<ActiveExecution>> byTask_ GUARDED_BY(mutex_);  // in creation order
  std::atomic<bool> noMore_ = false;  // written under the lock
  const tool::Context closing_;
  tool::WaitGroup waitingGroup_;
};

}  // namespace quarvel::service
