/*
 * Creates, updates, deletes and reads tasks, and works out when a scheduled task runs next. Create
 * and update check the edit first, then open a write transaction, check the caller's rights and
 * write the task's row before its dependent rows. An update replaces all dependent rows instead of
 * comparing them. The scheduler and the log files are touched only after the commit, since a
 * rollback could not undo that. Reports combine the stored row with a next run time computed from
 * the cron expression and the cached calendar.
 */
#include "internal/service/task.h"

#include <deque>
#include <set>
#include <vector>

#include "internal/service/bundle.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/execution_log.h"
#include "internal/service/global.h"
#include "internal/service/scheduler.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/task_check.h"
#include "internal/service/write_caller.h"
#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/project_member.h"
#include "internal/store/task.h"
#include "internal/store/task_link.h"
#include "internal/store/task_parameter.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// The set filters of a task's kind section; null when its kind has none.
std::optional<model::NodeSetFilter>* NodeSetFilterOf(model::TaskEdit& t) {
  // Type and section must both match, so a section left over from another kind is ignored. The
  // pointer leads into t itself, and writing through it changes the task. A null pointer means
  // that the kind has no filter; an empty optional behind it means that none was given.
  if (t.taskType == model::TaskType::Command && t.commandTask) return &t.commandTask->nodeSetFilter;
  if (t.taskType == model::TaskType::BashScript && t.bashScriptTask) return &t.bashScriptTask->nodeSetFilter;
  if (t.taskType == model::TaskType::PowershellScript && t.powershellScriptTask) return &t.powershellScriptTask->nodeSetFilter;
  if (t.taskType == model::TaskType::AnsiblePlaybook && t.ansiblePlaybookTask) return &t.ansiblePlaybookTask->nodeSetFilter;
  return nullptr;
}

std::optional<model::DatabaseSetFilter>* DatabaseSetFilterOf(model::TaskEdit& t) {
  if (t.taskType == model::TaskType::SqlScript && t.sqlScriptTask) return &t.sqlScriptTask->databaseSetFilter;
  return nullptr;
}

// A workflow's child; an unknown one is the request's error.
model::Task ReadChildTask(Service& s, store::Tx& tx, const model::TaskId& childTaskId) {
  try {
    // No user id is passed, so ReadTask checks no role here; CreateTaskLists asks for the rights
    // on the child itself.
    return ReadTask(s, tool::Context::Background(), &tx, childTaskId, std::nullopt);
  } catch (const Error& e) {
    // Left as it is, the error would read as if the edited task were missing.
    if (Is(e, ErrItemNotFound)) throw Error(ErrUnknownTaskId);
    throw;
  }
}

