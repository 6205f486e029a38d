/*
 * Builds the SQL for the per-status counters of `task` from the names of ExecutionStatus, so that
 * the column names, the sums over them and the recount all follow the enum.
 */
#include "internal/store/execution_count.h"

#include <algorithm>
#include <cctype>

#include "internal/store/entity/column_encodings.h"

namespace quarvel::store {

std::string ExecutionCountColumn(model::ExecutionStatus status) {
  std::string column(model::ToString(status));
  for (char& c : column) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return column + "_execution_count";
}

std::string ExecutionCountSum(const std::string& alias, const std::vector<model::ExecutionStatus>& statuses) {
  std::string sum;
  for (const auto& name : model::Names(model::ExecutionStatus{})) {
    // Walking the enum rather than the argument keeps the columns in one order and adds a status
    // listed twice only once.
    if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), name.value) == statuses.end()) continue;
    sum += (sum.empty() ? "(" : " + ") + alias + "." + ExecutionCountColumn(name.value);
  }
  return sum + ")";
}

void RecountTaskExecutions(Store& s, Tx* tx) {
  static const std::string sql = [] {
    std::string set, counts;
    for (const auto& name : model::Names(model::ExecutionStatus{})) {
      const std::string column = ExecutionCountColumn(name.value);
      // A task without executions has no row in counted; without the coalesce its counters would
      // become NULL instead of 0.
      set += (set.empty() ? "" : ", ") + column + " = coalesce((SELECT c." + column + " FROM counted c WHERE c.task_id = task.task_id), 0)";
      counts += ", count(*) FILTER (WHERE execution_status = " + entity::SqlLiteral(name.value) + ") AS " + column;
    }
    return "WITH counted AS (SELECT task_id" + counts + " FROM execution GROUP BY task_id) UPDATE task SET " + set;
  }();
  s.Write(tx, [&](Tx& t) { t.Exec(sql); });
}

}  // namespace quarvel::store
