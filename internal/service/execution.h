#pragma once
// Executions active in this process, their abort, the execution status events, and the retention
// purge of ended executions.
#include <memory>
#include <optional>

#include "apiV1/modelV1/executions.h"
#include "internal/service/service.h"
#include "internal/store/entity/execution.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// One PENDING, RUNNING or ABORTING execution of this process, from its creation to the end of its
// run; kept in activeExecutionMap. Its status is read and written under activeExecutionLock.
struct ActiveExecution {
  model::ExecutionId executionId;
  // Cancelled by an abort and at the end of the run.
  tool::Context ctx;
  model::ExecutionStatus executionStatus;
};

// Submits "updateExecutionStatus" with the row's ids and status.
void SubmitExecutionStatusEvent(Service& s, const entity::ExecutionEntity& row);

// The caller holds activeExecutionLock. Stores ABORTING on the execution and on its pending and
// running sub-executions (with a user id, only for an EXECUTOR of its project or better), then
// cancels the run's context and submits the event; returns the stored execution. An execution that
// is not active here, or already ABORTING, gives "Unable to find the item". On any failure nothing
// changes.
model::Execution abortActiveExecution(Service& s, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId);
// Aborts every active execution. One whose abort cannot be stored is still cancelled, so that a
// stopping server never waits for a run that nothing would end.
void AbortAllActiveExecutions(Service& s);

// Deletes the ended executions older than their retention (the task's, else the project's, else
// the global one) and then their folders.
void cleanOldExecutions(Service& s);
// The daily purge ("30 0 * * *"); throws the registration failure.
void scheduleOldExecutionsCleaning(Service& s);

}  // namespace quarvel::service
