// Group commit of execution changes: the changes queued so far are taken as one batch and stored
// in one transaction under activeExecutionLock, while the next changes queue up. A thread that
// finds nobody storing stores itself until its own change is done, so that a lone change waits for
// no other thread; the changes queued meanwhile go to the writer thread, which stores batch after
// batch until none is left, so that under load the database never waits for a thread to wake.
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

// Takes the next batch, stores and applies it, and wakes the threads waiting for its changes.
// Called with the queue locked by the thread that is storing; returns with it locked again.
void StoreNextBatch(Service& s, std::unique_lock<std::mutex>& queue) {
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
  for (ExecutionChange* stored : batch) {
    stored->done = true;
    stored->wake.notify_one();
  }
}

// Called by the thread that is storing once it may stop: the changes still queued go to the
// writer thread, or, once that one has stopped, are stored here.
void HandOver(Service& s, std::unique_lock<std::mutex>& queue) {
  if (s.executionChanges.empty()) {
    s.executionChangeWriter = false;
  } else if (!s.executionChangeThreadStop) {
    s.executionChangeThreadDue = true;
    s.executionChangeThreadWake.notify_one();
  } else {
    while (!s.executionChanges.empty()) StoreNextBatch(s, queue);
    s.executionChangeWriter = false;
  }
}

}  // namespace

void ChangeExecution(Service& s, ExecutionChange& change) {
  QueueExecutionChange(s, change);
  AwaitExecutionChange(s, change);
}

void QueueExecutionChange(Service& s, ExecutionChange& change) {
  std::unique_lock queue(s.executionChangeLock);
  s.executionChanges.push_back(&change);
  // Nobody storing: the writer thread does, since no thread may wait for the change yet.
  if (!s.executionChangeWriter) {
    s.executionChangeWriter = true;
    HandOver(s, queue);
  }
}

bool WithdrawExecutionChange(Service& s, ExecutionChange& change) {
  std::lock_guard queue(s.executionChangeLock);
  return std::erase(s.executionChanges, &change) > 0;
}

void AwaitExecutionChange(Service& s, ExecutionChange& change) {
  std::unique_lock queue(s.executionChangeLock);
  if (change.done) return;
  if (!s.executionChangeWriter) {
    // Nobody storing: this thread does, until its own change is stored.
    s.executionChangeWriter = true;
    while (!change.done) StoreNextBatch(s, queue);
    HandOver(s, queue);
  }
  change.wake.wait(queue, [&change] { return change.done; });
}

void RunExecutionChangeWriter(Service& s) {
  std::unique_lock queue(s.executionChangeLock);
  for (;;) {
    s.executionChangeThreadWake.wait(queue, [&s] { return s.executionChangeThreadDue || s.executionChangeThreadStop; });
    if (s.executionChangeThreadDue) {
      while (!s.executionChanges.empty()) StoreNextBatch(s, queue);
      s.executionChangeThreadDue = false;
      s.executionChangeWriter = false;
    }
    if (s.executionChangeThreadStop) return;
  }
}

void StopExecutionChangeWriter(Service& s) {
  {
    std::lock_guard queue(s.executionChangeLock);
    s.executionChangeThreadStop = true;
  }
  s.executionChangeThreadWake.notify_one();
  if (s.executionChangeThread.joinable()) s.executionChangeThread.join();
}

}  // namespace quarvel::service
