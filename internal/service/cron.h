#pragma once
// A cron engine: one timer thread and a queue of next firings ordered by time, in the server's
// local time zone (or the zone an expression names). Each firing runs on a firing thread of its
// own, so firings of one entry may overlap and a long job never delays another firing: the timer
// hands the due firings over at once, and whenever firings wait to be taken a firing thread is on
// its way to them (an idle one woken, or a new one), so that a waiting firing waits for a thread
// to come, never for another job to end. Firing threads stay idle for a while before they end, so
// that a schedule that fires often does not pay for a new thread every time.
//
// The parser decides the accepted syntax: the housekeeping jobs use five fields and descriptors,
// the task scheduler also an optional leading seconds field.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/store/entity/cron.h"
#include "internal/tool/mutex.h"
#include "internal/tool/thread_group.h"

namespace quarvel::service {

// Entry ids count from 1; 0 is never an entry, so a caller keeps 0 for "no entry" (for example
// after a refused expression).
using CronEntryId = std::int64_t;
using CronParser = entity::CronSchedule (*)(std::string_view expression);

class Cron {
 public:
  explicit Cron(CronParser parser);
  // Stops, waiting for the running firings.
  ~Cron();
  Cron(const Cron&) = delete;
  Cron& operator=(const Cron&) = delete;

  // Throws the parser's error for a refused expression and adds nothing. An expression that never
  // fires (the 30th of February) is added and never fires.
  CronEntryId AddFunc(std::string_view expression, std::function<void()> job);
  // A firing already running goes on.
  void Remove(CronEntryId id);
  // Begins firing the due entries. Once only. The timer thread is named "cron".
  void Start();
  // Fires nothing more; returns once every running firing has ended.
  void Stop();

 private:
  using Clock = std::chrono::system_clock;
  using Job = std::shared_ptr<const std::function<void()>>;
  struct Entry {
    entity::CronSchedule schedule;
    Job job;
    std::optional<Clock::time_point> next;  // its place in queue_, when queued
  };

  void Run();
  void QueueLocked(CronEntryId id, Entry& entry, Clock::time_point after) REQUIRES(mutex_);
  // With workerMutex_ held: wakes an idle firing thread, or starts one, to take the waiting firings.
  void CallWorkerLocked() REQUIRES(workerMutex_);
  void Work();

  const CronParser parser_;

  tool::Mutex mutex_;  // the entries, the queue and the two switches
  std::condition_variable changed_;
  std::map<CronEntryId, Entry> entries_ GUARDED_BY(mutex_);
  std::set<std::pair<Clock::time_point, CronEntryId>> queue_ GUARDED_BY(mutex_);
  CronEntryId lastId_ GUARDED_BY(mutex_) = 0;
  bool started_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;

  tool::Mutex workerMutex_;  // taken after mutex_, never before it
  std::condition_variable workAvailable_;                // idle firing threads wait here for a wake
  std::deque<Job> ready_ GUARDED_BY(workerMutex_);       // firings handed over, not taken yet
  int idle_ GUARDED_BY(workerMutex_) = 0;                // firing threads waiting on workAvailable_
  int wakes_ GUARDED_BY(workerMutex_) = 0;               // wakes sent and not yet taken by an idle thread
  int coming_ GUARDED_BY(workerMutex_) = 0;              // threads woken or started that have not looked at ready_ yet
  bool workersStopping_ GUARDED_BY(workerMutex_) = false;
  tool::ThreadGroup firings_;
  std::thread timer_;
};

// The switch and expression of a scheduled sync (node sources, URL calendars), normalised in
// place: the expression trimmed (blank: none), an absent switch false. On, the switch needs an
// expression that ParseStandardCron takes ("Cron expression is empty", "Cron expression is
// invalid"); off, the expression is dropped.
void checkScheduledSync(std::optional<bool>& scheduledSyncFg, std::optional<std::string>& cronExpression);

}  // namespace quarvel::service
