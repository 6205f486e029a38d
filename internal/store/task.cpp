/*
 * Builds the SQL for the table `task` and runs it through the store. Select turns a filter and an
 * optional user into joins, conditions and named values; the list and the count both start from
 * it, so the count covers the rows the list would show without paging. The list then adds display
 * columns, counters, order and paging. The other public functions read, insert, update or delete a
 * single row.
 */
#include "internal/store/task.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/execution_count.h"
#include "internal/store/set_filter.h"

namespace quarvel::store {
namespace {

// The task's own columns of the report, selected and grouped by.
constexpr std::string_view kTaskReportColumns =
    "t.task_id, t.creation_ts, t.update_ts, t.project_id, t.name, t.description, t.multiple_execution_policy, "
    "t.parameterizable_fg, t.scheduled_fg, t.cron_expression, t.calendar_id, t.calendar_mode, t.timeout, "
    "t.timeout_duration_unit, t.execution_retention_period, t.user_id, t.task_type, t.last_ended_execution_id, "
    "t.last_ended_execution_status, t.last_ended_execution_end_ts";

// A node passes the task's and the project's stored node filters, and suits the task's kind.
const std::string& NodeAdmission() {
  // Built once, then shared. It begins with AND and ends with a space so that it can follow other
  // conditions, and the caller must join p. A project whose p.node_set_filter_fg is null or false
  // admits no task, whatever the task's own filter says.
  static const std::string sql =
      "AND p.node_set_filter_fg " + TaskSetFilterCondition(kNodeSetFilterTarget, "t.task_id") +
      ProjectSetFilterCondition(kNodeSetFilterTarget, "p.project_id") +
      "AND (" + NodeKindCondition() + ") ";
  return sql;
}

// An SQL script whose stored filter admits the database, or an SQL report with an item naming
// it; and the project's stored database filter admits it.
const std::string& DatabaseAdmission() {
  // The outer brackets hold both kinds together. Without them the OR would let a report skip every
  // condition before it, and a script skip the project filter after it.
  static const std::string sql =
      "AND p.database_set_filter_fg AND ((t.task_type = " + entity::SqlLiteral(model::TaskType::SqlScript) + " " +
      TaskSetFilterCondition(kDatabaseSetFilterTarget, "t.task_id") +
      ") OR (t.task_type = " + entity::SqlLiteral(model::TaskType::SqlReport) + " AND EXISTS (SELECT 1 FROM sql_report_task_item q WHERE q.task_id = t.task_id "
      "AND q.database_name = d.name))) " +
      ProjectSetFilterCondition(kDatabaseSetFilterTarget, "p.project_id");
  return sql;
}

// The joins and conditions that the list and the count share.
Selection Select(const model::TaskFilter& f, const std::optional<model::UserId>& userId) {
  // A block that adds a placeholder also sets its value. Limit and offset are not read here, so
  // the count ignores them.
  Selection sel;
  const auto set = [&](const char* name, const std::string& value) { sel.params.Set(name, value); };
  if (f.nodeId) {
    // An inner join: an unknown node id yields no tasks, not an unfiltered list.
    sel.joins += "JOIN node n ON n.node_id = :node_id ";
    set("node_id", *f.nodeId);
  }
  if (f.databaseId) {
    sel.joins += "JOIN database d ON d.database_id = :database_id ";
    set("database_id", *f.databaseId);
  }
  if (userId) {
    // Relies on at most one row per project and user; a second one would repeat the task in the
    // list and raise the count.
    sel.joins += "JOIN project_effective_user pu ON pu.project_id = t.project_id AND pu.user_id = :user_id ";
    set("user_id", *userId);
  }
  if (f.parentTaskId) {
    // Gives one row per link, so a child that the parent links twice is listed and counted twice.
    // The list also uses tsc for columns and order.
    sel.joins += "JOIN task_child_task tsc ON tsc.task_id = :parent_task_id AND tsc.child_task_id = t.task_id ";
    set("parent_task_id", *f.parentTaskId);
  }
  if (f.notifierId) {
    sel.joins += "JOIN task_notifier tn ON tn.task_id = t.task_id AND tn.notifier_id = :notifier_id ";
    set("notifier_id", *f.notifierId);
  }
  if (f.projectId) {
    sel.where += "AND t.project_id = :project_id ";
    set("project_id", *f.projectId);
  }
  if (f.taskId) {
    sel.where += "AND t.task_id = :task_id ";
    set("task_id", *f.taskId);
  }
  if (f.taskType) {
    sel.where += "AND t.task_type = :task_type ";
    sel.params.Set("task_type", ToSqlValue(*f.taskType));
  }
  if (f.taskNameSearch) {
    // Upper case on both sides and a percent sign at each end: "deploy" finds "Nightly DEPLOY".
    sel.where += "AND upper(t.name) like upper(:task_name_search) ";
    set("task_name_search", "%" + *f.taskNameSearch + "%");
  }
  if (f.childTaskId) {
    // EXISTS, unlike a join, keeps a workflow to one row even when it links the child several
    // times.
    sel.where +=
        "AND EXISTS (SELECT 1 FROM task_child_task ctc WHERE ctc.task_id = t.task_id AND ctc.child_task_id = :child_task_id) ";
    set("child_task_id", *f.childTaskId);
  }
  // Both admission texts need the node or database join added above, and p, which both callers
  // join whenever one of these ids is set.
  if (f.nodeId) sel.where += NodeAdmission();
  if (f.databaseId) sel.where += DatabaseAdmission();
  if (f.scheduledFg) {
    sel.where += "AND t.scheduled_fg = :scheduled_fg ";
    sel.params.Set("scheduled_fg", *f.scheduledFg);
  }
  if (f.calendarId) {
    sel.where += "AND t.calendar_id = :calendar_id ";
    set("calendar_id", *f.calendarId);
  }
  return sel;
}

}  // namespace

std::vector<entity::TaskReportEntity> ReadTaskReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                             const model::TaskFilter& filter,
                                                             const std::optional<model::UserId>& userId, bool countersOff) {
  tool::TimeTrack track("ReadTaskReportEntities", s.Log());
  Selection sel = Select(filter, userId);
  const bool parent = filter.parentTaskId.has_value();
  // tsc exists only with the parent join. Otherwise constants under the same names keep the column
  // set that TaskReportEntity reads.
  std::string sql = "SELECT " + std::string(kTaskReportColumns) + ", p.name AS project_name, c.name AS calendar_name, " +
                    (parent ? "tsc.execution_parameters AS execution_parameters, coalesce(tsc.disabled, false) AS disabled, "
                            : "cast(null as text) AS execution_parameters, false AS disabled, ");
  if (countersOff) {
    sql +=
        "cast(null as integer) AS execution_count, cast(null as integer) AS failed_execution_count, "
        "cast(null as integer) AS running_execution_count ";
  } else {
    static const std::string counts = ExecutionCountSum("t") + " AS execution_count, t." +
                                      ExecutionCountColumn(model::ExecutionStatus::Failed) + " AS failed_execution_count, t." +
                                      ExecutionCountColumn(model::ExecutionStatus::Running) + " AS running_execution_count ";
    sql += counts;
  }
  sql += "FROM task t JOIN project p ON p.project_id = t.project_id LEFT JOIN calendar c ON c.calendar_id = t.calendar_id " +
         sel.joins + sel.where;
  sql += "ORDER BY ";
  if (!filter.projectId) sql += "p.name, ";
  if (parent) sql += "tsc.order_id, ";
  sql += "t.name " + s.Paging(filter.limit, filter.offset, sel.params);
  return s.Read(tx, [&](Tx& t) {
    return NamedSelect<entity::TaskReportEntity>(t, sql, sel.params, ctx);
  });
}