// Inserts the dependent rows of a checked edit and gives the children as stored. Each child is
// read in this transaction, so that a task listing itself is found with its new content.
entity::TaskWorkflowChildTaskEntityList CreateTaskLists(Service& s, store::Tx& tx, const model::TaskId& taskId,
                                                        model::TaskEdit& edit, WriteCaller& caller) {
  // The task's row must be stored by now, and on an update DeleteTaskLists must have removed the
  // old rows.
  for (const auto& [notifierId, flags] : edit.taskNotifierMap) {
    entity::TaskNotifierEntity n{taskId, notifierId};
    n.Load(flags);
    store::CreateTaskNotifierEntity(s.store, &tx, n);
  }
  for (std::size_t i = 0; i < edit.parameters.size(); ++i) {
    entity::TaskParameterEntity p;
    p.TaskId = taskId;
    // The index keeps the position in the edit: the first parameter gets 0, the second 1. Report
    // items and children are numbered the same way.
    p.OrderId = static_cast<std::int64_t>(i);
    p.Load(edit.parameters[i]);
    store::CreateTaskParameterEntity(s.store, &tx, p);
  }
  // The first test asks whether the kind has a filter, the second whether the edit gives one.
  // Without one, no filter rows are written.
  if (const auto* f = NodeSetFilterOf(edit); f && *f) {
    for (const auto& r : entity::LoadSetFilterRows<entity::TaskNodeFilterNodeNameEntity>(taskId, (*f)->names, (*f)->excludedNames))
      store::CreateTaskNodeFilterNodeNameEntity(s.store, &tx, r);
    for (const auto& r : entity::LoadSetFilterRows<entity::TaskNodeFilterTagNameEntity>(taskId, (*f)->tagNames, (*f)->excludedTagNames))
      store::CreateTaskNodeFilterTagNameEntity(s.store, &tx, r);
  }
  if (const auto* f = DatabaseSetFilterOf(edit); f && *f) {
    for (const auto& r :
         entity::LoadSetFilterRows<entity::TaskDatabaseFilterDatabaseNameEntity>(taskId, (*f)->names, (*f)->excludedNames))
      store::CreateTaskDatabaseFilterDatabaseNameEntity(s.store, &tx, r);
    for (const auto& r :
         entity::LoadSetFilterRows<entity::TaskDatabaseFilterTagNameEntity>(taskId, (*f)->tagNames, (*f)->excludedTagNames))
      store::CreateTaskDatabaseFilterTagNameEntity(s.store, &tx, r);
  }
  if (edit.taskType == model::TaskType::SqlReport) {
    // The section must be present whenever the type says so; it is dereferenced without a test, as
    // is the workflow's below.
    const auto& items = edit.sqlReportTask->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      entity::TaskSqlReportItemEntity item;
      item.TaskId = taskId;
      item.OrderId = static_cast<std::int64_t>(i);
      item.Load(items[i]);
      store::CreateTaskSqlReportItemEntity(s.store, &tx, item);
    }
  }
  entity::TaskWorkflowChildTaskEntityList children;
  if (edit.taskType == model::TaskType::Workflow) {
    const auto& childTasks = edit.workflowTask->childTasks;
    for (std::size_t i = 0; i < childTasks.size(); ++i) {
      const model::Task child = ReadChildTask(s, tx, childTasks[i].childTaskId);
      // A child may be of another kind and in another project than the workflow, so the caller's
      // rights are required for each child as well. Without this, a workflow could start a task
      // that its editor may not run.
      caller.RequireAdminFor(child.taskType);
      caller.Require(store::CheckAtLeastProjectExecutor, child.projectId);
      entity::TaskWorkflowChildTaskEntity link;
      link.TaskId = taskId;
      link.OrderId = static_cast<std::int64_t>(i);
      link.Load(childTasks[i], child.parameters);
      store::CreateTaskWorkflowChildTaskEntity(s.store, &tx, link);
      // The stored links are handed back so that StoredTask can build the answer without reading
      // them again.
      children.push_back(std::move(link));
    }
  }
  return children;
}

// Every dependent row of the task, whatever its kind was.
void DeleteTaskLists(Service& s, store::Tx& tx, const model::TaskId& taskId) {
  // An edit may change the task's kind, so clearing only the tables of the new kind would leave
  // rows of the old one behind.
  store::DeleteTaskNotifierEntities(s.store, &tx, taskId);
  store::DeleteTaskParameterEntities(s.store, &tx, taskId);
  store::DeleteTaskNodeFilterEntities(s.store, &tx, taskId);
  store::DeleteTaskDatabaseFilterEntities(s.store, &tx, taskId);
  store::DeleteTaskSqlReportItemEntities(s.store, &tx, taskId);
  store::DeleteTaskWorkflowChildTaskEntities(s.store, &tx, taskId);
}

// Refuses a workflow that reaches itself through its children. The stored links had no cycle
// before this task's children changed, so a new cycle passes through this task.
void CheckNoWorkflowCycle(Service& s, store::Tx& tx, const model::TaskId& taskId) {
  // Walks the links breadth first from this task. The seen set queues each task once, so shared
  // children cost nothing extra and the walk ends. If A lists B and C and both list D, D is queued
  // once; if D lists A, reading D's links throws.
  std::set<model::TaskId> seen{taskId};
  std::deque<model::TaskId> pending{taskId};
  while (!pending.empty()) {
    const model::TaskId current = std::move(pending.front());
    pending.pop_front();
    for (const auto& link : store::ReadTaskWorkflowChildTaskEntityList(s.store, &tx, current)) {
      // A task that lists itself is caught in the first round. The comparison is needed because
      // taskId is in seen from the start and would otherwise just be skipped.
      if (link.ChildTaskId == taskId) throw Error(ErrWorkflowContainsItself);
      if (seen.insert(link.ChildTaskId).second) pending.push_back(link.ChildTaskId);
    }
  }
}

