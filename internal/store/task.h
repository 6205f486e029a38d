#pragma once
// The table `task`: the task list with its filters, caller scoping and execution counters, its
// count, and the single-row operations.
#include <cstdint>
#include <optional>
#include <vector>

#include "apiV1/modelV1/tasks.h"
#include "internal/store/entity/task.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

// Ordered by project name (without a project filter), then by child order (with a parent
// workflow), then by task name. With a user id, only tasks of projects in which that user holds
// a role. countersOff selects NULL counters and skips the execution join.
std::vector<entity::TaskReportEntity> ReadTaskReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                             const model::TaskFilter& filter,
                                                             const std::optional<model::UserId>& userId, bool countersOff);
std::int64_t ReadTaskReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::TaskFilter& filter,
                                       const std::optional<model::UserId>& userId);
entity::TaskEntity ReadTaskEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::TaskId& taskId);
// No value when the task has no ended execution yet.
std::optional<model::ExecutionStatus> ReadTaskLastEndedExecutionStatus(Store& s, Tx* tx, const model::TaskId& taskId);
void CreateTaskEntity(Store& s, Tx* tx, const entity::TaskEntity& e);
// Every column but the id, the creation time, the project, the creator and the last ended
// execution, which only UpdateTaskLastEndedExecution writes: a run that ends during an edit is
// never overwritten by the edit's stale copy.
void UpdateTaskEntity(Store& s, Tx* tx, const entity::TaskEntity& e);
void DeleteTaskEntity(Store& s, Tx* tx, const model::TaskId& taskId);

}  // namespace quarvel::store
