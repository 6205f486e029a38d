#pragma once
// The table `sub_execution`: one row per target of an execution (a node, a target database or
// an SQL report item). The fan-out that creates them in one statement from the stored set
// filters of the task and of its project, the list, and the start, end and retries of a target.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/executions.h"
#include "internal/store/entity/sub_execution.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

// One sub-execution per node admitted by the task's and the project's node filters and suited to
// the task's kind (Bash scripts on UNIX nodes, PowerShell scripts on WINDOWS nodes, commands and
// playbooks on any). A retry keeps only the nodes that failed in the failed execution.
void CreateSubExecutionEntitiesFromNodeFilter(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                              const std::optional<model::ExecutionId>& failedExecutionId);
// The same over target databases, for SQL scripts.
void CreateSubExecutionEntitiesFromDatabaseFilter(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                                  const std::optional<model::ExecutionId>& failedExecutionId);
// One sub-execution per item of an SQL report, identified by the item's order number, with the
// database it names when the project's database filter admits that database (else none).
void CreateSubExecutionEntitiesFromQueries(Store& s, Tx* tx, const model::ExecutionId& executionId);
void CreateSubExecutionEntity(Store& s, Tx* tx, const entity::SubExecutionEntity& e);
// The targets of an execution in running order: report items by their order number, nodes and
// databases (order 0) by id.
std::vector<entity::SubExecutionHeaderEntity> ReadSubExecutionHeaderEntities(Store& s, Tx* tx,
                                                                             const model::ExecutionId& executionId);
// The execution's sub-executions with the current node or database names. With a user id, only
// those of projects in which that user holds a role.
std::vector<entity::SubExecutionReportEntity> ReadSubExecutionReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                             const model::SubExecutionFilter& filter,
                                                                             const std::optional<model::UserId>& userId);
std::int64_t ReadSubExecutionReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx,
                                               const model::SubExecutionFilter& filter,
                                               const std::optional<model::UserId>& userId);

// One statement each on the writer connection: never call them while holding a write transaction.
void StartSubExecution(Store& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId);
// Ends now; an empty end report keeps the stored one, and a target that never started gets its
// end time as start time.
void EndSubExecution(Store& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId,
                     const model::ExecutionStatus& status, const std::string& endReport);
// Every PENDING or RUNNING sub-execution of the execution becomes ABORTING with that update time.
void AbortActiveSubExecutionEntities(Store& s, Tx* tx, const model::ExecutionId& executionId, std::int64_t updateTs);
// Every sub-execution of the execution that has not ended (PENDING, RUNNING or ABORTING) ends
// now with that status; one that never started gets its end time as start time.
void EndUnfinishedSubExecutionEntities(Store& s, Tx* tx, const model::ExecutionId& executionId,
                                       model::ExecutionStatus status, std::int64_t endTs);
void IncrementSubExecutionRetryCount(Store& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId);

}  // namespace quarvel::store