std::int64_t ReadTaskReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::TaskFilter& filter,
                                       const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadTaskReportEntityCount", s.Log());
  const Selection sel = Select(filter, userId);
  // Only the admission conditions refer to p, so other counts do without the join.
  const bool project = filter.nodeId || filter.databaseId;
  const std::string sql = std::string("SELECT count(*) FROM task t ") +
                          (project ? "JOIN project p ON p.project_id = t.project_id " : "") + sel.joins + sel.where;
  return s.Read(tx, [&](Tx& t) {
    return NamedCount(t, sql, sel.params, "Unable to retrieve task count", ctx);
  });
}

entity::TaskEntity ReadTaskEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::TaskId& taskId) {
  static const std::string sql = "SELECT " + ColumnList<entity::TaskEntity>("") + " FROM task WHERE task_id = :task_id";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::TaskEntity>(t, sql, {{"task_id", taskId}}, ctx); });
}

namespace {
struct LastEndedExecutionStatusEntity {
  std::optional<model::ExecutionStatus> LastEndedExecutionStatus;
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("last_ended_execution_status", e.LastEndedExecutionStatus);
  }
};
}  // namespace

std::optional<model::ExecutionStatus> ReadTaskLastEndedExecutionStatus(Store& s, Tx* tx, const model::TaskId& taskId) {
  return s.Read(tx, [&](Tx& t) {
    // A missing task raises the not-found error, while a null column gives no value, so callers
    // can tell the two apart.
    return NamedGet<LastEndedExecutionStatusEntity>(t, "SELECT last_ended_execution_status FROM task WHERE task_id = :task_id",
                                                    {{"task_id", taskId}})
        .LastEndedExecutionStatus;
  });
}

void CreateTaskEntity(Store& s, Tx* tx, const entity::TaskEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskEntity>("task");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void UpdateTaskEntity(Store& s, Tx* tx, const entity::TaskEntity& e) {
  // These columns are left out of the update. A column added to TaskEntity is written by every
  // edit unless it is named here.
  static const std::string sql = UpdateStatement<entity::TaskEntity>(
      "task", "task_id",
      {"creation_ts", "project_id", "user_id", "last_ended_execution_id", "last_ended_execution_status",
       "last_ended_execution_end_ts"});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void DeleteTaskEntity(Store& s, Tx* tx, const model::TaskId& taskId) {
  // An unknown id deletes nothing and is no error. The task's parameter and notifier rows go with
  // it, as the store tests check.
  s.Write(tx, [&](Tx& t) { t.Exec("DELETE FROM task WHERE task_id = :task_id", {{"task_id", taskId}}); });
}

}  // namespace quarvel::store
