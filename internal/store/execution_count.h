#pragma once
// The executions of each task counted by status: the columns `<status>_execution_count` of
// `task`, kept by triggers (migration 0055) in the transaction of every insert, status change and
// delete of an execution, so that lists read counts whose cost does not grow with the history.
#include <string>
#include <vector>

#include "apiV1/modelV1/enums.h"
#include "internal/store/store.h"

namespace quarvel::store {

// "failed_execution_count" for FAILED.
std::string ExecutionCountColumn(model::ExecutionStatus status);
// The sum of the counters of the given statuses (every status when empty) of the task row
// `alias`: "(t.pending_execution_count + t.running_execution_count + ...)".
std::string ExecutionCountSum(const std::string& alias, const std::vector<model::ExecutionStatus>& statuses = {});
// Counts every task's executions again from the rows: after a bulk copy that wrote the counters
// as well as the rows they count.
void RecountTaskExecutions(Store& s, Tx* tx);

}  // namespace quarvel::store
