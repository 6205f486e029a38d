#include "internal/service/execution_change.h"

#include "internal/service/serviceerror/common.h"
#include "internal/store/store.h"
#include "internal/tool/log.h"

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

// A refusal of the service (an error with its sentinel) is final; a failure of the database is
// worth one more try.
bool WorthRetry(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.GetSentinel() == nullptr || Is(e, serviceerror::ErrDatabaseUnavailable);
  } catch (...) {
    return true;
  }
}

}  // namespace

ExecutionChangeQueue::ExecutionChangeQueue(store::Store& store, ActiveExecutions& activeExecutions, const tool::Logger& log)
    : store_(store), activeExecutions_(activeExecutions), log_(log), thread_([this] { RunWriter(); }) {}

ExecutionChangeQueue::~ExecutionChangeQueue() { Stop(); }

// Writes one change in a transaction of its own.
void ExecutionChangeQueue::StoreAlone(ExecutionChange& change, const ActiveExecutions::Lock& held) {
  try {
    const auto tx = store_.BeginTxn();
    change.write(*tx, held);
    tx->Commit();
    change.error = nullptr;
  } catch (...) {
    change.error = std::current_exception();
  }
}

// Writes the batch in one transaction. When any change fails, or the commit does, nothing of the
// batch is kept and each change is stored alone; a change that fails alone is tried once more
// unless it was refused.
void ExecutionChangeQueue::StoreBatch(const std::vector<ExecutionChange*>& batch, const ActiveExecutions::Lock& held) {
  bool together = batch.size() > 1;
  if (together) {
    try {
      const auto tx = store_.BeginTxn();
      for (ExecutionChange* change : batch) change->write(*tx, held);
      tx->Commit();
    } catch (...) {
      together = false;
    }
  }
  if (together) return;
  for (ExecutionChange* change : batch) {
    StoreAlone(*change, held);
    if (!change->error || !WorthRetry(change->error)) continue;
    log_.Warn("Unable to store an execution change, trying again", {{"error", ErrorText(change->error)}});
    StoreAlone(*change, held);
  }
}

// Takes the next batch, stores and applies it, and wakes the threads waiting for its changes.
// Called with the queue locked by the thread that is storing; returns with it locked again.
void ExecutionChangeQueue::StoreNextBatch() {
  const std::vector<ExecutionChange*> batch = TakeBatch(changes_);
  mutex_.Unlock();
  {
    const ActiveExecutions::Lock held(activeExecutions_);
    StoreBatch(batch, held);
    for (ExecutionChange* stored : batch) {
      // A throwing apply breaks its own contract; the others must still be released.
      try {
        stored->apply(held);
      } catch (const std::exception& e) {
        log_.Error("Unable to apply an execution change", {{"error", e}});
      }
    }
  }
  mutex_.Lock();
  for (ExecutionChange* stored : batch) {
    stored->done = true;
    stored->wake.notify_one();
  }
}

// Called by the thread that is storing once it may stop: the changes still queued go to the
// writer thread, or, once that one has stopped, are stored here.
void ExecutionChangeQueue::HandOver() {
  if (changes_.empty()) {
    writer_ = false;
  } else if (!threadStop_) {
    threadDue_ = true;
    threadWake_.notify_one();
  } else {
    while (!changes_.empty()) StoreNextBatch();
    writer_ = false;
  }
}

void ExecutionChangeQueue::Change(ExecutionChange& change) {
  Queue(change);
  Await(change);
}

void ExecutionChangeQueue::Queue(ExecutionChange& change) {
  tool::MutexLock queue(mutex_);
  changes_.push_back(&change);
  // Nobody storing: the writer thread does, since no thread may wait for the change yet.
  if (!writer_) {
    writer_ = true;
    HandOver();
  }
}

bool ExecutionChangeQueue::Withdraw(ExecutionChange& change) {
  tool::MutexLock queue(mutex_);
  return std::erase(changes_, &change) > 0;
}

void ExecutionChangeQueue::Await(ExecutionChange& change) {
  tool::MutexLock queue(mutex_);
  if (change.done) return;
  if (!writer_) {
    // Nobody storing: this thread does, until its own change is stored.
    writer_ = true;
    while (!change.done) StoreNextBatch();
    HandOver();
  }
  while (!change.done) queue.Wait(change.wake);
}

void ExecutionChangeQueue::RunWriter() {
  tool::MutexLock queue(mutex_);
  for (;;) {
    while (!threadDue_ && !threadStop_) queue.Wait(threadWake_);
    if (threadDue_) {
      while (!changes_.empty()) StoreNextBatch();
      threadDue_ = false;
      writer_ = false;
    }
    if (threadStop_) return;
  }
}

void ExecutionChangeQueue::Stop() {
  {
    tool::MutexLock queue(mutex_);
    threadStop_ = true;
  }
  threadWake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::size_t> ExecutionChangeQueue::QueuedBehindWriter() {
  tool::MutexLock queue(mutex_);
  if (!writer_) return std::nullopt;
  return changes_.size();
}

bool ExecutionChangeQueue::Done(const ExecutionChange& change) {
  tool::MutexLock queue(mutex_);
  return change.done;
}

}  // namespace quarvel::service
