/*
 * Inserts fixture rows directly with SQL on the caller's Tx, and stores tasks through the entity
 * functions of the store. Creating a task writes its row first and then hands the edit to
 * WriteTaskLists, which only inserts; updating rewrites the row, deletes the old lists and calls
 * the same writer. ReadTask goes the other way and gathers the row and its lists into one
 * model::Task, so a test can compare what it stored with what comes back. Rows that a task builds
 * on, such as the child tasks of a workflow, have to be stored before it.
 */
#pragma once
// Rows that the task, execution and sub-execution tests build on: projects with their set
// filters, users and roles, calendars, notifiers, nodes and databases with tags (plain SQL, only
// the required columns), and tasks written and read the way the task service does.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/service/serviceerror/error.h"

#include "internal/store/binding.h"
#include "internal/store/entity/task.h"
#include "internal/store/store.h"
#include "internal/store/task.h"
#include "internal/store/task_link.h"
#include "internal/store/task_parameter.h"

namespace quarvel::store::tasktest {

// Nanosecond times need all 64 bits.
constexpr std::int64_t kNow = 1'700'000'000'123'456'789;

// A project; a null filter (the default) admits no node or database, an empty one every target.
inline void Project(Tx& tx, const std::string& id, const std::string& name, bool nodeFilter = false, bool databaseFilter = false,
                    std::optional<std::int64_t> retention = std::nullopt) {
  // A flag set to true with no later ProjectFilterRow call leaves the project with the empty
  // filter. Entries that narrow it are separate rows, added after this one under the same id.
  tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description, node_set_filter_fg, "
          "database_set_filter_fg, execution_retention_period) VALUES (:id, 1, 1, :name, '', :node, :database, :retention)",
          {{"id", id}, {"name", name}, {"node", nodeFilter}, {"database", databaseFilter}, {"retention", ToSqlValue(retention)}});
}

// table: project_node_filter_node_name, project_node_filter_tag_name, project_database_filter_...
inline void ProjectFilterRow(Tx& tx, const std::string& table, const std::string& projectId, const std::string& entry,
                             const char* relation) {
  // The test for tag_name has to come first, because project_node_filter_tag_name also contains
  // "node" and would otherwise get the column node_name. A table name with neither text, such as
  // project_database_filter_database_name, falls through to database_name.
  const std::string column = table.find("tag_name") != std::string::npos ? "tag_name"
                             : table.find("node") != std::string::npos   ? "node_name"
                                                                         : "database_name";
  // SQL cannot bind identifiers, so the table and column become part of the statement text and
  // just the values are bound.
  tx.Exec("INSERT INTO " + table + " (project_id, " + column + ", relation_type) VALUES (:p, :e, :r)",
          {{"p", projectId}, {"e", entry}, {"r", std::string(relation)}});
}

// The id doubles as the internal user name, and as the full name when none is given: User(tx,
// "u1") stores "u1" in all three columns.
inline void User(Tx& tx, const std::string& id, const std::string& fullName = "") {
  // The table name is quoted because user is a reserved word in PostgreSQL.
  tx.Exec("INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, internal_user_name, "
          "auth_provider_id) VALUES (:id, 1, 1, true, :full, false, :id, 'internal')",
          {{"id", id}, {"full", fullName.empty() ? id : fullName}});
}

// Writes the effective role itself, so a test gets a project member without setting up whatever
// the role might be derived from. The role text is stored as passed.
inline void Role(Tx& tx, const std::string& projectId, const std::string& userId, const std::string& role) {
  tx.Exec("INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES (:p, :u, :r)",
          {{"p", projectId}, {"u", userId}, {"r", role}});
}

inline void Calendar(Tx& tx, const std::string& id, const std::string& name) {
  tx.Exec("INSERT INTO calendar (calendar_id, creation_ts, update_ts, calendar_type, name) VALUES (:id, 1, 1, 'INTERNAL', :name)",
          {{"id", id}, {"name", name}});
}

