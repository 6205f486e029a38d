/*
 * Creates, lists and updates the rows of sub_execution. The fan-outs copy status and timestamps
 * from the execution row and insert the targets that the task's kind and the filters let through,
 * so the execution and its task must be stored first. Both report reads take their conditions from
 * Select, which keeps a list and its count in agreement. The single-target updates find their row
 * by both ids and run on the writer session, while the other functions pass the caller's tx on to
 * Write or Read.
 */
#include "internal/store/sub_execution.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"
#include "internal/store/execution.h"
#include "internal/store/set_filter.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

// The fan-out to nodes or databases: every target admitted by the task's stored filter, the
// project's (its flag included) and the kind condition; for a retry, only the failed ones.
std::string TargetFanOut(const SetFilterTarget& target, const char* table, const char* idColumn, const std::string& kindCondition,
                         bool retry) {
  // This one value becomes both sub_execution_id and the node or database id, which lets a retry
  // find the same target in another execution.
  const std::string id = std::string(target.alias) + "." + idColumn;
  // The cross join pairs the one execution with every row of the target table, and the WHERE
  // conditions cut the pairs down; if none is left, nothing is inserted and no error is raised.
  // The title is a copy of the name at this moment, so a later rename does not reach it.
  std::string sql = std::string("INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, "
                                "execution_status, ") +
                    idColumn + ", order_id, title, retry_count) SELECT e.execution_id, " + id +
                    ", e.creation_ts, e.update_ts, e.execution_status, " + id + ", 0, " + target.alias +
                    ".name, 0 FROM execution e JOIN task t ON t.task_id = e.task_id CROSS JOIN " + table + " " +
                    target.alias + " WHERE e.execution_id = :execution_id " + TaskSetFilterCondition(target, "t.task_id") +
                    ProjectSetFilterCondition(target, "e.tech_project_id") + "AND (" + kindCondition + ") ";
  // This comes on top of the filters: a target that failed before but is excluded now stays out.
  if (retry)
    sql += "AND EXISTS (SELECT 1 FROM sub_execution fse WHERE fse.execution_id = :failed_execution_id AND fse.sub_execution_id = " +
           id + " AND fse.execution_status = " + entity::SqlLiteral(model::ExecutionStatus::Failed) + ") ";
  return sql;
}

// The statement without and with the retry condition, made once.
struct FanOut {
  std::string first;
  std::string retry;
  void Run(Store& s, Tx* tx, const model::ExecutionId& executionId, const std::optional<model::ExecutionId>& failedExecutionId) const {
    Params params{{"execution_id", executionId}};
    // Only the retry text names :failed_execution_id, so the parameter is set in just that case.
    if (failedExecutionId) params.Set("failed_execution_id", *failedExecutionId);
    s.Write(tx, [&](Tx& t) { t.Exec(failedExecutionId ? retry : first, params); });
  }
};


// Builds what the report list and its count share. The caller must name sub_execution se and put
// joins before where; each fragment ends in a space so that they can be appended directly.
Selection Select(const model::SubExecutionFilter& f, const std::optional<model::UserId>& userId) {
  Selection sel;
  sel.where = "WHERE se.execution_id = :execution_id ";
  sel.params.Set("execution_id", f.executionId);
  // The inner joins drop each row whose project has no entry for this user, so a user without a
  // role gets an empty result, not an error.
  if (userId) {
    sel.joins +=
        "JOIN execution e ON e.execution_id = se.execution_id JOIN task t ON t.task_id = e.task_id "
        "JOIN project_effective_user pu ON pu.project_id = t.project_id AND pu.user_id = :user_id ";
    sel.params.Set("user_id", *userId);
  }
  if (f.subExecutionId) {
    sel.where += "AND se.sub_execution_id = :sub_execution_id ";
    sel.params.Set("sub_execution_id", *f.subExecutionId);
  }
  // An empty list means any status; it must not reach the SQL, since PostgreSQL rejects an empty
  // IN list.
  if (!f.executionStatusList.empty()) {
    sel.where += "AND se.execution_status in (:execution_status_list) ";
    sel.params.Set("execution_status_list", model::ToStrings(f.executionStatusList));
  }
  return sel;
}

Params Key(const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId) {
  return {{"execution_id", executionId}, {"sub_execution_id", subExecutionId}};
}

}  // namespace

