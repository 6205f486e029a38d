#pragma once
// Group commit of execution changes. A change of one execution's state (creation, RUNNING, end)
// is queued; the changes queued so far are taken as one batch and stored in one transaction, under
// the active-execution lock, while the next changes queue up, which is what keeps the single
// writer from being the limit of many short runs. A thread that finds nobody storing stores itself
// until its own change is done, so that a lone change waits for no other thread; the changes
// queued meanwhile go to the queue's writer thread, which stores batch after batch until none is
// left, so that under load the database never waits for a thread to wake.
//
// The queue owns its writer thread: started by the constructor, stopped and joined by Stop (or
// the destructor). Changes queued after Stop are stored by the threads that wait for them.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "internal/service/active_executions.h"
#include "internal/tool/mutex.h"

namespace quarvel::tool {
class Logger;
}
namespace quarvel::store {
class Store;
class Tx;
}  // namespace quarvel::store

namespace quarvel::service {

// A change of one execution's state.
struct ExecutionChange {
  // Under the active-execution lock, inside the shared transaction: the stored change. It may
  // read the in-memory state but changes none of it, since it may run twice: a change that fails,
  // or whose shared commit fails, is tried once more alone in a transaction of its own. Throws to fail.
  std::function<void(store::Tx&, const ActiveExecutions::Lock&)> write;
  // Under the active-execution lock, after the commit (or the final failure: error is set): the
  // in-memory state and the events. Never throws.
  std::function<void(const ActiveExecutions::Lock&)> apply;
  // Set for a change that reads the state of other executions of its task (a creation under a
  // chaining policy): it is stored in a batch of its own, after every change queued before it has
  // been applied.
  bool alone = false;
  std::exception_ptr error;
  bool done = false;             // under the queue's lock
  std::condition_variable wake;  // once done
};

class ExecutionChangeQueue {
 public:
  // Starts the writer thread. The store, the registry and the log must outlive the queue.
  ExecutionChangeQueue(store::Store& store, ActiveExecutions& activeExecutions, const tool::Logger& log);
  ~ExecutionChangeQueue();
  ExecutionChangeQueue(const ExecutionChangeQueue&) = delete;
  ExecutionChangeQueue& operator=(const ExecutionChangeQueue&) = delete;

  // Stores the change, with the others queued meanwhile, and applies it; returns once it is done.
  // The caller must not hold the active-execution lock.
  void Change(ExecutionChange& change) EXCLUDES(mutex_);
  // The two halves of Change, for a change queued ahead of the thread that waits for it (from an
  // apply: queued while a batch is stored, it goes into the next one). A queued change must stay
  // alive until it is done or withdrawn.
  void Queue(ExecutionChange& change) EXCLUDES(mutex_);
  void Await(ExecutionChange& change) EXCLUDES(mutex_);
  // Takes back a queued change that no writer has taken yet; false when one has (await it then).
  bool Withdraw(ExecutionChange& change) EXCLUDES(mutex_);
  // Ends the writer thread once no run is left (Close, destruction); idempotent.
  void Stop() EXCLUDES(mutex_);

  // For tests: the number of changes queued while a writer stores, none while nobody stores; and
  // whether the change is done.
  std::optional<std::size_t> QueuedBehindWriter() EXCLUDES(mutex_);
  bool Done(const ExecutionChange& change) EXCLUDES(mutex_);

 private:
  void RunWriter() EXCLUDES(mutex_);
  void StoreNextBatch() REQUIRES(mutex_);
  void HandOver() REQUIRES(mutex_);
  void StoreAlone(ExecutionChange& change, const ActiveExecutions::Lock& held);
  void StoreBatch(const std::vector<ExecutionChange*>& batch, const ActiveExecutions::Lock& held);

  store::Store& store_;
  ActiveExecutions& activeExecutions_;
  const tool::Logger& log_;
  tool::Mutex mutex_;
  std::vector<ExecutionChange*> changes_ GUARDED_BY(mutex_);
  bool writer_ GUARDED_BY(mutex_) = false;  // set from the first change queued until none is left
  bool threadDue_ GUARDED_BY(mutex_) = false;   // the writer thread is to store until none is left
  bool threadStop_ GUARDED_BY(mutex_) = false;  // set by Stop
  std::condition_variable threadWake_;
  std::thread thread_;  // last: started once the rest is built
};

}  // namespace quarvel::service
