#include "internal/store/execution.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/execution_count.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

// The execution's columns of the list, times read in full.
const std::string& InnerColumns() {
  static const std::string columns =
      "e.execution_id, e.creation_ts, e.update_ts, e.task_id, e.user_id, e.webhook_id, e.execution_status, e.start_ts, e.end_ts, e.end_report, e.parent_execution_id, e.retry_count";
  return columns;
}

// The joins and conditions on `execution` e that the list, its count and the light list share.
// On the task counters instead (onTasks), the conditions on the task and its project go to `task`
// t and the execution's own ones are left to the caller.
Selection Select(const model::ExecutionFilter& f, const std::optional<model::UserId>& userId, bool onTasks = false) {
  Selection sel;
  const std::string project = onTasks ? "t.project_id" : "e.tech_project_id";
  if (userId) {
    sel.joins += "JOIN project_effective_user pu ON pu.project_id = " + project + " AND pu.user_id = :user_id ";
    sel.params.Set("user_id", *userId);
  }
  if (f.taskNameSearch) {
    if (!onTasks) sel.joins += "JOIN task t ON t.task_id = e.task_id ";
    sel.where += "AND upper(t.name) like upper(:task_name_search) ";
    sel.params.Set("task_name_search", "%" + *f.taskNameSearch + "%");
  }
  const auto equal = [&](const std::string& column, const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    sel.where += "AND " + column + " = :" + name + " ";
    sel.params.Set(name, *value);
  };
  equal(project, "project_id", f.projectId);
  equal(onTasks ? "t.task_id" : "e.task_id", "task_id", f.taskId);
  if (onTasks) return sel;
  equal("e.execution_id", "execution_id", f.executionId);
  equal("e.parent_execution_id", "parent_execution_id", f.parentExecutionId);
  if (f.hasEnded) sel.where += *f.hasEnded ? "AND e.end_ts IS NOT NULL " : "AND e.end_ts IS NULL ";
  if (!f.executionStatusList.empty()) {
    sel.where += "AND e.execution_status in (:execution_status_list) ";
    sel.params.Set("execution_status_list", model::ToStrings(f.executionStatusList));
  }
  return sel;
}

// Runs a DELETE ... RETURNING execution_id and gives the ids.
std::vector<model::ExecutionId> DeletedIds(Tx& tx, const std::string& sql, const Params& params) {
  std::vector<model::ExecutionId> ids;
  tx.Query(sql, params, [&](const Row& row) { ids.push_back(row.Text(0)); });
  return ids;
}

constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;
// The longest retention whose nanoseconds still fit in 64 bits, so that the purge cannot overflow.
constexpr std::int64_t kMaxRetentionDays = std::numeric_limits<std::int64_t>::max() / kNanosPerDay;

}  // namespace

std::vector<entity::ExecutionReportEntity> ReadExecutionReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                       const model::ExecutionFilter& filter,
                                                                       const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecutionReportEntities", s.Log());
  const bool perProject = userId && filter.limit;
  Selection sel = Select(filter, perProject ? std::nullopt : userId);
  std::string page;
  if (perProject) {
    // A caller's page: at most offset + limit of the newest executions of each of the caller's
    // projects, each read from the index of its project, then the page of those; never every
    // execution of the caller's projects sorted.
    sel.params.Set("user_id", *userId);
    sel.params.Set("page_end", *filter.limit + filter.offset.value_or(0));
    const std::string newest = "FROM execution e " + sel.joins + sel.where +
                               "AND e.tech_project_id = pu.project_id ORDER BY e.creation_ts DESC LIMIT :page_end";
    page = s.Sqlite() ? "SELECT " + InnerColumns() +
                            ", pu.project_role AS project_role FROM project_effective_user pu JOIN execution e ON "
                            "e.execution_id IN (SELECT e.execution_id " + newest + ") WHERE pu.user_id = :user_id "
                      : "SELECT n.*, pu.project_role AS project_role FROM project_effective_user pu CROSS JOIN LATERAL "
                        "(SELECT " + InnerColumns() + " " + newest + ") n WHERE pu.user_id = :user_id ";
    page += std::string("ORDER BY ") + (s.Sqlite() ? "e" : "n") + ".creation_ts DESC ";
  } else {
    page = "SELECT " + InnerColumns() + (userId ? ", pu.project_role AS project_role " : ", cast(null as text) AS project_role ") +
           "FROM execution e " + sel.joins + sel.where + "ORDER BY e.creation_ts DESC ";
  }
  // Filters, order and page on `execution` alone; the names are joined for the page's rows only.
  const std::string sql =
      "SELECT x.*, p.project_id, p.name AS project_name, t.name AS task_name, pe.task_id AS parent_task_id, "
      "pt.name AS parent_task_name, u.internal_user_name AS user_name, u.full_name AS user_full_name, "
      "w.name AS webhook_name FROM (" + page + s.Paging(filter.limit, filter.offset, sel.params) +
      ") x JOIN task t ON t.task_id = x.task_id JOIN project p ON p.project_id = t.project_id "
      "LEFT JOIN execution pe ON pe.execution_id = x.parent_execution_id LEFT JOIN task pt ON pt.task_id = pe.task_id "
      "LEFT JOIN \"user\" u ON u.user_id = x.user_id LEFT JOIN webhook w ON w.webhook_id = x.webhook_id "
      "ORDER BY x.creation_ts DESC";
  return s.Read(tx, [&](Tx& t) {
    return NamedSelect<entity::ExecutionReportEntity>(t, sql, sel.params, ctx);
  });
}