void CreateSubExecutionEntitiesFromNodeFilter(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                              const std::optional<model::ExecutionId>& failedExecutionId) {
  static const FanOut fanOut{TargetFanOut(kNodeSetFilterTarget, "node", "node_id", NodeKindCondition(), false),
                             TargetFanOut(kNodeSetFilterTarget, "node", "node_id", NodeKindCondition(), true)};
  fanOut.Run(s, tx, executionId, failedExecutionId);
}

void CreateSubExecutionEntitiesFromDatabaseFilter(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                                  const std::optional<model::ExecutionId>& failedExecutionId) {
  // The condition looks at the task alone, so for any other kind it is false for every database
  // and the call inserts nothing. A caller need not check the kind first.
  static const std::string kind = "t.task_type = " + entity::SqlLiteral(model::TaskType::SqlScript);
  static const FanOut fanOut{TargetFanOut(kDatabaseSetFilterTarget, "database", "database_id", kind, false),
                             TargetFanOut(kDatabaseSetFilterTarget, "database", "database_id", kind, true)};
  fanOut.Run(s, tx, executionId, failedExecutionId);
}

// The item's order number is stored as order_id and, cast to text, as the id: item 10 becomes the
// id "10". The database comes from a subquery in the select list, so an unknown or excluded name
// yields NULL and the item still gets its row. The statement sets no retry_count and takes no
// failed execution, so a retry creates every item again.
void CreateSubExecutionEntitiesFromQueries(Store& s, Tx* tx, const model::ExecutionId& executionId) {
  // Every item gets a sub-execution; its database is the one of that name which the project's
  // database filter admits, as for SQL scripts: a project whose filter is null reaches none.
  static const std::string sql =
      "INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, execution_status, database_id, "
      "order_id, title, base_width, height) SELECT e.execution_id, cast(q.order_id as text), e.creation_ts, e.update_ts, "
      "e.execution_status, (SELECT d.database_id FROM database d WHERE d.name = q.database_name " +
      ProjectSetFilterCondition(kDatabaseSetFilterTarget, "e.tech_project_id") +
      "), q.order_id, q.title, q.base_width, q.height FROM execution e JOIN task t ON t.task_id = e.task_id "
      "JOIN sql_report_task_item q ON q.task_id = t.task_id WHERE e.execution_id = :execution_id AND t.task_type = " + entity::SqlLiteral(model::TaskType::SqlReport);
  s.Write(tx, [&](Tx& t) { t.Exec(sql, {{"execution_id", executionId}}); });
}

void CreateSubExecutionEntity(Store& s, Tx* tx, const entity::SubExecutionEntity& e) {
  static const std::string sql = InsertStatement<entity::SubExecutionEntity>("sub_execution");
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

std::vector<entity::SubExecutionHeaderEntity> ReadSubExecutionHeaderEntities(Store& s, Tx* tx,
                                                                             const model::ExecutionId& executionId) {
  // Report items run in their numeric order (item 10 after item 2), not in the text order of their ids.
  static const std::string sql = "SELECT " + ColumnList<entity::SubExecutionHeaderEntity>("") +
                                 " FROM sub_execution WHERE execution_id = :execution_id ORDER BY order_id, sub_execution_id";
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::SubExecutionHeaderEntity>(t, sql, {{"execution_id", executionId}}); });
}

std::vector<entity::SubExecutionReportEntity> ReadSubExecutionReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                             const model::SubExecutionFilter& filter,
                                                                             const std::optional<model::UserId>& userId) {
  static const std::string columns = ColumnList<entity::SubExecutionEntity>("se");
  Selection sel = Select(filter, userId);
  // The left joins keep rows whose node or database is gone, with a NULL name. SQLite sorts NULL
  // first and PostgreSQL last, so the place of such rows depends on the backend.
  const std::string sql = "SELECT " + columns +
                          ", n.name AS node_name, n.node_source_id, d.name AS database_name FROM sub_execution se "
                          "LEFT JOIN node n ON n.node_id = se.node_id LEFT JOIN database d ON d.database_id = se.database_id " +
                          sel.joins + sel.where + "ORDER BY se.order_id, n.name, d.name, se.creation_ts DESC " +
                          s.Paging(filter.limit, filter.offset, sel.params);
  return s.Read(tx, [&](Tx& t) { return NamedSelect<entity::SubExecutionReportEntity>(t, sql, sel.params, ctx); });
}

