#pragma once
// A cron engine: one timer thread and a queue of next firings ordered by time, in the server's
// local time zone (or the zone an expression names). Each firing runs on a thread of its own, so
// firings of one entry may overlap. The parser decides the accepted syntax: the housekeeping jobs
// use five fields and descriptors, the task scheduler also an optional leading seconds field.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <queue>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/store/entity/cron.h"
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

  // Throws the parser's error for a refused expression and adds nothing.
  CronEntryId AddFunc(std::string_view expression, std::function<void()> job);
  // A firing already running goes on.
  void Remove(CronEntryId id);
  // Begins firing the due entries. Once only.
  void Start();
  // Fires nothing more; returns once every running firing has ended.
  void Stop();

 private:
  using Clock = std::chrono::system_clock;
  struct Entry {
    entity::CronSchedule schedule;
    std::function<void()> job;
  };
  struct Firing {
    Clock::time_point at;
    CronEntryId id;
    bool operator>(const Firing& other) const { return at > other.at; }
  };

  void Run();
  void ScheduleLocked(CronEntryId id, const Entry& entry, Clock::time_point after);
  void FireLocked(std::function<void()> job);

  const CronParser parser_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<CronEntryId, Entry> entries_;
  std::priority_queue<Firing, std::vector<Firing>, std::greater<>> next_;
  CronEntryId lastId_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  tool::ThreadGroup firings_;
  std::thread timer_;
};

}  // namespace quarvel::service