std::int64_t ReadExecutionReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ExecutionFilter& filter,
                                            const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecutionReportEntityCount", s.Log());
  if (!filter.executionId && !filter.parentExecutionId) {
    // Every condition left is on the task, its project or the status: the sum of the task
    // counters, whose cost is the number of tasks whatever the history. An execution has an end
    // exactly when its status is final (both are written together).
    std::vector<model::ExecutionStatus> statuses;
    for (const auto& name : model::Names(model::ExecutionStatus{})) {
      const bool listed = filter.executionStatusList.empty() ||
                          std::find(filter.executionStatusList.begin(), filter.executionStatusList.end(), name.value) !=
                              filter.executionStatusList.end();
      if (listed && (!filter.hasEnded || *filter.hasEnded == model::IsFinalExecutionStatus(name.value))) statuses.push_back(name.value);
    }
    if (statuses.empty()) return 0;
    const Selection sel = Select(filter, userId, true);
    const std::string sql = "SELECT cast(coalesce(sum(" + ExecutionCountSum("t", statuses) + "), 0) as bigint) FROM task t " +
                            sel.joins + sel.where;
    return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, sel.params, "Unable to retrieve execution count", ctx); });
  }
  const Selection sel = Select(filter, userId);
  const std::string sql = "SELECT count(*) FROM execution e " + sel.joins + sel.where;
  return s.Read(tx, [&](Tx& t) {
    return NamedCount(t, sql, sel.params, "Unable to retrieve execution count", ctx);
  });
}

std::vector<entity::ExecutionLightEntity> ReadExecutionLightEntities(Store& s, Tx* tx, const model::ExecutionFilter& filter) {
  tool::TimeTrack track("ReadExecutionLightEntities", s.Log());
  Selection sel = Select(filter, std::nullopt);
  const std::string sql = "SELECT " + ColumnList<entity::ExecutionLightEntity>("e") + " FROM execution e " + sel.joins + sel.where +
                          "ORDER BY e.creation_ts DESC " + s.Paging(filter.limit, filter.offset, sel.params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::ExecutionLightEntity>(t, sql, sel.params); });
}

entity::ExecutionLightEntity ReadExecutionLightEntity(Store& s, Tx* tx, const model::ExecutionId& executionId) {
  static const std::string sql =
      "SELECT " + ColumnList<entity::ExecutionLightEntity>("") + " FROM execution WHERE execution_id = :execution_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::ExecutionLightEntity>(t, sql, {{"execution_id", executionId}}); });
}

entity::ExecutionEntity ReadExecutionEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ExecutionId& executionId) {
  static const std::string sql =
      "SELECT " + ColumnList<entity::ExecutionEntity>("") + " FROM execution WHERE execution_id = :execution_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::ExecutionEntity>(t, sql, {{"execution_id", executionId}}, ctx); });
}

