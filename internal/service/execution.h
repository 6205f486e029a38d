#pragma once
// Executions: creation under the task's multiple-execution policy, the run on a thread of its own
// to DONE, FAILED or ABORTED, the abort, the reads, the deletion and the retention purge.
//
// Every change of an execution's state (creation, RUNNING, abort, end) holds the active-execution
// lock (active_executions.h) across its database transaction and submits its
// "updateExecutionStatus" event before releasing it, so that events come in the order of the
// stored changes. Creation, RUNNING and end go through the execution change queue
// (execution_change.h), which stores the changes of several runs in one transaction. A status never
// moves backwards: PENDING -> RUNNING -> (ABORTING) -> DONE, FAILED or ABORTED, and an execution
// aborted while PENDING ends ABORTED without passing RUNNING. Nothing calls out (notifications) under the lock.
//
// At most maxRunningExecutions runs go at once (run_slots.h): a run created over the cap stays
// PENDING, without a thread, until an ending run hands it its slot, in creation order; chained
// successors and workflow children never wait for a slot. A run's timeout counts from its start
// (RUNNING): the time it waited for a slot or a predecessor is not part of it.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiV1/modelV1/databases.h"
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/nodes.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/service/active_executions.h"
#include "internal/service/execution_change.h"
#include "internal/service/run_slots.h"
#include "internal/service/service.h"
#include "internal/store/entity/execution.h"
#include "internal/store/entity/sub_execution.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// The longest span, in seconds, that a task's setting (a timeout, a retry delay) can make a run
// wait: far beyond any real run, and far from the clock's overflow.
inline constexpr std::int64_t kLongestTaskWait = 100LL * 365 * 86'400;

// The RUNNING change of a run that waits for no predecessor: the creation queues it (under the
// active-execution lock, after registering the run), so that it is stored in a batch right after the
// creation's rather than once the run's thread has started; runExecution waits for it.
struct ActiveExecution;
struct RunningChange;
void QueueRunningChange(Service& s, ActiveExecution& active);
// For a run that will never start: its queued RUNNING change is taken back, or waited for when a
// writer has already taken it.
void WithdrawRunningChange(Service& s, ActiveExecution& active);

// One PENDING, RUNNING or ABORTING execution of this process, from its creation to the end of its
// run; kept in Service::activeExecutions. Its status is read and written under that registry's
// lock; the rest is fixed once it is registered.
struct ActiveExecution {
  model::ExecutionId executionId;
  std::optional<model::UserId> userId;  // empty for the scheduler, absent for webhook runs
  std::optional<model::WebhookId> webhookId;
  std::optional<model::ExecutionId> parentExecutionId;  // the workflow run of a child
  model::Task task;                                     // as read at creation
  std::vector<std::pair<std::string, std::string>> projectConstants;
  std::vector<model::ExecutionParameter> executionParameters;
  std::vector<entity::SubExecutionHeaderEntity> subExecutionHeaders;  // by sub-execution id
  std::vector<model::NodeWithCredential> nodeWithCredentials;
  std::vector<model::DatabaseWithCredential> databaseWithCredentials;
  // Cancelled by an abort and at the end of the run.
  tool::Context ctx;
  // The ctx of the execution this one is chained behind (SMART_CHAINING, REPLACEMENT).
  std::optional<tool::Context> previousChainedExecutionCtx;
  model::ExecutionStatus executionStatus = model::ExecutionStatus::Pending;
  // The RUNNING change: queued at creation (QueueRunningChange), else made by the run itself.
  std::shared_ptr<RunningChange> runningChange;
};

struct CreatedExecution {
  std::shared_ptr<ActiveExecution> active;
  model::Execution execution;
  // A run of its own that holds a run slot: its thread is the caller's to start. One without
  // waits in the slot queue, and the run that hands it a slot starts it.
  bool holdsSlot = false;
};

// Creates a PENDING execution and runs it on a new thread, or queues it for a run slot; returns
// the stored execution at once.
// With a user id that is not empty, the caller must be at least EXECUTOR of the task's project.
model::Execution CreateAndRunExecution(Service& s, const model::InternalExecutionNew& request,
                                       const std::optional<model::UserId>& userId,
                                       const std::optional<model::WebhookId>& webhookId);