std::int64_t ReadSubExecutionReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx,
                                               const model::SubExecutionFilter& filter,
                                               const std::optional<model::UserId>& userId) {
  const Selection sel = Select(filter, userId);
  // Limit and offset are left out, so this is the total over all pages: with three rows and a
  // limit of 1 it is still 3.
  const std::string sql = "SELECT count(*) FROM sub_execution se " + sel.joins + sel.where;
  return s.Read(tx, [&](Tx& t) { return NamedCount(t, sql, sel.params, "Unable to retrieve sub-execution count", ctx); });
}

void StartSubExecution(Store& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId) {
  Params params = Key(executionId, subExecutionId);
  // One clock reading serves both columns, so start_ts equals update_ts. The WHERE tests no
  // status, so starting a target again replaces its earlier start_ts.
  params.Set("now", tool::NowNs());
  static const std::string sql = "UPDATE sub_execution SET execution_status = " +
                                 entity::SqlLiteral(model::ExecutionStatus::Running) +
                                 ", update_ts = :now, start_ts = :now "
                                 "WHERE execution_id = :execution_id AND sub_execution_id = :sub_execution_id";
  s.WriterSession()->Exec(sql, params);
}

void AbortActiveSubExecutionEntities(Store& s, Tx* tx, const model::ExecutionId& executionId, std::int64_t updateTs) {
  s.Write(tx, [&](Tx& t) {
    using model::ExecutionStatus;
    // Ended rows keep their status, and rows already ABORTING are left alone, so a second call
    // does not move their update_ts.
    static const std::string sql = "UPDATE sub_execution SET execution_status = " +
                                   entity::SqlLiteral(ExecutionStatus::Aborting) +
                                   ", update_ts = :update_ts WHERE execution_id = :execution_id AND execution_status IN (" +
                                   entity::SqlLiteral(ExecutionStatus::Pending) + ", " +
                                   entity::SqlLiteral(ExecutionStatus::Running) + ")";
    t.Exec(sql, {{"update_ts", updateTs}, {"execution_id", executionId}});
  });
}

void EndUnfinishedSubExecutionEntities(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                       model::ExecutionStatus status, std::int64_t endTs) {
  s.Write(tx, [&](Tx& t) {
    // coalesce reads the row as it was before the update. With endTs 500, a row started at 200
    // keeps 200, and a PENDING row with no start gets 500. The end report is not touched.
    t.Exec("UPDATE sub_execution SET execution_status = :execution_status, update_ts = :end_ts, end_ts = :end_ts, "
           "start_ts = coalesce(start_ts, :end_ts) "
           "WHERE execution_id = :execution_id AND execution_status IN ('PENDING', 'RUNNING', 'ABORTING')",
           {{"execution_status", std::string(model::ToString(status))}, {"end_ts", endTs}, {"execution_id", executionId}});
  });
}

void EndSubExecution(Store& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId,
                     const model::ExecutionStatus& status, const std::string& endReport) {
  Params params = Key(executionId, subExecutionId);
  params.Set("now", tool::NowNs());
  params.Set("execution_status", ToSqlValue(status));
  std::string sql =
      "UPDATE sub_execution SET execution_status = :execution_status, update_ts = :now, start_ts = coalesce(start_ts, :now), "
      "end_ts = :now";
  // The column and its parameter are added together or not at all; setting the empty text would
  // wipe the stored report.
  if (!endReport.empty()) {
    sql += ", end_report = :end_report";
    params.Set("end_report", endReport);
  }
  sql += " WHERE execution_id = :execution_id AND sub_execution_id = :sub_execution_id";
  s.WriterSession()->Exec(sql, params);
}

void IncrementSubExecutionRetryCount(Store& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId) {
  // The sum is made in the database, so no earlier read can go stale. NULL + 1 is NULL, so report
  // items, fanned out without a count, stay without one.
  s.WriterSession()->Exec(
      "UPDATE sub_execution SET retry_count = retry_count + 1 WHERE execution_id = :execution_id AND sub_execution_id = :sub_execution_id",
      Key(executionId, subExecutionId));
}

}  // namespace quarvel::store