void CreateExecutionEntity(Store& s, Tx* tx, const entity::ExecutionEntity& e) {
  static const std::string sql = InsertStatement<entity::ExecutionEntity>("execution");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateExecutionEntity(Store& s, Tx* tx, const entity::ExecutionEntity& e) {
  s.Write(tx, [&](Tx& t) {
    ExecEntity(t,
               "UPDATE execution SET execution_status = :execution_status, start_ts = :start_ts, end_ts = :end_ts, "
               "end_report = :end_report, retry_count = :retry_count, update_ts = :update_ts "
               "WHERE execution_id = :execution_id",
               e);
  });
}

entity::ExecutionEntity StartExecutionEntity(Store& s, Tx* tx, const model::ExecutionId& executionId, std::int64_t startTs) {
  static const std::string sql =
      "UPDATE execution SET execution_status = " + entity::SqlLiteral(model::ExecutionStatus::Running) +
      ", start_ts = :now, update_ts = :now WHERE execution_id = :execution_id RETURNING " +
      ColumnList<entity::ExecutionEntity>("");
  return s.Write(tx, [&](Tx& t) {
    return NamedGet<entity::ExecutionEntity>(t, sql, {{"now", startTs}, {"execution_id", executionId}});
  });
}

entity::ExecutionEntity EndExecutionEntity(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                           model::ExecutionStatus status, const std::string& endReport, std::int64_t endTs) {
  static const std::string sql =
      "UPDATE execution SET execution_status = :execution_status, end_ts = :now, update_ts = :now, "
      "end_report = coalesce(:end_report, end_report) WHERE execution_id = :execution_id RETURNING " +
      ColumnList<entity::ExecutionEntity>("");
  const SqlValue report = endReport.empty() ? SqlValue() : SqlValue(endReport);
  return s.Write(tx, [&](Tx& t) {
    return NamedGet<entity::ExecutionEntity>(
        t, sql, {{"execution_status", ToSqlValue(status)}, {"now", endTs}, {"end_report", report}, {"execution_id", executionId}});
  });
}

void IncrementExecutionRetryCount(Store& s, const model::ExecutionId& executionId) {
  s.WriterSession()->Exec("UPDATE execution SET retry_count = retry_count + 1 WHERE execution_id = :execution_id",
                          {{"execution_id", executionId}});
}

void UpdateTaskLastEndedExecution(Store& s, Tx* tx, const model::TaskId& taskId, const model::ExecutionId& executionId,
                                  const model::ExecutionStatus& status, std::int64_t endTs) {
  s.Write(tx, [&](Tx& t) {
    t.Exec("UPDATE task SET last_ended_execution_id = :execution_id, last_ended_execution_status = :execution_status, "
           "last_ended_execution_end_ts = :end_ts WHERE task_id = :task_id",
           {{"execution_id", executionId}, {"execution_status", ToSqlValue(status)}, {"end_ts", endTs}, {"task_id", taskId}});
  });
}

void MarkActiveExecutionsAsAborted(Store& s) {
  const Params now{{"now", tool::NowNs()}};
  s.Write(nullptr, [&](Tx& t) {
    using model::ExecutionStatus;
    static const std::string aborted = entity::SqlLiteral(ExecutionStatus::Aborted);
    static const std::string set = " SET execution_status = " + aborted +
                                   ", update_ts = :now, start_ts = coalesce(start_ts, :now), end_ts = :now "
                                   "WHERE execution_status IN (" +
                                   entity::SqlLiterals({ExecutionStatus::Pending, ExecutionStatus::Running,
                                                        ExecutionStatus::Aborting}) +
                                   ")";
    for (const char* table : {"sub_execution", "execution"}) t.Exec(std::string("UPDATE ") + table + set, now);
    t.Exec("UPDATE task SET last_ended_execution_id = e.execution_id, last_ended_execution_status = e.execution_status, "
           "last_ended_execution_end_ts = e.end_ts FROM execution e "
           "WHERE e.task_id = task.task_id AND e.execution_status = " + aborted + " AND e.end_ts = :now",
           now);
  });
}

void DeleteExecutionEntity(Store& s, Tx* tx, const model::ExecutionId& executionId) {
  s.Write(tx, [&](Tx& t) {
    t.Exec("DELETE FROM execution WHERE execution_id = :execution_id", {{"execution_id", executionId}});
  });
}

namespace {

// The retention in days of the task `t`, clamped to [0, kMaxRetentionDays]: its nanoseconds then
// fit in 64 bits, and so does now minus them.
const std::string& RetentionNs() {
  static const std::string retention =
      "coalesce(t.execution_retention_period, p.execution_retention_period, g.execution_retention_period)";
  static const std::string ns = std::to_string(kNanosPerDay) + " * (CASE WHEN " + retention + " > " +
                                std::to_string(kMaxRetentionDays) + " THEN " + std::to_string(kMaxRetentionDays) +
                                " WHEN " + retention + " < 0 THEN 0 ELSE " + retention + " END)";
  return ns;
}

// An ended row of `execution` older at :now than the retention of its task, else of its project,
// else the global one. A scalar subquery per row rather than EXISTS, so that a batch reading the
// rows in time order stops at its limit instead of joining every candidate first.
const std::string& Expired() {
  static const std::string sql =
      "execution.execution_status IN (" +
      entity::SqlLiterals({model::ExecutionStatus::Done, model::ExecutionStatus::Failed, model::ExecutionStatus::Aborted}) +
      ") AND coalesce(execution.end_ts, execution.creation_ts) < (SELECT :now - " + RetentionNs() +
      " FROM task t JOIN project p ON p.project_id = t.project_id CROSS JOIN global g WHERE t.task_id = execution.task_id) ";
  return sql;
}

}  // namespace

std::vector<model::ExecutionId> DeleteOldExecutionEntities(Store& s, const std::optional<model::TaskId>& taskId) {
  Params params{{"now", tool::NowNs()}};
  std::string statement = "DELETE FROM execution WHERE " + Expired();
  if (taskId) {
    statement += "AND execution.task_id = :task_id ";
    params.Set("task_id", *taskId);
  }
  statement += "RETURNING execution_id";
  return DeletedIds(*s.WriterSession(), statement, params);
}

OldExecutionBatch DeleteOldExecutionBatch(Store& s, std::int64_t now, std::int64_t fromCreationTs, std::int64_t limit) {
  // Oldest first from fromCreationTs, and no younger than the shortest retention of any task allows
  // (an execution ends after its creation): a batch reads the expired rows and few others.
  static const std::string sql =
      "DELETE FROM execution WHERE execution_id IN (SELECT execution_id FROM execution WHERE creation_ts >= :from "
      "AND creation_ts < (SELECT :now - min(" + RetentionNs() +
      ") FROM task t JOIN project p ON p.project_id = t.project_id CROSS JOIN global g) AND " + Expired() +
      "ORDER BY creation_ts LIMIT :limit) RETURNING execution_id, creation_ts";
  OldExecutionBatch batch;
  batch.nextCreationTs = fromCreationTs;
  s.WriterSession()->Query(sql, {{"now", now}, {"from", fromCreationTs}, {"limit", limit}}, [&](const Row& row) {
    batch.ids.push_back(row.Text(0));
    batch.nextCreationTs = std::max(batch.nextCreationTs, row.Int(1));
  });
  batch.more = static_cast<std::int64_t>(batch.ids.size()) >= limit;
  return batch;
}

std::chrono::nanoseconds PurgeBatchTime(const Store& s) {
  if (s.Sqlite()) return std::chrono::microseconds(200);
  return std::chrono::milliseconds(1);
}

PurgeBatchSize::PurgeBatchSize(std::int64_t maxBatchSize, std::chrono::nanoseconds batchTime)
    : limit(std::clamp<std::int64_t>(maxBatchSize, 1, 16)), maxBatchSize(std::max<std::int64_t>(maxBatchSize, 1)), batchTime(batchTime) {}

void PurgeBatchSize::After(std::chrono::nanoseconds took) {
  leastTook = std::min(leastTook, took);
  const auto work = std::max<std::int64_t>((took - leastTook).count(), 1);
  const double fits = static_cast<double>(limit) * static_cast<double>(batchTime.count()) / static_cast<double>(work);
  limit = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min(fits, 2.0 * static_cast<double>(limit))), 1,
                                   maxBatchSize);
}

