// Group commit of execution changes: the thread that finds no other storing becomes the writer,
// takes every change queued so far and stores them in one transaction under activeExecutionLock;
// the others wait for it, and the thread of the next change queued takes the changes queued
// meanwhile.
#include <algorithm>
#include <exception>

#include "internal/service/execution.h"

namespace quarvel::service {
namespace {

// The changes at the head of the queue that may share a transaction: a change that must be alone
// only by itself, else every change up to the next such one.
std::vector<ExecutionChange*> TakeBatch(std::vector<ExecutionChange*>& queue) {
  std::size_t count = 1;
  if (!queue.front()->alone) {
    while (count < queue.size() && !queue[count]->alone) ++count;
  }
  std::vector<ExecutionChange*> batch(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
  return batch;
}

// Writes one change in a transaction of its own.
void StoreAlone(Service& s, ExecutionChange& change) {
  try {
    const auto tx = s.store.BeginTxn();
    change.write(*tx);
    tx->Commit();
    change.error = nullptr;
  } catch (...) {
    change.error = std::current_exception();
  }
}

// A refusal of the service (an error with its sentinel) is final; a failure of the database is
// worth one more try.
bool WorthRetry(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.GetSentinel() == nullptr;
  } catch (...) {
    return true;
  }
}

// Writes the batch in one transaction. When any change fails, or the commit does, nothing of the
// batch is kept and each change is stored alone; a change that fails alone is tried once more
// unless it was refused.
void StoreBatch(Service& s, const std::vector<ExecutionChange*>& batch) {
  bool together = batch.size() > 1;
  if (together) {
    try {
      const auto tx = s.store.BeginTxn();
      for (ExecutionChange* change : batch) change->write(*tx);
      tx->Commit();
    } catch (...) {
      together = false;
    }
  }
  if (together) return;
  for (ExecutionChange* change : batch) {
    StoreAlone(s, *change);
    if (!change->error || !WorthRetry(change->error)) continue;
    s.log.Warn("Unable to store an execution change, trying again", {{"error", ErrorText(change->error)}});
    StoreAlone(s, *change);
  }
}

}  // namespace

void ChangeExecution(Service& s, ExecutionChange& change) {
  QueueExecutionChange(s, change);
  AwaitExecutionChange(s, change);
}

void QueueExecutionChange(Service& s, ExecutionChange& change) {
  std::lock_guard queue(s.executionChangeLock);
  s.executionChanges.push_back(&change);
}

bool WithdrawExecutionChange(Service& s, ExecutionChange& change) {
  std::lock_guard queue(s.executionChangeLock);
  return std::erase(s.executionChanges, &change) > 0;
}

void AwaitExecutionChange(Service& s, ExecutionChange& change) {
  std::unique_lock queue(s.executionChangeLock);
  change.waiting = true;
  while (!change.done) {
    if (s.executionChangeWriter) {
      change.wake.wait(queue);
      continue;
    }
    s.executionChangeWriter = true;
    const std::vector<ExecutionChange*> batch = TakeBatch(s.executionChanges);
    queue.unlock();
    {
      std::lock_guard lock(s.activeExecutionLock);
      StoreBatch(s, batch);
      for (ExecutionChange* stored : batch) {
        // A throwing apply breaks its own contract; the others must still be released.
        try {
          stored->apply();
        } catch (const std::exception& e) {
          s.log.Error("Unable to apply an execution change", {{"error", e}});
        }
      }
    }
    queue.lock();
    // Only the threads that have something to do wake: those of the stored changes, and that of
    // the first change still waited for, which becomes the writer (unless it is this thread's
    // own). When no thread waits yet, the first that comes does.
    s.executionChangeWriter = false;
    for (ExecutionChange* stored : batch) {
      stored->done = true;
      if (stored != &change) stored->wake.notify_one();
    }
    const auto next = std::find_if(s.executionChanges.begin(), s.executionChanges.end(),
                                   [](const ExecutionChange* queued) { return queued->waiting; });
    if (next != s.executionChanges.end() && *next != &change) (*next)->wake.notify_one();
  }
}

}  // namespace quarvel::service
