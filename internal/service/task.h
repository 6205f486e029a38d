#pragma once
// The task catalogue: a checked task is stored as its row plus the rows that depend on it
// (notifiers, parameters, and the set filter, report items or workflow children of its kind);
// an update replaces every dependent row, so that a kind change leaves none of the old kind's
// behind; a delete takes the task's executions and their log folders with it. Reads assemble the
// full record that the execution engine runs, and lists add the time of the next scheduled run.
//
// Who may write: a project MANAGER (administrators pass every check); LOCAL_COMMAND and
// ANSIBLE_PLAYBOOK tasks, which run on the server itself, only an administrator, whether they
// are created, updated, deleted or made so by a kind change. A workflow may only list tasks that
// its author may run (at least EXECUTOR of each child's project, an administrator for the two
// server-side kinds), and never itself, directly or through other workflows.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "apiV1/modelV1/calendars.h"
#include "apiV1/modelV1/identity.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

model::Task CreateTask(Service& s, model::TaskNew taskNew, const model::UserId& userId);
// Without a user id the caller has checked who may act (administrators, internal callers).
model::Task UpdateTask(Service& s, const model::TaskId& taskId, model::TaskEdit edit, const std::optional<model::UserId>& userId);
// Gives the task as it was; refused while one of its executions has not ended.
model::Task DeleteTask(Service& s, const model::TaskId& taskId, const std::optional<model::User>& user);
// In the given transaction, or in a read transaction of its own. With a user id: at least EXECUTOR
// of the task's project.
model::Task ReadTask(Service& s, const tool::Context& ctx, store::Tx* tx, const model::TaskId& taskId, const std::optional<model::UserId>& userId);
// With a user id, only a task of a project where the user holds a role.
model::TaskReport ReadTaskReport(Service& s, const tool::Context& ctx, const model::TaskId& taskId, const std::optional<model::UserId>& userId);
model::TaskReportBundle ReadTaskReportBundle(Service& s, const tool::Context& ctx, const model::TaskFilter& filter,
                                             const std::optional<model::UserId>& userId, bool countersOff);

// The calendar that gates a scheduled task's runs: its mode and the periods the calendar cache
// holds for it (null when the cache does not know the calendar: no periods).
struct TaskCalendar {
  model::CalendarMode calendarMode = model::CalendarMode::Unknown;
  std::shared_ptr<const model::CalendarCache> periods;
};
// With both a calendar id and a mode, the calendar as the cache holds it now; otherwise none, and
// no calendar gates the runs.
std::optional<TaskCalendar> ReadTaskCalendar(Service& s, const std::optional<model::CalendarId>& calendarId,
                                             const std::optional<model::CalendarMode>& calendarMode);

// The first run strictly after now, in nanoseconds since the epoch, with the cron parser of the
// kind; none when the task is not scheduled, has no expression, or its expression does not parse
// or never fires. With a calendar: EXCLUDE moves a run inside a period to the first one at or
// after the period's end; RESTRICT keeps a run inside a period and moves any other to the first
// one at or after the next period's begin (none when no period comes). None when 1,000 such moves
// find no run.
std::optional<std::int64_t> computeNextExecutionTs(std::chrono::system_clock::time_point now, bool scheduledFg,
                                                   const std::optional<std::string>& cronExpression,
                                                   model::TaskType taskType,
                                                   const std::optional<TaskCalendar>& calendar = std::nullopt);

}  // namespace quarvel::service