std::int64_t PurgeOldExecutions(Store& s, std::int64_t now, std::int64_t maxBatchSize, std::chrono::nanoseconds batchTime,
                                const std::function<void(const std::vector<model::ExecutionId>&)>& afterEachBatch) {
  using Clock = std::chrono::steady_clock;
  PurgeBatchSize size(maxBatchSize, batchTime);
  std::int64_t count = 0;
  OldExecutionBatch batch;
  batch.nextCreationTs = std::numeric_limits<std::int64_t>::min();
  do {
    const auto start = Clock::now();
    batch = DeleteOldExecutionBatch(s, now, batch.nextCreationTs, size.limit);
    size.After(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
    afterEachBatch(batch.ids);
    count += static_cast<std::int64_t>(batch.ids.size());
    // The next batch waits for the checkpoint that this one's pages made due: outrunning it, the
    // purge would grow the log to its cap, where every writer waits for the copy's syncs.
    s.AwaitCheckpoint();
    // A writer that handed the connection over woke this thread and may share its CPU: left
    // behind it, that writer would wait for the batches that follow until the scheduler moved
    // one of them (milliseconds), its own write long done.
    std::this_thread::yield();
  } while (batch.more);
  return count;
}

std::vector<model::ExecutionId> DeleteTaskExecutionEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  s.Log().Debug("DeleteTaskExecutionEntities");
  tool::TimeTrack track("DeleteTaskExecutionEntities", s.Log());
  return s.Write(tx, [&](Tx& t) {
    return DeletedIds(t, "DELETE FROM execution WHERE task_id = :task_id RETURNING execution_id", {{"task_id", taskId}});
  });
}

std::vector<model::ExecutionId> DeleteProjectExecutionEntities(Store& s, Tx* tx, const model::ProjectId& projectId) {
  s.Log().Debug("DeleteProjectExecutionEntities");
  tool::TimeTrack track("DeleteProjectExecutionEntities", s.Log());
  return s.Write(tx, [&](Tx& t) {
    return DeletedIds(t, "DELETE FROM execution WHERE tech_project_id = :project_id RETURNING execution_id",
                      {{"project_id", projectId}});
  });
}

}  // namespace quarvel::store
