/*
 * Fans execution events out to listeners through a fixed set of shards. Submit appends a copy of
 * the event to the input of each shard that has subscribers; the shard's thread, in Run, swaps
 * that input out, applies the filters and calls Push, which queues the event or hands it to the
 * listener's callback. A Push that returns false takes the subscriber out of its shard. Unregister
 * and Close finish subscriptions through End, which wakes a reader blocked in Next.
 */
#include "internal/service/broadcaster.h"

#include <algorithm>

namespace quarvel::service {

bool BroadcastEventFilter::Matches(const Event& event) const {
  if (event.eventType != model::EventType::UpdateExecutionStatus) return true;
  const model::ExecutionContentEvent& c = event.content;
  if (ExecutionId && *ExecutionId != c.executionId) return false;
  if (TaskId && *TaskId != c.taskId) return false;
  if (ProjectId && *ProjectId != c.projectId) return false;
  // With the filter set to W, W itself passes by its id and C1 by its parent W; an execution
  // without a parent compares unequal and is rejected.
  if (ParentExecutionId && *ParentExecutionId != c.executionId && c.parentExecutionId != ParentExecutionId) return false;
  // The bisection needs ascending ids. An empty list rejects every status event, while an absent
  // one lets them pass.
  if (ViewableProjectIds && !std::binary_search(ViewableProjectIds->begin(), ViewableProjectIds->end(), c.projectId))
    return false;
  return true;
}

std::optional<Event> Subscriber::Next(const tool::Context& ctx) {
  std::unique_lock lock(mutex_);
  ctx.Wait(ready_, lock, [this] { return ended_ || !queue_.empty(); });
  if (ended_ || queue_.empty()) return std::nullopt;
  Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

bool Subscriber::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

// deliver_ runs with mutex_ held, so it must not call Next or Dropped on its own subscriber: the
// mutex is not recursive.
bool Subscriber::Push(const Event& event) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  if (deliver_) {
    if (deliver_(event)) return true;
    dropped_ = ended_ = true;
  } else if (queue_.size() >= capacity_) {
    dropped_ = ended_ = true;
    queue_.clear();
  } else {
    queue_.push_back(event);
  }
  ready_.notify_all();
  return !ended_;
}

void Subscriber::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  queue_.clear();
  ready_.notify_all();
}

Broadcaster::Broadcaster(std::size_t subscriberQueueCapacity) : capacity_(subscriberQueueCapacity) {
  for (Shard& shard : shards_) shard.thread = std::thread([this, &shard] { Run(shard); });
}

Broadcaster::~Broadcaster() { Close(); }

std::shared_ptr<Subscriber> Broadcaster::Register(const BroadcastEventFilter& filter, Deliver deliver) {
  auto subscriber = std::make_shared<Subscriber>(filter, capacity_, std::move(deliver));
  // Round robin: with four shards the fifth subscriber shares shard 0 with the first.
  subscriber->shard_ = nextShard_++ % kShards;
  Shard& shard = shards_[subscriber->shard_];
  tool::MutexLock lock(shard.subscribersMutex);
  // Close sets closed_ before it ends the subscriptions it finds under subscribersMutex.
  if (closed_) {
    subscriber->End();
  } else {
    shard.subscribers.insert(subscriber);
    shard.count = shard.subscribers.size();
  }
  return subscriber;
}

void Broadcaster::Unregister(const std::shared_ptr<Subscriber>& subscriber) {
  if (!subscriber) return;
  {
    Shard& shard = shards_[subscriber->shard_];
    // Run holds this lock for a whole batch, so Unregister waits until the batch in progress is
    // handed out.
    tool::MutexLock lock(shard.subscribersMutex);
    shard.subscribers.erase(subscriber);
    shard.count = shard.subscribers.size();
  }
  subscriber->End();
}

void Broadcaster::Submit(const Event& event) {
  if (closed_) return;
  for (Shard& shard : shards_) {
    if (shard.count == 0) continue;  // a waking thread per event costs the engine, not only the listeners
    bool idle = false;  // the shard's thread sleeps only on an empty input
    {
      tool::MutexLock lock(shard.inputMutex);
      // Later events need no notify: the thread rechecks the input under this lock before it
      // sleeps.
      idle = shard.input.empty();
      shard.input.push_back(event);
    }
    if (idle) shard.inputReady.notify_one();
  }
}

void Broadcaster::Close() {
  closed_ = true;
  for (Shard& shard : shards_) {
    {
      tool::MutexLock lock(shard.inputMutex);
      shard.input.clear();
      shard.inputReady.notify_one();
    }
    // Joined before the subscribers are ended, so no Push is running by then. The joinable test
    // lets the destructor repeat an explicit Close.
    if (shard.thread.joinable()) shard.thread.join();
    tool::MutexLock lock(shard.subscribersMutex);
    for (const auto& s : shard.subscribers) s->End();
    shard.subscribers.clear();
    shard.count = 0;
  }
}

void Broadcaster::Run(Shard& shard) {
  std::deque<Event> batch;
  for (;;) {
    {
      tool::MutexLock lock(shard.inputMutex);
      while (!closed_ && shard.input.empty()) lock.Wait(shard.inputReady);
      if (closed_) return;
      // batch is empty here, so the swap empties the input and Submit can go on queueing during
      // delivery.
      batch.swap(shard.input);
    }
    tool::MutexLock lock(shard.subscribersMutex);
    for (const Event& event : batch) {
      std::erase_if(shard.subscribers, [&event](const std::shared_ptr<Subscriber>& s) {
        // Push is reached only on a match; its false result makes erase_if remove the subscriber.
        return s->filter_.Matches(event) && !s->Push(event);
      });
    }
    shard.count = shard.subscribers.size();
    batch.clear();
  }
}

}  // namespace quarvel::service
