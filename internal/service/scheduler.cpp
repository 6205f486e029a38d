/*
 * Turns cron expressions into cron entries whose jobs start task executions or synchronise node
 * sources and calendars. The public scheduling calls bind an item's id and a logger into a job and
 * hand it to one shared Schedule, which swaps the entry under the lock of that kind's map. Start
 * sends the stored rows through the same calls before the cron runs. A firing works from the
 * values its job captured, without touching the maps, and logs a standard exception instead of
 * passing it on to the cron.
 */
#include "internal/service/scheduler.h"

#include <chrono>
#include <exception>
#include <utility>

#include "internal/service/calendar.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/execution.h"
#include "internal/service/global.h"
#include "internal/service/node_source.h"
#include "internal/service/project_cache.h"
#include "internal/service/service.h"
#include "internal/store/calendar.h"
#include "internal/store/node_source.h"
#include "internal/store/task.h"

namespace quarvel::service {
namespace {

constexpr const char* kTaskIdAttribute = "task_id";
constexpr const char* kNodeSourceIdAttribute = "node_source_id";
constexpr const char* kCalendarIdAttribute = "calendar_id";

// What a task's entry knows of the task: fixed until the task is scheduled again.
struct ScheduledTask {
  model::TaskId taskId;
  model::ProjectId projectId;
  std::optional<model::CalendarId> calendarId;
  // The calendar gates a firing only when both this and calendarId are set; with either one
  // missing the task runs as if it had no calendar.
  std::optional<model::CalendarMode> calendarMode;
};

// One firing of a task's entry; log carries task_id.
void RunScheduledTask(Service& s, const tool::Logger& log, const ScheduledTask& task) {
  // Taken before the cache reads, so the calendar is matched against the moment the firing began.
  const auto now = std::chrono::system_clock::now();
  try {
    // The switches are read inside the try, so a failed read also ends as a logged warning. A
    // firing that is switched off leaves no log line, unlike one skipped by a calendar.
    if (ReadGlobalReport(s)->disableTaskSchedulingFg) return;
    // A project that the cache does not hold does not block the firing.
    if (const auto project = ReadProjectCache(s, task.projectId); project && project->disableTaskSchedulingFg) return;
    if (task.calendarId && task.calendarMode) {
      // With a period from 10:00 to 11:00, a firing at 10:30 is skipped under Exclude and runs
      // under Restrict; at 11:30 it is the other way round. A calendar unknown to the cache counts
      // as not in a period, so Exclude runs and Restrict skips.
      const bool inPeriod = MatchCalendarPeriod(s, *task.calendarId, now);
      if (*task.calendarMode == model::CalendarMode::Exclude && inPeriod) {
        log.Info("Skip scheduled task execution: current time is in excluded calendar period",
                 {{"calendar_id", *task.calendarId}});
        return;
      }
      if (*task.calendarMode == model::CalendarMode::Restrict && !inPeriod) {
        log.Info("Skip scheduled task execution: current time is outside restricted calendar period",
                 {{"calendar_id", *task.calendarId}});
        return;
      }
    }
    log.Info("Scheduled task execution");
    model::InternalExecutionNew request;
    request.taskId = task.taskId;
    CreateAndRunExecution(s, request, model::UserId(), std::nullopt);
  } catch (const std::exception& e) {
    // A run refused by the task's policy arrives here as an exception. It costs this firing only,
    // since the cron entry is left alone.
    log.Warn("Unable to execute task", {{"error", e}});
  }
}

// One firing of a node source's entry; log carries node_source_id.
void RunScheduledNodeSourceSync(Service& s, const tool::Logger& log, const model::NodeSourceId& nodeSourceId) {
  log.Info("Scheduled node source sync");
  try {
    SyncNodeSource(s, nodeSourceId);
  } catch (const std::exception& e) {
    log.Error("Unable to sync node source", {{"error", e}});
  }
}

// One firing of a calendar's entry; log carries calendar_id.
void RunScheduledCalendarSync(Service& s, const tool::Logger& log, const model::CalendarId& calendarId) {
  log.Info("Scheduled calendar sync");
  try {
    SyncCalendarUrl(s, calendarId, std::nullopt);
  } catch (const std::exception& e) {
    log.Error("Unable to sync calendar", {{"error", e}});
  }
}

}  // namespace

// The values follow the field order of Kind. All four are plain strings, so two swapped messages
// would still compile.
const Scheduler::Kind Scheduler::kTaskKind{kTaskIdAttribute, "Schedule task", "Unable to schedule task", "Unschedule task"};
const Scheduler::Kind Scheduler::kNodeSourceKind{kNodeSourceIdAttribute, "Schedule node source",
                                                 "Unable to schedule node source", "Unschedule node source"};
const Scheduler::Kind Scheduler::kCalendarKind{kCalendarIdAttribute, "Schedule calendar", "Unable to schedule calendar",
                                               "Unschedule calendar"};

Scheduler::Scheduler(Service& s)
    : s_(s), log_(tool::DefaultLogger().With({"origin", "scheduler"})), cron_(entity::ParseCronWithOptionalSeconds) {
  tool::DefaultLogger().Info("Create scheduler");
}

void Scheduler::Start() {
  log_.Info("Start scheduler");
  try {
    model::TaskFilter scheduled;
    scheduled.scheduledFg = true;
    // Rows take the same path as later changes: a refused expression is logged inside Schedule and
    // the loop goes on with the next row.
    for (const auto& row : store::ReadTaskReportEntities(s_.store, tool::Context(), nullptr, scheduled, std::nullopt, true))
      ScheduleTask(row.TaskId, row.ProjectId, row.CronExpression.value_or(""), row.CalendarId, row.CalendarMode);
  } catch (const std::exception& e) {
    log_.Error("Unable to read scheduled tasks", {{"error", e}});
  }
  try {
    model::NodeSourceFilter scheduled;
    scheduled.scheduledSyncFg = true;
    for (const auto& row : store::ReadNodeSourceReportEntities(s_.store, tool::Context::Background(), nullptr, scheduled))
      ScheduleNodeSource(row.NodeSourceId, row.CronExpression.value_or(""));
  } catch (const std::exception& e) {
    log_.Error("Unable to read scheduled node sources", {{"error", e}});
  }
  try {
    model::CalendarFilter scheduled;
    scheduled.scheduledSyncFg = true;
    for (const auto& row : store::ReadCalendarReportEntities(s_.store, tool::Context::Background(), nullptr, scheduled, std::nullopt))
      ScheduleCalendar(row.CalendarId, row.CronExpression.value_or(""));
  } catch (const std::exception& e) {
    log_.Error("Unable to read scheduled calendars", {{"error", e}});
  }
  // Started last, so that no entry fires while the maps are still being filled.
  cron_.Start();
}

void Scheduler::Stop() {
  // The exchange sets the flag and returns its old value, so a repeated call leaves before it logs
  // or reaches the cron. The flag is a plain bool without a lock, so calls must follow one
  // another.
  if (std::exchange(stopped_, true)) return;
  log_.Info("Stop scheduler");
  cron_.Stop();
}

void Scheduler::ScheduleTask(const model::TaskId& taskId, const model::ProjectId& projectId, std::string_view cronExpression,
                             const std::optional<model::CalendarId>& calendarId,
                             const std::optional<model::CalendarMode>& calendarMode) {
  // The job owns copies of the ids and the mode, so a changed project or calendar takes effect
  // only through another ScheduleTask. The service is captured by reference and must outlive the
  // firings.
  Schedule(scheduledTaskEntryMap, kTaskKind, taskId, cronExpression,
           [&s = s_, log = log_.With({kTaskIdAttribute, taskId}),
            task = ScheduledTask{taskId, projectId, calendarId, calendarMode}] { RunScheduledTask(s, log, task); });
}

void Scheduler::UnscheduleTask(const model::TaskId& taskId) {
  Unschedule(scheduledTaskEntryMap, kTaskKind, taskId);
}

void Scheduler::ScheduleNodeSource(const model::NodeSourceId& nodeSourceId, std::string_view cronExpression) {
  Schedule(scheduledNodeSourceEntryMap, kNodeSourceKind, nodeSourceId, cronExpression,
           [&s = s_, log = log_.With({kNodeSourceIdAttribute, nodeSourceId}), nodeSourceId] {
             RunScheduledNodeSourceSync(s, log, nodeSourceId);
           });
}

void Scheduler::UnscheduleNodeSource(const model::NodeSourceId& nodeSourceId) {
  Unschedule(scheduledNodeSourceEntryMap, kNodeSourceKind, nodeSourceId);
}

void Scheduler::ScheduleCalendar(const model::CalendarId& calendarId, std::string_view cronExpression) {
  Schedule(scheduledCalendarEntryMap, kCalendarKind, calendarId, cronExpression,
           [&s = s_, log = log_.With({kCalendarIdAttribute, calendarId}), calendarId] {
             RunScheduledCalendarSync(s, log, calendarId);
           });
}

void Scheduler::UnscheduleCalendar(const model::CalendarId& calendarId) {
  Unschedule(scheduledCalendarEntryMap, kCalendarKind, calendarId);
}

void Scheduler::Schedule(ScheduledEntryMap& map, const Kind& kind, const std::string& id, std::string_view expression,
                         std::function<void()> job) {
  tool::MutexLock lock(map.lock);
  log_.Info(kind.scheduleMessage, {{kind.idAttribute, id}, {"cron_expression", expression}});
  // A new id gets a 0 here, which removes nothing from the cron below. The reference stays valid
  // because the lock is held until the end.
  CronEntryId& entry = map.entries[id];
  cron_.Remove(entry);  // the previous entry, if any
  // Cleared before AddFunc, which may throw. If entry 5 is replaced with "61 * * * *", 5 is
  // already gone from the cron and the map keeps 0, not a stale 5; the old schedule does not come
  // back.
  entry = 0;
  try {
    entry = cron_.AddFunc(expression, std::move(job));
  } catch (const std::exception& e) {
    log_.Error(kind.refusalMessage, {{kind.idAttribute, id}, {"error", e}});
  }
}

void Scheduler::Unschedule(ScheduledEntryMap& map, const Kind& kind, const std::string& id) {
  tool::MutexLock lock(map.lock);
  const auto found = map.entries.find(id);
  if (found == map.entries.end()) return;
  log_.Info(kind.unscheduleMessage, {{kind.idAttribute, id}});
  // Removed from the cron first, because the erase destroys the id that this call needs.
  cron_.Remove(found->second);
  map.entries.erase(found);
}

}  // namespace quarvel::service
