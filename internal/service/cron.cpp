#include "internal/service/cron.h"

#include <pthread.h>

#include <exception>

#include "internal/service/serviceerror/workspace.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// How long a firing thread waits for another firing before it ends.
constexpr std::chrono::seconds kIdleWorkerLifetime{60};

void RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    tool::DefaultLogger().Error("Cron job failed", {{"error", std::current_exception()}});
  }
}

}  // namespace

Cron::Cron(CronParser parser) : parser_(parser) {}

Cron::~Cron() { Stop(); }

CronEntryId Cron::AddFunc(std::string_view expression, std::function<void()> job) {
  Entry entry{parser_(expression), std::make_shared<const std::function<void()>>(std::move(job)), std::nullopt};
  tool::MutexLock lock(mutex_);
  const CronEntryId id = ++lastId_;
  Entry& added = entries_.emplace(id, std::move(entry)).first->second;
  if (started_ && !stopping_) {
    QueueLocked(id, added, Clock::now());
    if (added.next && queue_.begin()->second == id) changed_.notify_all();  // the timer waits for an earlier time
  }
  return id;
}

void Cron::Remove(CronEntryId id) {
  tool::MutexLock lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  if (it->second.next) queue_.erase({*it->second.next, id});
  entries_.erase(it);
}

void Cron::Start() {
  tool::MutexLock lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  const auto now = Clock::now();
  for (auto& [id, entry] : entries_) QueueLocked(id, entry, now);
  timer_ = std::thread([this] { Run(); });
  ::pthread_setname_np(timer_.native_handle(), "cron");
}

void Cron::Stop() {
  {
    tool::MutexLock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (timer_.joinable()) timer_.join();
  {
    // Firing threads are started under workerMutex_ only while this is unset, so JoinAll sees them all.
    tool::MutexLock lock(workerMutex_);
    workersStopping_ = true;
    ready_.clear();
    workAvailable_.notify_all();
  }
  firings_.JoinAll();
}

void Cron::QueueLocked(CronEntryId id, Entry& entry, Clock::time_point after) {
  entry.next = entry.schedule.Next(after);
  if (entry.next) queue_.emplace(*entry.next, id);
}

void Cron::Run() {
  std::vector<std::pair<CronEntryId, Entry*>> due;
  tool::MutexLock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      lock.Wait(changed_);
      continue;
    }
    const auto first = queue_.begin()->first;
    auto now = Clock::now();
    if (first > now) {
      lock.WaitUntil(changed_, first);
      continue;
    }
    // Every firing due now is handed out before any next time is computed, so that the entries
    // of one second start together however many they are.
    while (!queue_.empty() && queue_.begin()->first <= now) {
      const CronEntryId id = queue_.begin()->second;
      queue_.erase(queue_.begin());
      Entry& entry = entries_.at(id);
      entry.next.reset();
      due.emplace_back(id, &entry);
    }
    {
      tool::MutexLock workers(workerMutex_);
      for (const auto& [id, entry] : due) ready_.push_back(entry->job);
      if (coming_ == 0) CallWorkerLocked();
    }
    // From now, not from the due time: after a stall (a suspended machine) the missed firings are
    // skipped rather than caught up one after another.
    now = Clock::now();
    for (const auto& [id, entry] : due) QueueLocked(id, *entry, now);
    due.clear();
  }
}

void Cron::CallWorkerLocked() {
  ++coming_;
  if (idle_ > wakes_) {
    ++wakes_;
    workAvailable_.notify_one();
  } else {
    firings_.Start([this] { Work(); });
  }
}

void Cron::Work() {
  tool::MutexLock lock(workerMutex_);
  bool coming = true;  // called to take the waiting firings
  for (;;) {
    if (workersStopping_) return;
    if (ready_.empty()) {
      if (coming) --coming_;
      coming = false;
      ++idle_;
      const auto until = std::chrono::steady_clock::now() + kIdleWorkerLifetime;
      while (wakes_ == 0 && !workersStopping_ && lock.WaitUntil(workAvailable_, until)) {
      }
      --idle_;
      if (wakes_ == 0) return;  // no firing came for a while, or the cron stops
      --wakes_;
      coming = true;
      continue;
    }
    Job job = std::move(ready_.front());
    ready_.pop_front();
    if (coming) --coming_;
    coming = false;
    if (!ready_.empty() && coming_ == 0) CallWorkerLocked();  // the next firing has a thread on its way
    lock.Unlock();
    RunJob(*job);
    job.reset();
    lock.Lock();
  }
}

void checkScheduledSync(std::optional<bool>& scheduledSyncFg, std::optional<std::string>& cronExpression) {
  if (cronExpression) {
    const std::string_view trimmed = tool::TrimSpace(*cronExpression);
    if (trimmed.empty()) cronExpression.reset();
    else cronExpression = std::string(trimmed);
  }
  if (!scheduledSyncFg) scheduledSyncFg = false;
  if (!*scheduledSyncFg) {
    cronExpression.reset();
    return;
  }
  if (!cronExpression) throw Error(serviceerror::ErrCronExpressionEmpty);
  entity::ParseStandardCron(*cronExpression);  // throws "Cron expression is invalid"
}

}  // namespace quarvel::service
