#pragma once
// Plain-SQL rows of other areas that the notifier and webhook tests point to: users, projects,
// tasks, effective roles and task-notifier links, with only their required columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/store/store.h"

namespace quarvel::store::testrows {

inline void User(Tx& tx, const std::string& userId) {
  tx.Exec("INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg) "
          "VALUES (:id, 1, 1, true, :id, false)",
          {{"id", userId}});
}

inline void Project(Tx& tx, const std::string& projectId) {
  tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description) VALUES (:id, 1, 1, :id, '')",
          {{"id", projectId}});
}

inline void Task(Tx& tx, const std::string& taskId, const std::string& projectId) {
  tx.Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, task_type) "
          "VALUES (:id, 1, 1, :project_id, :id, '', false, 'COMMAND')",
          {{"id", taskId}, {"project_id", projectId}});
}

inline void Role(Tx& tx, const std::string& projectId, const std::string& userId, const std::string& role) {
  tx.Exec("INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES (:p, :u, :r)",
          {{"p", projectId}, {"u", userId}, {"r", role}});
}

inline void TaskNotifier(Tx& tx, const std::string& taskId, const std::string& notifierId) {
  tx.Exec("INSERT INTO task_notifier (task_id, notifier_id, notify_at_startup_fg, notify_at_end_fg, notify_on_failure_fg, "
          "notify_different_end_fg) VALUES (:t, :n, true, true, false, false)",
          {{"t", taskId}, {"n", notifierId}});
}

// Checks that a list read gives the expected ids in order and that its count read agrees.
template <class Case, class ListFn, class CountFn, class IdFn>
void ExpectListsAndCounts(const Case& cases, ListFn list, CountFn count, IdFn id) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> ids;
    for (const auto& row : list(c.filter, c.user)) ids.push_back(id(row));
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(count(c.filter, c.user), c.count);
  }
}

inline std::int64_t CountRows(Tx& tx, const std::string& sql, const Params& params = {}) {
  std::int64_t n = -1;
  tx.Query(sql, params, [&](const Row& row) { n = row.Int(0); });
  return n;
}

}  // namespace quarvel::store::testrows
