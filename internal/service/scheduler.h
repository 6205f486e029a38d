#pragma once
// The task scheduler: a cron of its own (five fields, or six with a leading seconds field,
// descriptors, "TZ=" and "CRON_TZ=" prefixes) with one entry per scheduled task. The task and
// project operations keep it in step with the stored tasks after their commit: ScheduleTask
// replaces the task's entry, UnscheduleTask removes it. A refused expression is logged and leaves
// the entry id 0; the caller is not told (it has checked the expression before storing it).
//
// At each firing a task runs as the Scheduler account (user id "") unless task scheduling is
// switched off globally or for its project, or its calendar says no: EXCLUDE skips a firing
// inside one of the calendar's periods, RESTRICT one outside all of them. The switches and the
// periods are read at each firing (from the caches); the calendar and its mode are those given to
// ScheduleTask. A refused run (the task's multiple-execution policy, a stopping server) is logged
// and the next firing comes as scheduled.
//
// A URL calendar or a FILE or URL node source with a scheduled sync has an entry too: each firing
// synchronises it (a calendar with no user).
//
// Each kind of scheduled item has its own map and lock; no operation holds two of them and no
// firing takes any. Stop fires nothing more and waits for the firings that run.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "internal/service/cron.h"
#include "internal/tool/log.h"
#include "internal/tool/mutex.h"

namespace quarvel::service {

class Service;

// The cron entry of each scheduled item of one kind, by the item's id; 0 after a refused
// expression. The lock guards the map and the adding and removing of the kind's entries.
struct ScheduledEntryMap {
  tool::Mutex lock;
  std::map<std::string, CronEntryId> entries GUARDED_BY(lock);
};

class Scheduler {
 public:
  // Nothing fires before Start; scheduling already records the entries.
  explicit Scheduler(Service& s);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Schedules every stored scheduled task, node source and calendar, then starts firing. A failed
  // read is logged and the scheduler starts without that kind.
  void Start();
  void Stop();

  void ScheduleTask(const model::TaskId& taskId, const model::ProjectId& projectId, std::string_view cronExpression,
                    const std::optional<model::CalendarId>& calendarId,
                    const std::optional<model::CalendarMode>& calendarMode);
  // Does nothing, and logs nothing, for a task without entry.
  void UnscheduleTask(const model::TaskId& taskId);
  // The URL synchronisation of a calendar (five-field expression); the same rules as for tasks.
  void ScheduleCalendar(const model::CalendarId& calendarId, std::string_view cronExpression);
  void UnscheduleCalendar(const model::CalendarId& calendarId);
  // The synchronisation of a node source (five-field expression); the same rules.
  void ScheduleNodeSource(const model::NodeSourceId& nodeSourceId, std::string_view cronExpression);
  void UnscheduleNodeSource(const model::NodeSourceId& nodeSourceId);

  ScheduledEntryMap scheduledTaskEntryMap;
  ScheduledEntryMap scheduledNodeSourceEntryMap;
  ScheduledEntryMap scheduledCalendarEntryMap;

 private:
  // The id attribute and the log messages of one kind of item.
  struct Kind {
    const char* idAttribute;
    const char* scheduleMessage;
    const char* refusalMessage;
    const char* unscheduleMessage;
  };
  static const Kind kTaskKind;
  static const Kind kNodeSourceKind;
  static const Kind kCalendarKind;

  void Schedule(ScheduledEntryMap& map, const Kind& kind, const std::string& id, std::string_view expression,
                std::function<void()> job);
  void Unschedule(ScheduledEntryMap& map, const Kind& kind, const std::string& id);

  Service& s_;
  tool::Logger log_;  // origin=scheduler
  Cron cron_;
  bool stopped_ = false;  // Stop runs once: from Close, and again from the service's destructor
};

}  // namespace quarvel::service