// The id is stored as the name too, so tests that look for a notifier by name use its id.
inline void Notifier(Tx& tx, const std::string& id, const std::string& projectId) {
  tx.Exec("INSERT INTO notifier (notifier_id, creation_ts, update_ts, project_id, name, enabled_fg, notifier_type) "
          "VALUES (:id, 1, 1, :p, :id, true, 'SLACK')",
          {{"id", id}, {"p", projectId}});
}

inline void Node(Tx& tx, const std::string& id, const std::string& name, const std::string& osFamily,
                 const std::vector<std::string>& tags = {}) {
  tx.Exec("INSERT INTO node (node_id, creation_ts, update_ts, name, os_family, node_source_id) "
          "VALUES (:id, 1, 1, :name, :os, 'internal')",
          {{"id", id}, {"name", name}, {"os", osFamily}});
  // Each tag becomes a row that carries the node's id, which is why the node itself is inserted
  // first. An empty list adds none.
  for (const auto& tag : tags)
    tx.Exec("INSERT INTO node_tag (node_id, tag_name, creation_ts) VALUES (:id, :tag, 1)", {{"id", id}, {"tag", tag}});
}

inline void TargetDatabase(Tx& tx, const std::string& id, const std::string& name, const std::vector<std::string>& tags = {}) {
  tx.Exec("INSERT INTO database (database_id, creation_ts, update_ts, database_type, name, ssh_tunnel_fg) "
          "VALUES (:id, 1, 1, 'POSTGRESQL', :name, false)",
          {{"id", id}, {"name", name}});
  for (const auto& tag : tags)
    tx.Exec("INSERT INTO database_tag (database_id, tag_name, creation_ts) VALUES (:id, :tag, 1)", {{"id", id}, {"tag", tag}});
}

inline std::int64_t CountRows(Tx& tx, const std::string& sql, const Params& params = {}) {
  // The start value -1 tells a query that returned no row from a count of 0. The first column is
  // read, and if the query yields several rows the last one wins.
  std::int64_t n = -1;
  tx.Query(sql, params, [&](const Row& row) { n = row.Int(0); });
  return n;
}

// Each call fails with the sentinel.
inline void ExpectSentinel(const Sentinel& sentinel, const std::vector<std::function<void()>>& calls) {
  // A call that does not throw is recorded with ADD_FAILURE, which does not return from the
  // function, so the remaining calls still run. An exception of a type other than Error is not
  // caught here and ends the loop.
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error, expected " << sentinel.Text();
    } catch (const Error& e) {
      // Compares addresses, not texts: the error must carry the very sentinel object that was
      // passed in, and another one with the same wording fails the check.
      EXPECT_EQ(e.GetSentinel(), &sentinel) << e.Text();
    }
  }
}

inline model::TaskEdit Edit(const std::string& name, const std::string& type) {
  model::TaskEdit e;
  e.name = name;
  // The parsed value is dereferenced at once, so type must be a text that Parse accepts. The part
  // that belongs to the kind, such as commandTask, is left for the test to fill.
  e.taskType = *model::Parse<model::TaskType>(type);
  return e;
}

