#pragma once
// Rows that the node, database and calendar tests stand on (projects, users, tasks, executions),
// written with plain SQL so that these tests do not depend on the operations of those areas.
#include <string>
#include <vector>

#include "internal/store/sql.h"

namespace quarvel::store::testrows {

// A project; nodeFilter / databaseFilter are the flags of its set filters (false: a null filter).
inline void Project(Tx& tx, const std::string& id, bool nodeFilter = true, bool databaseFilter = true) {
  tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description, node_set_filter_fg, "
          "database_set_filter_fg) VALUES (:id, 1, 1, :id, '', :node, :database)",
          {{"id", id}, {"node", nodeFilter}, {"database", databaseFilter}});
}

inline void User(Tx& tx, const std::string& id) {
  tx.Exec("INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, auth_provider_id) "
          "VALUES (:id, 1, 1, true, :id, false, 'internal')",
          {{"id", id}});
}

inline void EffectiveRole(Tx& tx, const std::string& projectId, const std::string& userId, const std::string& role) {
  tx.Exec("INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES (:p, :u, :r)",
          {{"p", projectId}, {"u", userId}, {"r", role}});
}

inline void Task(Tx& tx, const std::string& id, const std::string& projectId) {
  tx.Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, task_type) "
          "VALUES (:id, 1, 1, :p, :id, '', false, 'COMMAND')",
          {{"id", id}, {"p", projectId}});
}

// A stored set-filter row: table is one of the task_* / project_*_filter_* tables, column its
// name column (node_name, database_name or tag_name), relation 'I' or 'E'.
inline void FilterRow(Tx& tx, const std::string& table, const std::string& ownerColumn, const std::string& owner,
                      const std::string& column, const std::string& value, const std::string& relation) {
  tx.Exec("INSERT INTO " + table + " (" + ownerColumn + ", " + column + ", relation_type) VALUES (:o, :v, :r)",
          {{"o", owner}, {"v", value}, {"r", relation}});
}

// An execution of the task with one sub-execution per target id (nodes or databases).
inline void Execution(Tx& tx, const std::string& id, const std::string& taskId, const char* targetColumn,
                      const std::vector<std::string>& targets) {
  tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status) "
          "VALUES (:id, 1, 1, :t, 'PENDING')",
          {{"id", id}, {"t", taskId}});
  for (const std::string& target : targets)
    tx.Exec(std::string("INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, "
                        "execution_status, ") +
                targetColumn + ") VALUES (:e, :s, 1, 1, 'PENDING', :s)",
            {{"e", id}, {"s", target}});
}

}  // namespace quarvel::store::testrows
