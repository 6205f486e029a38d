/*
 * Stores and loads the row lists that hang off a task, one table per record type. The Create
 * functions insert one row each, the Read functions return the task's rows in a fixed order, and
 * the Delete functions clear whole lists. All of them go through three small templates or helpers
 * that wrap the store's Write and Read. To replace a list, a caller deletes first and then creates
 * each new row, passing the same transaction throughout so that the steps belong together.
 */
#include "internal/store/task_link.h"

#include <initializer_list>
#include <string>

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {
namespace {

// The caller supplies the insert text because the table name cannot be told from E; the text must
// have been generated for the same E, or the bound columns would not match.
template <class E>
void Create(Store& s, Tx* tx, const std::string& sql, const E& e) {
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

// The task's rows of a table in the given order.
template <class E>
std::vector<E> ReadRows(Store& s, Tx* tx, const char* table, const char* order, const model::TaskId& taskId) {
  // One text per record type and table, made at the first call.
  static const std::string sql =
      "SELECT " + ColumnList<E>("") + " FROM " + table + " WHERE task_id = :task_id ORDER BY " + order;
  // The static text belongs to the record type alone, and the first call fixes it. A record type
  // must therefore keep one table and one order; the calls below all keep to that pairing.
  return s.Read(tx, [&](Tx& t) { return NamedSelect<E>(t, sql, {{"task_id", taskId}}); });
}

// Takes several tables so that a set filter's names and tags are cleared through one transaction.
void DeleteRows(Store& s, Tx* tx, std::initializer_list<const char*> tables, const model::TaskId& taskId) {
  s.Write(tx, [&](Tx& t) {
    // SQL cannot bind a table name as a parameter, so it is joined into the text and must be a
    // constant from this code. Only the task id is bound.
    for (const char* table : tables) t.Exec(std::string("DELETE FROM ") + table + " WHERE task_id = :task_id", {{"task_id", taskId}});
  });
}

}  // namespace

void CreateTaskNodeFilterNodeNameEntity(Store& s, Tx* tx, const entity::TaskNodeFilterNodeNameEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskNodeFilterNodeNameEntity>("task_node_filter_node_name");
  Create(s, tx, sql, e);
}

void CreateTaskNodeFilterTagNameEntity(Store& s, Tx* tx, const entity::TaskNodeFilterTagNameEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskNodeFilterTagNameEntity>("task_node_filter_tag_name");
  Create(s, tx, sql, e);
}

void CreateTaskDatabaseFilterDatabaseNameEntity(Store& s, Tx* tx, const entity::TaskDatabaseFilterDatabaseNameEntity& e) {
  static const std::string sql =
      InsertStatement<entity::TaskDatabaseFilterDatabaseNameEntity>("task_database_filter_database_name");
  Create(s, tx, sql, e);
}

void CreateTaskDatabaseFilterTagNameEntity(Store& s, Tx* tx, const entity::TaskDatabaseFilterTagNameEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskDatabaseFilterTagNameEntity>("task_database_filter_tag_name");
  Create(s, tx, sql, e);
}

void CreateTaskNotifierEntity(Store& s, Tx* tx, const entity::TaskNotifierEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskNotifierEntity>("task_notifier");
  Create(s, tx, sql, e);
}

// The row carries its own order_id, which the reader sorts by, so the caller must number the items
// in the order it wants them back.
void CreateTaskSqlReportItemEntity(Store& s, Tx* tx, const entity::TaskSqlReportItemEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskSqlReportItemEntity>("sql_report_task_item");
  Create(s, tx, sql, e);
}

// The same child may be linked more than once by a workflow; order_id tells the links apart and
// sets their order.
void CreateTaskWorkflowChildTaskEntity(Store& s, Tx* tx, const entity::TaskWorkflowChildTaskEntity& e) {
  static const std::string sql = InsertStatement<entity::TaskWorkflowChildTaskEntity>("task_child_task");
  Create(s, tx, sql, e);
}

std::vector<entity::TaskNodeFilterNodeNameEntity> ReadTaskNodeFilterNodeNameEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  return ReadRows<entity::TaskNodeFilterNodeNameEntity>(s, tx, "task_node_filter_node_name", "node_name", taskId);
}

std::vector<entity::TaskNodeFilterTagNameEntity> ReadTaskNodeFilterTagNameEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  return ReadRows<entity::TaskNodeFilterTagNameEntity>(s, tx, "task_node_filter_tag_name", "tag_name", taskId);
}

std::vector<entity::TaskDatabaseFilterDatabaseNameEntity> ReadTaskDatabaseFilterDatabaseNameEntities(Store& s, Tx* tx,
                                                                                                     const model::TaskId& taskId) {
  return ReadRows<entity::TaskDatabaseFilterDatabaseNameEntity>(s, tx, "task_database_filter_database_name", "database_name",
                                                                taskId);
}

std::vector<entity::TaskDatabaseFilterTagNameEntity> ReadTaskDatabaseFilterTagNameEntities(Store& s, Tx* tx,
                                                                                           const model::TaskId& taskId) {
  return ReadRows<entity::TaskDatabaseFilterTagNameEntity>(s, tx, "task_database_filter_tag_name", "tag_name", taskId);
}

entity::TaskNotifierEntityList ReadTaskNotifierEntityList(Store& s, Tx* tx, const model::TaskId& taskId) {
  return ReadRows<entity::TaskNotifierEntity>(s, tx, "task_notifier", "notifier_id", taskId);
}

entity::TaskSqlReportItemEntityList ReadTaskSqlReportItemEntityList(Store& s, Tx* tx, const model::TaskId& taskId) {
  return ReadRows<entity::TaskSqlReportItemEntity>(s, tx, "sql_report_task_item", "order_id", taskId);
}

// Positions may have gaps. When a child task is deleted its link goes too and the others keep
// their numbers: 0, 1, 2 becomes 0, 2. Do not use order_id as an index into this list.
entity::TaskWorkflowChildTaskEntityList ReadTaskWorkflowChildTaskEntityList(Store& s, Tx* tx, const model::TaskId& taskId) {
  return ReadRows<entity::TaskWorkflowChildTaskEntity>(s, tx, "task_child_task", "order_id", taskId);
}

// Runs only when a caller asks for it: a task that changes to a kind without a node filter keeps
// its old rows here.
void DeleteTaskNodeFilterEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  DeleteRows(s, tx, {"task_node_filter_node_name", "task_node_filter_tag_name"}, taskId);
}

void DeleteTaskDatabaseFilterEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  DeleteRows(s, tx, {"task_database_filter_database_name", "task_database_filter_tag_name"}, taskId);
}

void DeleteTaskNotifierEntities(Store& s, Tx* tx, const model::TaskId& taskId) { DeleteRows(s, tx, {"task_notifier"}, taskId); }

void DeleteTaskSqlReportItemEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  DeleteRows(s, tx, {"sql_report_task_item"}, taskId);
}

// Matches the parent side only. Links in which this task is itself a child of another workflow
// stay.
void DeleteTaskWorkflowChildTaskEntities(Store& s, Tx* tx, const model::TaskId& taskId) {
  DeleteRows(s, tx, {"task_child_task"}, taskId);
}

}  // namespace quarvel::store