// The stored task as the edit gave it: the row's fields and kind section, with the edit's
// notifiers, parameters and set filter, and the children as stored.
model::Task StoredTask(const entity::TaskEntity& row, model::TaskEdit& edit, const entity::TaskWorkflowChildTaskEntityList& children) {
  model::Task t = row.Fill();
  t.taskNotifierMap = edit.taskNotifierMap;
  t.parameters = edit.parameters;
  // The row was loaded from this same edit, so both have the same kind, and a filter in t means
  // that the pointer into the edit is not null either.
  if (auto* f = NodeSetFilterOf(t)) *f = *NodeSetFilterOf(edit);
  if (auto* f = DatabaseSetFilterOf(t)) *f = *DatabaseSetFilterOf(edit);
  if (t.sqlReportTask) t.sqlReportTask->items = edit.sqlReportTask->items;
  entity::Fill(children, t);
  return t;
}

using Clock = std::chrono::system_clock;

std::int64_t Nanos(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// The cast cuts toward zero on clocks with coarser ticks. With microseconds, 9'999'999'999 ns
// becomes 9'999'999 us, still before the tenth second, which computeNextExecutionTs relies on when
// it steps back by 1 ns.
Clock::time_point FromNanos(std::int64_t ns) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

model::TaskReport WithNextExecutionTs(Service& s, const entity::TaskReportEntity& row, Clock::time_point now) {
  model::TaskReport r = row.Fill();
  r.nextExecutionTs = computeNextExecutionTs(now, r.scheduledFg, r.cronExpression, r.taskType,
                                             ReadTaskCalendar(s, row.CalendarId, row.CalendarMode));
  return r;
}

// After a committed create or update: the task's entry follows its stored schedule.
void FollowSchedule(Service& s, const entity::TaskEntity& row) {
  // The flag alone is not enough: a task without a cron expression is taken out of the scheduler
  // too.
  if (row.ScheduledFg && row.CronExpression)
    s.scheduler->ScheduleTask(row.TaskId, row.ProjectId, *row.CronExpression, row.CalendarId, row.CalendarMode);
  else
    s.scheduler->UnscheduleTask(row.TaskId);
}

}  // namespace

model::Task CreateTask(Service& s, model::TaskNew taskNew, const model::UserId& userId) {
  tool::TimeTrack track("CreateTask", s.log);
  // Runs before the transaction is opened, so a refused edit never holds one.
  checkTask(s.serverConfig, taskNew);

  const auto tx = s.store.BeginTxn();
  try {
    // Read only to see that the project exists; the row is not kept. Coming before the role check,
    // it makes an unknown project fail as such and not as a missing right.
    store::ReadProjectEntity(s.store, tool::Context::Background(), tx.get(), taskNew.projectId);
  } catch (const Error& e) {
    if (Is(e, ErrItemNotFound)) throw Error(ErrUnknownProjectId);
    throw;
  }
  WriteCaller caller(s, *tx, userId);
  caller.Require(store::CheckAtLeastProjectManager, taskNew.projectId);
  caller.RequireAdminFor(taskNew.taskType);

  entity::TaskEntity row;
  row.TaskId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.UserId = userId;
  row.ProjectId = taskNew.projectId;
  row.LoadEdit(taskNew);
  store::CreateTaskEntity(s.store, tx.get(), row);
  // No cycle check follows: the id was made just now, so no stored workflow can lead back to it.
  const auto children = CreateTaskLists(s, *tx, row.TaskId, taskNew, caller);
  tx->Commit();
  // A new task has no entry in the scheduler yet, so there is nothing to remove when it is not
  // scheduled.
  if (row.ScheduledFg) FollowSchedule(s, row);
  return StoredTask(row, taskNew, children);
}

