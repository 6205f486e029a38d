#pragma once
// Execution events handed to live listeners (the API's event streams). The engine never waits for
// a listener: Submit only queues the event for the broadcaster's threads, which copy it into the
// bounded queue of every subscriber whose filter matches. The subscribers are spread over a few
// shards, each with its own thread, so that thousands of listeners are reached in parallel. A
// subscriber whose queue is full is dropped (its Next ends, and its client reconnects and reads
// again); the others go on. Each subscriber receives its events in the order of submission.
// Events live in memory only.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "apiV1/modelV1/executions.h"
#include "internal/tool/context.h"
#include "internal/tool/mutex.h"

namespace quarvel::service {

// The only event type is "updateExecutionStatus", whose content is the execution whose status changed.
struct Event {
  model::EventType eventType;
  model::ExecutionContentEvent content;
};

// Absent fields match every event. A parent execution filter passes the events of that
// execution's children and of that execution itself. ViewableProjectIds (sorted) is the access
// rule of a caller who is not an administrator: only events of those projects pass.
struct BroadcastEventFilter {
  std::optional<model::ExecutionId> ExecutionId;
  std::optional<model::TaskId> TaskId;
  std::optional<model::ProjectId> ProjectId;
  std::optional<model::ExecutionId> ParentExecutionId;
  std::optional<std::vector<model::ProjectId>> ViewableProjectIds{};

  bool Matches(const Event& event) const;
};

// Takes an event on one of the broadcaster's threads, for a listener that has no thread of its own (a
// network stream): it must never block; false ends the subscription.
using Deliver = std::function<bool(const Event&)>;

// One listener: its filter and its queue, or its Deliver.
class Subscriber {
 public:
  Subscriber(BroadcastEventFilter filter, std::size_t capacity, Deliver deliver = {})
      : filter_(std::move(filter)), capacity_(capacity), deliver_(std::move(deliver)) {}

  // The next event; nullopt when the context ended or the subscription is over (unregistered,
  // dropped for a full queue, or the broadcaster closed).
  std::optional<Event> Next(const tool::Context& ctx);
  bool Dropped() const;

 private:
  friend class Broadcaster;
  // False when the subscription is over, now or already.
  bool Push(const Event& event);
  void End();

  const BroadcastEventFilter filter_;
  const std::size_t capacity_;
  std::size_t shard_ = 0;  // set before the subscriber is shared
  const Deliver deliver_;
  mutable std::mutex mutex_;
  std::condition_variable_any ready_;
  std::list<Event> queue_;  // a list holds no memory while empty, as it stays for a Deliver
  bool ended_ = false;
  bool dropped_ = false;
};

class Broadcaster {
 public:
  static constexpr std::size_t kSubscriberQueueCapacity = 256;
  static constexpr std::size_t kShards = 4;

  explicit Broadcaster(std::size_t subscriberQueueCapacity = kSubscriberQueueCapacity);
  ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // After Close: a subscription that is already over. With deliver, events go to it rather than
  // to the subscriber's queue (Next then only tells the end).
  std::shared_ptr<Subscriber> Register(const BroadcastEventFilter& filter, Deliver deliver = {});
  // No event reaches the subscriber after this returns. Unknown subscribers change nothing.
  void Unregister(const std::shared_ptr<Subscriber>& subscriber);
  // Returns at once; ignored after Close.
  void Submit(const Event& event);
  // Ends the threads and every subscription; events still queued are dropped.
  void Close();

 private:
  // A subscriber stays in one shard: its events come from one thread, in submission order.
  struct Shard {
    tool::Mutex inputMutex;
    std::condition_variable inputReady;
    std::deque<Event> input GUARDED_BY(inputMutex);
    tool::Mutex subscribersMutex;  // taken before a subscriber's own lock
    std::unordered_set<std::shared_ptr<Subscriber>> subscribers GUARDED_BY(subscribersMutex);
    std::atomic<std::size_t> count = 0;  // of subscribers: a shard without any is not woken
    std::thread thread;
  };

  void Run(Shard& shard);

  const std::size_t capacity_;
  std::atomic<bool> closed_ = false;
  std::atomic<std::size_t> nextShard_ = 0;
  std::array<Shard, kShards> shards_;
};

}  // namespace quarvel::service
