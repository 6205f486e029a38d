#include "internal/service/cron.h"

#include <exception>

#include "internal/tool/log.h"

namespace quarvel::service {

Cron::Cron(CronParser parser) : parser_(parser) {}

Cron::~Cron() { Stop(); }

CronEntryId Cron::AddFunc(std::string_view expression, std::function<void()> job) {
  Entry entry{parser_(expression), std::move(job)};
  std::lock_guard lock(mutex_);
  const CronEntryId id = ++lastId_;
  if (started_ && !stopping_) ScheduleLocked(id, entry, Clock::now());
  entries_.emplace(id, std::move(entry));
  changed_.notify_all();
  return id;
}

void Cron::Remove(CronEntryId id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);  // its queued firing is skipped when it comes up
}

void Cron::Start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  const auto now = Clock::now();
  for (const auto& [id, entry] : entries_) ScheduleLocked(id, entry, now);
  timer_ = std::thread([this] { Run(); });
}

void Cron::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  firings_.JoinAll();
}

void Cron::ScheduleLocked(CronEntryId id, const Entry& entry, Clock::time_point after) {
  if (const auto at = entry.schedule.Next(after)) next_.push({*at, id});
}

void Cron::FireLocked(std::function<void()> job) {
  firings_.Start([job = std::move(job)] {
    try {
      job();
    } catch (...) {
      tool::DefaultLogger().Error("Cron job failed", {{"error", std::current_exception()}});
    }
  });
}

void Cron::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (next_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Firing due = next_.top();
    if (due.at > Clock::now()) {
      changed_.wait_until(lock, due.at);
      continue;
    }
    next_.pop();
    const auto entry = entries_.find(due.id);
    if (entry == entries_.end()) continue;  // removed
    ScheduleLocked(due.id, entry->second, due.at);
    FireLocked(entry->second.job);
  }
}

}  // namespace quarvel::service