// Creates and registers the execution without running it; a workflow runs each child it creates
// with runExecution on its own thread. The child's context derives from parentCtx.
CreatedExecution createActiveExecution(Service& s, const model::InternalExecutionNew& request, const ActiveExecution* parent,
                                       const tool::Context* parentCtx, const std::optional<model::UserId>& userId,
                                       const std::optional<model::WebhookId>& webhookId);
// Runs a created execution to its end and gives its final status; never throws.
model::ExecutionStatus runExecution(Service& s, const std::shared_ptr<ActiveExecution>& active);

struct EndedExecution {
  model::Execution execution;
  std::optional<model::ExecutionStatus> previousEndedStatus;  // the task's last ended status before
};
// In tx: stores the final status and end report (an empty report keeps the stored one), ends the
// sub-executions left unfinished with that status, records the execution as its task's last ended
// one and, with deleteFg, deletes it (its folder is the caller's, after the commit).
EndedExecution storeExecutionEnd(Service& s, store::Tx& tx, const model::TaskId& taskId, const model::ExecutionId& executionId,
                                 model::ExecutionStatus status, const std::string& endReport, bool deleteFg);

// The end of a run, whatever its outcome, as an execution change: storeExecutionEnd stores the end
// (deleted when the retention is 0); the execution leaves the active map, its context is
// cancelled and the final event is submitted; then its folder goes (retention 0), the end
// notifications go out and the wait group is released.
void endActiveExecution(Service& s, ActiveExecution& active, model::ExecutionStatus status, const std::string& endReport,
                        const tool::Logger& log);
// Submits "updateExecutionStatus" with the execution's ids and in-memory status.
void SubmitExecutionStatusEvent(Service& s, const ActiveExecution& active);

// Takes the active-execution lock and runs abortActiveExecution; a run that was waiting for a slot then
// ends ABORTED before this returns.
model::Execution AbortActiveExecution(Service& s, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId);
// Under the active-execution lock. Stores ABORTING on the execution and on its pending and
// running sub-executions (with a user id, only for an EXECUTOR of its project or better), then
// cancels the run's context and submits the event; returns the stored execution. An execution that
// is not active here, or already ABORTING, gives "Unable to find the item". On any failure nothing
// changes.
model::Execution abortActiveExecution(Service& s, const ActiveExecutions::Lock& held, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId)
    REQUIRES(s.activeExecutions->Capability());
// Aborts every active execution. One whose abort cannot be stored is still cancelled, so that a
// stopping server never waits for a run that nothing would end; the runs waiting for a slot end
// ABORTED before this returns.
void AbortAllActiveExecutions(Service& s);

// With a user id, only executions of projects where that user holds a role.
model::ExecutionReportBundle ReadExecutionReportBundle(Service& s, const tool::Context& ctx, const model::ExecutionFilter& filter,
                                                       const std::optional<model::UserId>& userId);
model::ExecutionReport ReadExecutionReport(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                           const std::optional<model::UserId>& userId);
// With a user id: at least VIEWER of the execution's project.
model::Execution ReadExecution(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId, const std::optional<model::UserId>& userId);
// An ended execution, with its sub-executions and then (after the commit) its folder. With a user
// id: MANAGER of its project.
model::ExecutionLight DeleteExecution(Service& s, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId);

// Deletes the ended executions older than their retention (the task's, else the project's, else
// the global one) and then their folders.
void cleanOldExecutions(Service& s);
// The daily purge ("30 0 * * *"); throws the registration failure.
void scheduleOldExecutionsCleaning(Service& s);

// The execution-level retry counter (LOCAL_COMMAND runs). Never call it holding a write transaction.
void IncrementExecutionRetryCount(Service& s, const model::ExecutionId& executionId);
// At start: the executions and sub-executions left active by an earlier process end ABORTED.
void MarkActiveExecutionsAsAborted(Service& s);

}  // namespace quarvel::service