// The lists of the edit's kind and its parameters and notifiers, after the task row.
inline void WriteTaskLists(Store& s, Tx& tx, const model::TaskId& taskId, const model::TaskEdit& edit) {
  // The position in the vector becomes the OrderId, counted from 0: three parameters are stored
  // with 0, 1 and 2.
  for (std::size_t i = 0; i < edit.parameters.size(); ++i) {
    entity::TaskParameterEntity p;
    p.TaskId = taskId;
    p.OrderId = static_cast<std::int64_t>(i);
    p.Load(edit.parameters[i]);
    CreateTaskParameterEntity(s, &tx, p);
  }
  for (const auto& [notifierId, flags] : edit.taskNotifierMap) {
    entity::TaskNotifierEntity n{taskId, notifierId};
    n.Load(flags);
    CreateTaskNotifierEntity(s, &tx, n);
  }
  // Four kinds carry a node filter, and an edit is expected to hold the part of one kind. If
  // several were set, the last assignment would win. With no filter the optional stays empty and
  // no filter row is written.
  std::optional<model::SetFilter> nodeFilter;
  if (edit.commandTask) nodeFilter = edit.commandTask->nodeSetFilter;
  if (edit.bashScriptTask) nodeFilter = edit.bashScriptTask->nodeSetFilter;
  if (edit.powershellScriptTask) nodeFilter = edit.powershellScriptTask->nodeSetFilter;
  if (edit.ansiblePlaybookTask) nodeFilter = edit.ansiblePlaybookTask->nodeSetFilter;
  if (nodeFilter) {
    // Admitted and excluded names go into the same table, built by one call that takes both lists.
    // Tags follow the same pattern in their own table below.
    for (const auto& r : entity::LoadSetFilterRows<entity::TaskNodeFilterNodeNameEntity>(taskId, nodeFilter->names,
                                                                                         nodeFilter->excludedNames))
      CreateTaskNodeFilterNodeNameEntity(s, &tx, r);
    for (const auto& r : entity::LoadSetFilterRows<entity::TaskNodeFilterTagNameEntity>(taskId, nodeFilter->tagNames,
                                                                                        nodeFilter->excludedTagNames))
      CreateTaskNodeFilterTagNameEntity(s, &tx, r);
  }
  if (edit.sqlScriptTask && edit.sqlScriptTask->databaseSetFilter) {
    const auto& f = *edit.sqlScriptTask->databaseSetFilter;
    for (const auto& r : entity::LoadSetFilterRows<entity::TaskDatabaseFilterDatabaseNameEntity>(taskId, f.names, f.excludedNames))
      CreateTaskDatabaseFilterDatabaseNameEntity(s, &tx, r);
    for (const auto& r : entity::LoadSetFilterRows<entity::TaskDatabaseFilterTagNameEntity>(taskId, f.tagNames, f.excludedTagNames))
      CreateTaskDatabaseFilterTagNameEntity(s, &tx, r);
  }
  if (edit.sqlReportTask) {
    for (std::size_t i = 0; i < edit.sqlReportTask->items.size(); ++i) {
      entity::TaskSqlReportItemEntity item;
      item.TaskId = taskId;
      item.OrderId = static_cast<std::int64_t>(i);
      item.Load(edit.sqlReportTask->items[i]);
      CreateTaskSqlReportItemEntity(s, &tx, item);
    }
  }
  if (edit.workflowTask) {
    for (std::size_t i = 0; i < edit.workflowTask->childTasks.size(); ++i) {
      const auto& child = edit.workflowTask->childTasks[i];
      model::Task childTask;
      // The link is loaded from the child entry together with the child's stored parameters, so
      // these are read back into a scratch task first. The child must already be visible on this
      // transaction with its parameters, or the link is built without them.
      entity::Fill(ReadTaskParameterEntityList(s, &tx, child.childTaskId), childTask);
      entity::TaskWorkflowChildTaskEntity link;
      link.TaskId = taskId;
      link.OrderId = static_cast<std::int64_t>(i);
      link.Load(child, childTask.parameters);
      CreateTaskWorkflowChildTaskEntity(s, &tx, link);
    }
  }
}

inline entity::TaskEntity CreateTask(Store& s, Tx& tx, const model::TaskId& taskId, const model::ProjectId& projectId,
                                     const model::TaskEdit& edit) {
  entity::TaskEntity e;
  e.TaskId = taskId;
  e.CreationTs = kNow;
  e.UpdateTs = kNow;
  e.ProjectId = projectId;
  e.UserId = "";  // the scheduler account, which every database has
  // The edit supplies the remaining fields, while the ids and times above come from the arguments
  // and kNow.
  e.LoadEdit(edit);
  CreateTaskEntity(s, &tx, e);
  WriteTaskLists(s, tx, taskId, edit);
  return e;
}

inline void CreateTask(Store& s, const model::TaskId& taskId, const model::ProjectId& projectId, const model::TaskEdit& edit) {
  // Passes no outer transaction, so the row and its lists are written together on the Tx that
  // Write supplies. The entity returned by the inner overload is dropped.
  s.Write(nullptr, [&](Tx& tx) { CreateTask(s, tx, taskId, projectId, edit); });
}

