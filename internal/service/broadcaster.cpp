#include "internal/service/broadcaster.h"

#include <algorithm>

namespace quarvel::service {

bool BroadcastEventFilter::Matches(const Event& event) const {
  if (event.eventType != model::EventType::UpdateExecutionStatus) return true;
  const model::ExecutionContentEvent& c = event.content;
  if (ExecutionId && *ExecutionId != c.executionId) return false;
  if (TaskId && *TaskId != c.taskId) return false;
  if (ProjectId && *ProjectId != c.projectId) return false;
  if (ParentExecutionId && *ParentExecutionId != c.executionId && c.parentExecutionId != ParentExecutionId) return false;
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

Broadcaster::Broadcaster(std::size_t subscriberQueueCapacity)
    : capacity_(subscriberQueueCapacity), thread_([this] { Run(); }) {}

Broadcaster::~Broadcaster() { Close(); }

std::shared_ptr<Subscriber> Broadcaster::Register(const BroadcastEventFilter& filter, Deliver deliver) {
  auto subscriber = std::make_shared<Subscriber>(filter, capacity_, std::move(deliver));
  std::lock_guard lock(subscribersMutex_);
  bool closed = false;
  {
    std::lock_guard input(inputMutex_);
    closed = closed_;
  }
  // Close sets closed_ before it ends the subscriptions it finds under subscribersMutex_.
  if (closed) {
    subscriber->End();
  } else {
    subscribers_.push_back(subscriber);
  }
  return subscriber;
}

void Broadcaster::Unregister(const std::shared_ptr<Subscriber>& subscriber) {
  if (!subscriber) return;
  {
    std::lock_guard lock(subscribersMutex_);
    std::erase(subscribers_, subscriber);
  }
  subscriber->End();
}

void Broadcaster::Submit(Event event) {
  std::lock_guard lock(inputMutex_);
  if (closed_) return;
  input_.push_back(std::move(event));
  inputReady_.notify_one();
}

void Broadcaster::Close() {
  {
    std::lock_guard lock(inputMutex_);
    closed_ = true;
    input_.clear();
    inputReady_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(subscribersMutex_);
  for (const auto& s : subscribers_) s->End();
  subscribers_.clear();
}

void Broadcaster::Run() {
  std::deque<Event> batch;
  for (;;) {
    {
      std::unique_lock lock(inputMutex_);
      inputReady_.wait(lock, [this] { return closed_ || !input_.empty(); });
      if (closed_) return;
      batch.swap(input_);
    }
    std::lock_guard lock(subscribersMutex_);
    for (const Event& event : batch) {
      std::erase_if(subscribers_, [&event](const std::shared_ptr<Subscriber>& s) {
        return s->filter_.Matches(event) && !s->Push(event);
      });
    }
    batch.clear();
  }
}

}  // namespace quarvel::service