model::Task UpdateTask(Service& s, const model::TaskId& taskId, model::TaskEdit edit, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("UpdateTask", s.log);
  checkTask(s.serverConfig, edit);

  const auto tx = s.store.BeginTxn();
  entity::TaskEntity row = store::ReadTaskEntity(s.store, tool::Context::Background(), tx.get(), taskId);
  WriteCaller caller(s, *tx, userId);
  caller.Require(store::CheckAtLeastProjectManager, row.ProjectId);
  // Rights are required for the stored kind and for the new one, so that a change of kind cannot
  // get round the rule in either direction. This has to happen before LoadEdit overwrites the
  // row's type.
  caller.RequireAdminFor(row.TaskType);
  caller.RequireAdminFor(edit.taskType);

  row.LoadEdit(edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateTaskEntity(s.store, tx.get(), row);
  DeleteTaskLists(s, *tx, taskId);
  const auto children = CreateTaskLists(s, *tx, taskId, edit, caller);
  // The check reads stored links, so it must follow their insertion, and it must precede the
  // commit to keep a cycle out. Without children no link leaves this task, and no cycle can pass
  // through it.
  if (!children.empty()) CheckNoWorkflowCycle(s, *tx, taskId);
  tx->Commit();
  // Called for unscheduled tasks as well, because the edit may have switched off a schedule that
  // was active before.
  FollowSchedule(s, row);
  return StoredTask(row, edit, children);
}

model::Task DeleteTask(Service& s, const model::TaskId& taskId, const std::optional<model::User>& user) {
  tool::TimeTrack track("DeleteTask", s.log);
  const auto tx = s.store.BeginTxn();
  // Read in full before the rows go, because the deleted task is the return value. The rights for
  // a deletion differ from those ReadTask would check, so they are tested below.
  model::Task task = ReadTask(s, tool::Context::Background(), tx.get(), taskId, std::nullopt);
  if (user) {
    // For a kind that runs on the server the administrator flag decides alone, and no project role
    // is looked up. The other kinds need at least the manager role. Without a user neither check
    // is made.
    if (model::KindRunsOnServer(task.taskType)) {
      if (!user->adminFg) throw Error(ErrAdminUserPerformAction);
    } else {
      store::CheckAtLeastProjectManager(s.store, tx.get(), user->userId, task.projectId);
    }
  }
  model::ExecutionFilter active;
  active.taskId = taskId;
  active.hasEnded = false;
  // An execution that has not ended stops the deletion before any row is removed.
  if (store::ReadExecutionReportEntityCount(s.store, tool::Context(), tx.get(), active, std::nullopt) > 0)
    throw Error(ErrActiveExecutionsExist);
  // The ids are kept because the rows are gone by the time the log files are deleted.
  const auto executionIds = store::DeleteTaskExecutionEntities(s.store, tx.get(), taskId);
  store::DeleteTaskEntity(s.store, tx.get(), taskId);
  tx->Commit();
  // The files go after the commit: if they went first and the commit failed, the executions would
  // remain without their logs.
  deleteExecutionLogs(s, executionIds);
  s.scheduler->UnscheduleTask(taskId);
  return task;
}

model::Task ReadTask(Service& s, const tool::Context& ctx, store::Tx* tx, const model::TaskId& taskId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadTask", s.log);
  // Every part of the task is read through the one transaction t. A caller that passes its own
  // write transaction therefore gets the rows it has just written.
  return s.store.Read(tx, [&](store::Tx& t) {
    const entity::TaskEntity row = store::ReadTaskEntity(s.store, ctx, &t, taskId);
    // The project comes from the row, so an unknown task fails as not found before any role is
    // checked.
    if (userId) store::CheckAtLeastProjectExecutor(s.store, &t, *userId, row.ProjectId);
    model::Task task = row.Fill();
    entity::Fill(store::ReadTaskNotifierEntityList(s.store, &t, taskId), task);
    entity::Fill(store::ReadTaskParameterEntityList(s.store, &t, taskId), task);
    // For a kind with a filter, the filter is set even when no rows were stored. Names and tags
    // come from separate tables, and each fills a wanted and an excluded list.
    if (auto* f = NodeSetFilterOf(task)) {
      model::NodeSetFilter filter;
      entity::FillSetFilterRows(store::ReadTaskNodeFilterNodeNameEntities(s.store, &t, taskId), filter.names, filter.excludedNames);
      entity::FillSetFilterRows(store::ReadTaskNodeFilterTagNameEntities(s.store, &t, taskId), filter.tagNames,
                                filter.excludedTagNames);
      *f = std::move(filter);
    }
    if (auto* f = DatabaseSetFilterOf(task)) {
      model::DatabaseSetFilter filter;
      entity::FillSetFilterRows(store::ReadTaskDatabaseFilterDatabaseNameEntities(s.store, &t, taskId), filter.names,
                                filter.excludedNames);
      entity::FillSetFilterRows(store::ReadTaskDatabaseFilterTagNameEntities(s.store, &t, taskId), filter.tagNames,
                                filter.excludedTagNames);
      *f = std::move(filter);
    }
    if (task.sqlReportTask) entity::Fill(store::ReadTaskSqlReportItemEntityList(s.store, &t, taskId), task);
    if (task.workflowTask) entity::Fill(store::ReadTaskWorkflowChildTaskEntityList(s.store, &t, taskId), task);
    return task;
  });
}

model::TaskReport ReadTaskReport(Service& s, const tool::Context& ctx, const model::TaskId& taskId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadTaskReport", s.log);
  const bool countersOff = ReadGlobalReport(s)->disableExecutionCountersFg;
  model::TaskFilter filter;
  filter.taskId = taskId;
  const auto rows = store::ReadTaskReportEntities(s.store, ctx, nullptr, filter, userId, countersOff);
  // The list query is used with a single task id, so a task that is not found shows up as an empty
  // list and becomes an error only here.
  if (rows.empty()) throw Error(ErrItemNotFound);
  return WithNextExecutionTs(s, rows.front(), Clock::now());
}

model::TaskReportBundle ReadTaskReportBundle(Service& s, const tool::Context& ctx, const model::TaskFilter& filter,
                                             const std::optional<model::UserId>& userId, bool countersOff) {
  tool::TimeTrack track("ReadTaskReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadTaskReportEntities(s.store, ctx, tx.get(), filter, userId, countersOff);
  // One instant serves all rows, so the next run times within a bundle can be compared with each
  // other.
  const auto now = Clock::now();
  return MakeBundle<model::TaskReportBundle>(
      filter, rows, [&](const entity::TaskReportEntity& row) { return WithNextExecutionTs(s, row, now); },
      [&] { return store::ReadTaskReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

std::optional<TaskCalendar> ReadTaskCalendar(Service& s, const std::optional<model::CalendarId>& calendarId,
                                             const std::optional<model::CalendarMode>& calendarMode) {
  // A calendar counts only together with its mode; if either is missing, the schedule runs without
  // one.
  if (!calendarId || !calendarMode) return std::nullopt;
  return TaskCalendar{*calendarMode, ReadCalendarCache(s, *calendarId)};
}

std::optional<std::int64_t> computeNextExecutionTs(Clock::time_point now, bool scheduledFg,
                                                   const std::optional<std::string>& cronExpression,
                                                   model::TaskType taskType, const std::optional<TaskCalendar>& calendar) {
  if (!scheduledFg || !cronExpression) return std::nullopt;
  entity::CronSchedule schedule;
  try {
    // The parser depends on the task's kind. An expression it refuses gives no time, so one bad
    // row does not fail a whole list.
    schedule = TaskCronParser(taskType)(*cronExpression);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::optional<Clock::time_point> next = schedule.Next(now);
  // Without a calendar the first cron time is the answer.
  if (!calendar) return next ? std::optional(Nanos(*next)) : std::nullopt;
  const model::CalendarCache* periods = calendar->periods.get();
  // Each round tests one cron time against the calendar and, if it is refused, jumps past the
  // whole obstacle instead of trying every cron time inside it. The limit ends the search when the
  // two never meet, for example a cron time that falls only into excluded periods.
  for (int round = 0; round < 1000 && next; ++round) {
    const std::int64_t ts = Nanos(*next);
    const auto period = periodContaining(periods, ts);
    switch (calendar->calendarMode) {
      case model::CalendarMode::Exclude:
        if (!period) return ts;
        // Searching from 1 ns before the end keeps a run exactly at endTs possible. With an hourly
        // cron and an excluded period from 08:00 to 12:00, the candidate 09:00 is refused and the
        // next one is 12:00, which the following round tests again in case another period covers
        // it.
        next = schedule.Next(FromNanos(period->endTs - 1));
        break;
      case model::CalendarMode::Restrict: {
        if (period) return ts;
        const auto begin = nextPeriodBegin(periods, ts);
        // With no later period, a restricted task has no further run.
        if (!begin) return std::nullopt;
        // The same step back as above: with a period starting at 14:00 and a cron time every half
        // hour, the next candidate is 14:00 itself. If the cron time found lies beyond that
        // period, the next round moves on to the one after.
        next = schedule.Next(FromNanos(*begin - 1));
        break;
      }
      case model::CalendarMode::Unknown:
        // An unknown mode gives no time instead of ignoring the calendar.
        return std::nullopt;
    }
  }
  // Reached when the cron expression has no further time or the rounds are used up.
  return std::nullopt;
}

}  // namespace quarvel::service