// The update of the task service: the row, then the lists that the edit's kind uses.
inline void UpdateTask(Store& s, const model::TaskId& taskId, const model::TaskEdit& edit, std::int64_t updateTs) {
  s.Write(nullptr, [&](Tx& tx) {
    // Starting from the stored row carries over what CreateTask sets outside the edit, such as
    // CreationTs and ProjectId.
    entity::TaskEntity e = ReadTaskEntity(s, tool::Context::Background(), &tx, taskId);
    e.LoadEdit(edit);
    e.UpdateTs = updateTs;
    UpdateTaskEntity(s, &tx, e);
    // WriteTaskLists never deletes, so old rows must go first. Otherwise, shortening three
    // parameters to one would leave those with OrderId 1 and 2 and insert a second 0.
    DeleteTaskParameterEntities(s, &tx, taskId);
    DeleteTaskNotifierEntities(s, &tx, taskId);
    // These checks are made after LoadEdit, so they look at the entity as edited, not as it was
    // read.
    if (e.UseNodes()) DeleteTaskNodeFilterEntities(s, &tx, taskId);
    if (e.UseDatabases()) DeleteTaskDatabaseFilterEntities(s, &tx, taskId);
    if (e.UseQueries()) DeleteTaskSqlReportItemEntities(s, &tx, taskId);
    if (e.TaskType == model::TaskType::Workflow) DeleteTaskWorkflowChildTaskEntities(s, &tx, taskId);
    WriteTaskLists(s, tx, taskId, edit);
  });
}

inline model::Task ReadTask(Store& s, const model::TaskId& taskId) {
  return s.Read(nullptr, [&](Tx& tx) {
    const entity::TaskEntity e = ReadTaskEntity(s, tool::Context::Background(), &tx, taskId);
    model::Task t = e.Fill();
    entity::Fill(ReadTaskParameterEntityList(s, &tx, taskId), t);
    entity::Fill(ReadTaskNotifierEntityList(s, &tx, taskId), t);
    if (e.UseNodes()) {
      // The filter is rebuilt from the rows alone, so a task without filter rows gets four empty
      // lists.
      model::NodeSetFilter f;
      entity::FillSetFilterRows(ReadTaskNodeFilterNodeNameEntities(s, &tx, taskId), f.names, f.excludedNames);
      entity::FillSetFilterRows(ReadTaskNodeFilterTagNameEntities(s, &tx, taskId), f.tagNames, f.excludedTagNames);
      // The filter is copied into whichever of the four parts Fill created for this kind.
      if (t.commandTask) t.commandTask->nodeSetFilter = f;
      if (t.bashScriptTask) t.bashScriptTask->nodeSetFilter = f;
      if (t.powershellScriptTask) t.powershellScriptTask->nodeSetFilter = f;
      if (t.ansiblePlaybookTask) t.ansiblePlaybookTask->nodeSetFilter = f;
    }
    if (e.UseDatabases()) {
      model::DatabaseSetFilter f;
      entity::FillSetFilterRows(ReadTaskDatabaseFilterDatabaseNameEntities(s, &tx, taskId), f.names, f.excludedNames);
      entity::FillSetFilterRows(ReadTaskDatabaseFilterTagNameEntities(s, &tx, taskId), f.tagNames, f.excludedTagNames);
      // Relies on UseDatabases being true only when Fill has created sqlScriptTask, as there is no
      // check before the access.
      t.sqlScriptTask->databaseSetFilter = f;
    }
    // Report items and child links are read whatever the kind; for a task that has none, Fill is
    // given empty lists.
    entity::Fill(ReadTaskSqlReportItemEntityList(s, &tx, taskId), t);
    entity::Fill(ReadTaskWorkflowChildTaskEntityList(s, &tx, taskId), t);
    return t;
  });
}

}  // namespace quarvel::store::tasktest
