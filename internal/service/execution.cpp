/*
 * Creates, starts, aborts, reads and deletes executions, keeping the stored rows and the runs held
 * in memory in step. createActiveExecution reads the task without a lock, then hands
 * executionChanges a write step for the rows and an apply step that registers the run and takes a
 * slot. CreateAndRunExecution starts a thread for a run that holds a slot; one without waits in
 * runSlots until another run releases its own. An abort stores ABORTING, then cancels the run's
 * context, and leaves the end to the run's thread or, for a run still queued, to EndWithdrawnRun.
 * A parameter of type ActiveExecutions::Lock means that the caller must already hold that lock.
 */
#include "internal/service/execution.h"

#include <exception>

#include "internal/service/bundle.h"
#include "internal/service/execution_log.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/known_row.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/store/database.h"
#include "internal/store/execution.h"
#include "internal/store/node.h"
#include "internal/store/project.h"
#include "internal/store/project_member.h"
#include "internal/store/sub_execution.h"
#include "internal/store/task.h"
#include "internal/store/task_link.h"
#include "internal/store/task_parameter.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// The task as a run needs it: the row with its kind section, notifiers, parameters (dates
// computed), report items and workflow children. (The stored set filters are applied by the
// store's fan-out.)
model::Task ReadTaskForRun(Service& s, store::Tx& tx, const model::TaskId& taskId) {
  const entity::TaskEntity row = store::ReadTaskEntity(s.store, tool::Context::Background(), &tx, taskId);
  // Comes before the other reads, because they add to this task and because the sections it sets
  // tell which of the last two lists are needed.
  model::Task task = row.Fill();
  entity::Fill(store::ReadTaskNotifierEntityList(s.store, &tx, taskId), task);
  entity::Fill(store::ReadTaskParameterEntityList(s.store, &tx, taskId), task);
  if (task.sqlReportTask) entity::Fill(store::ReadTaskSqlReportItemEntityList(s.store, &tx, taskId), task);
  if (task.workflowTask) entity::Fill(store::ReadTaskWorkflowChildTaskEntityList(s.store, &tx, taskId), task);
  return task;
}

// The execution that a new one of the task is chained behind, by the task's policy over the
// task's active executions; throws the policy's refusal.
std::shared_ptr<ActiveExecution> ApplyMultipleExecutionPolicy(Service& s, const ActiveExecutions::Lock& held, const model::Task& task)
    REQUIRES(s.activeExecutions->Capability()) {
  // This policy puts no limit on other runs, so it leaves before their list is built.
  if (task.multipleExecutionPolicy == model::MultipleExecutionPolicy::Concurrency) return nullptr;
  const std::vector<std::shared_ptr<ActiveExecution>> runs = s.activeExecutions->OfTask(held, task.taskId);
  switch (task.multipleExecutionPolicy) {
    case model::MultipleExecutionPolicy::Concurrency:
      return nullptr;
    case model::MultipleExecutionPolicy::SmartChaining:
    case model::MultipleExecutionPolicy::Replacement: {
      std::shared_ptr<ActiveExecution> running;
      std::shared_ptr<ActiveExecution> aborting;
      for (const auto& active : runs) {
        // One waiting run is the most these two policies allow: with A running and B pending
        // behind it, a request for C is refused.
        if (active->executionStatus == model::ExecutionStatus::Pending) throw Error(serviceerror::ErrThereAlreadyPendingExecutionTask);
        if (active->executionStatus == model::ExecutionStatus::Running && !running) running = active;
        if (active->executionStatus == model::ExecutionStatus::Aborting && !aborting) aborting = active;
      }
      // A running execution is preferred to one that is aborting; null means that there is nothing
      // to wait behind. Both policies get the same answer here and part later, when the apply step
      // of createActiveExecution aborts the returned run for Replacement alone.
      return running ? running : aborting;
    }
    case model::MultipleExecutionPolicy::Reject:
    case model::MultipleExecutionPolicy::Unknown:  // refused by task validation; the safe reading
      if (!runs.empty()) throw Error(serviceerror::ErrConcurrentExecutionsAreForbiddenTask);
      return nullptr;
  }
  return nullptr;
}

// The failed execution of a retry, of the same task.
entity::ExecutionEntity ReadFailedExecution(Service& s, store::Tx& tx, const model::ExecutionId& failedExecutionId,
                                            const model::TaskId& taskId) {
  entity::ExecutionEntity failed = ReadKnown(serviceerror::ErrUnknownFailedExecutionId,
                                             [&] { return store::ReadExecutionEntity(s.store, tool::Context::Background(), &tx, failedExecutionId); });
  // The new run takes over the parameters of the failed one and passes its id to the fan-out,
  // which makes sense only within one task.
  if (failed.TaskId != taskId) throw Error(serviceerror::ErrFailedExecutionTaskDoesnTMatch);
  return failed;
}

// The sub-executions of the new execution, their headers, and the nodes or databases they target
// with their credentials.
void FanOut(Service& s, store::Tx& tx, ActiveExecution& active, const std::optional<model::ExecutionId>& failedExecutionId) {
  // The store creates the sub-executions, and their headers are then read back, so that memory
  // holds what was really written. The variant for queries takes no failed execution, so a retry
  // does not narrow its sub-executions.
  const model::Task& task = active.task;
  if (task.UseNodes()) {
    store::CreateSubExecutionEntitiesFromNodeFilter(s.store, &tx, active.executionId, failedExecutionId);
  } else if (task.UseDatabases()) {
    store::CreateSubExecutionEntitiesFromDatabaseFilter(s.store, &tx, active.executionId, failedExecutionId);
  } else if (task.UseQueries()) {
    store::CreateSubExecutionEntitiesFromQueries(s.store, &tx, active.executionId);
  } else {
    // A task with neither nodes, databases nor queries has no sub-executions, so there are no
    // headers or credentials to load.
    return;
  }
  active.subExecutionHeaders = store::ReadSubExecutionHeaderEntities(s.store, &tx, active.executionId);
  const entity::DecryptFunc decrypt = [&s](const entity::EncryptedSecret& stored) { return DecryptSecret(s, stored); };
  if (task.UseNodes()) {
    model::NodeWithCredentialFilter nodes;
    nodes.executionId = active.executionId;
    for (const auto& row : store::ReadNodeWithCredentialEntities(s.store, &tx, nodes))
      active.nodeWithCredentials.push_back(row.Fill(decrypt));
  } else {
    // Reached for database tasks and for query tasks alike, since tasks without targets have
    // already returned.
    for (const auto& row : store::ReadDatabaseWithCredentialEntities(s.store, &tx, active.executionId))
      active.databaseWithCredentials.push_back(row.Fill(decrypt));
  }
}

// The thread of a run that holds a slot: the run, then each run its slot is handed to.
void RunWithSlot(Service& s, std::shared_ptr<ActiveExecution> active) {
  // Release gives the next waiting run or null, and null ends the loop and with it the thread. One
  // thread may so carry several runs, one after another, on the same slot.
  for (; active; active = s.runSlots->Release()) runExecution(s, active);
}

// Starts the run, which holds a slot, on a thread of its own. A run that gets no thread ends
// FAILED, and its slot goes on to the next waiting run.
void StartRun(Service& s, std::shared_ptr<ActiveExecution> active) {
  for (; active; active = s.runSlots->Release()) {
    try {
      // The run is captured by value, so the thread keeps it alive after this function returns.
      // From here on the thread answers for the slot, which is why the function returns without
      // releasing it.
      s.executionThreads.Start([&s, active] { RunWithSlot(s, active); });
      return;
    } catch (const std::exception& e) {
      s.log.Error("Unable to start the execution", {{"executionId", active->executionId}, {"error", e}});
    }
    // The change to RUNNING may have been queued when the run was created. It is taken back first,
    // so that it does not follow the FAILED that is stored next.
    WithdrawRunningChange(s, *active);
    endActiveExecution(s, *active, model::ExecutionStatus::Failed, "Unable to start the execution", s.log);
  }
}

// After its abort: a run taken out of the slot queue has no thread that would end it.
void EndWithdrawnRun(Service& s, const std::shared_ptr<ActiveExecution>& withdrawn) {
  // Null means that the run was not waiting for a slot, so there is nothing left to end here.
  if (withdrawn)
    endActiveExecution(s, *withdrawn, model::ExecutionStatus::Aborted, "", s.log.With({"execution_id", withdrawn->executionId}));
}

}  // namespace

void SubmitExecutionStatusEvent(Service& s, const ActiveExecution& active) {
  // The status is taken from memory, so callers must set executionStatus before they submit the
  // event.
  s.executorBroadcaster.Submit({model::EventType::UpdateExecutionStatus,
                                {active.executionId, active.task.taskId, active.task.projectId, active.parentExecutionId,
                                 active.executionStatus}});
}

// The holdsSlot of the result tells the caller whether to start the run now. It is false for a run
// put in the queue and also for a child run, which takes no slot of its own.
CreatedExecution createActiveExecution(Service& s, const model::InternalExecutionNew& request, const ActiveExecution* parent,
                                       const tool::Context* parentCtx, const std::optional<model::UserId>& userId,
                                       const std::optional<model::WebhookId>& webhookId) {
  tool::TimeTrack track("createActiveExecution", s.log);
  if (s.activeExecutions->NoMore()) throw Error(serviceerror::ErrNoMoreExecutionsAreAllowed);
  // What needs no lock is read first, on a reader: the task, the caller's role (before anything
  // about the task's runs is told, so that a caller without a role learns nothing) and the
  // project's constants. A task changed or deleted meanwhile changes nothing: a run keeps the task
  // as read, and the insert of a deleted task's execution fails.
  auto active = std::make_shared<ActiveExecution>();
  {
    // The block closes this reader before the change is submitted, so it is not kept open while
    // the write waits its turn.
    const auto ro = s.store.BeginRoTxn();
    active->task = ReadKnown(serviceerror::ErrUnknownTaskId, [&] { return ReadTaskForRun(s, *ro, request.taskId); });
    // Needs the project, which is known only once the task has been read. An absent or empty user
    // id passes without a role check.
    if (userId && !userId->empty()) store::CheckAtLeastProjectExecutor(s.store, ro.get(), *userId, active->task.projectId);
    for (auto& constant : store::ReadProjectContextEntity(s.store, tool::Context::Background(), ro.get(), active->task.projectId)
                              .Constants.value_or(std::vector<entity::JsonHeader>{}))
      active->projectConstants.push_back(std::move(constant));
  }
  // Refers into the shared active execution, which lives past both lambdas below; they read the
  // task through this name.
  const model::Task& task = active->task;

  // The two lambdas capture these locals by reference. The write step fills previous and row, the
  // apply step uses them and sets holdsSlot, and the lines after Change read the outcome.
  std::shared_ptr<ActiveExecution> previous;
  entity::ExecutionEntity row;
  bool holdsSlot = false;
  ExecutionChange change;
  // The policy reads the task's other runs: they must all be applied, and none stored beside it.
  change.alone = task.multipleExecutionPolicy != model::MultipleExecutionPolicy::Concurrency;
  change.write = [&](store::Tx& tx, const ActiveExecutions::Lock& held) REQUIRES(s.activeExecutions->Capability()) {
    // The check at the top was made without the lock, and the answer may have changed while the
    // task was read.
    if (s.activeExecutions->NoMore()) throw Error(serviceerror::ErrNoMoreExecutionsAreAllowed);
    previous = ApplyMultipleExecutionPolicy(s, held, task);
    // A copy, because the request is const and a retry puts other values in its place.
    model::ParameterValueMap parameterMap = request.parameterMap;
    if (request.failedExecutionId) {
      const entity::ExecutionEntity failed = ReadFailedExecution(s, tx, *request.failedExecutionId, task.taskId);
      // A retry drops the values of the request altogether: if the request says NAME=x and the
      // failed run had NAME=y, the new run gets y.
      parameterMap.clear();
      for (const auto& [name, value] : entity::ParameterMap(failed.ExecutionParameterEntityList))
        parameterMap[name] = std::visit([](const auto& v) { return model::JsonValue(v); }, value);
    }
    // Starts from an empty row, so that running this step again leaves nothing of an earlier
    // attempt; the three clears further down do the same for the lists in memory.
    row = {};
    row.ExecutionId = tool::CreateUlid();
    row.CreationTs = row.UpdateTs = tool::NowNs();
    row.TaskId = task.taskId;
    // Kept in the row so that the role checks of abort, read and delete find the project without
    // reading the task.
    row.TechProjectId = task.projectId;
    row.UserId = userId;
    row.WebhookId = webhookId;
    if (parent) row.ParentExecutionId = parent->executionId;
    row.ExecutionStatus = model::ExecutionStatus::Pending;
    if (task.taskType == model::TaskType::LocalCommand) row.RetryCount = 0;
    if (!task.parameters.empty())
      row.ExecutionParameterEntityList = convertExecutionParameters(task.parameters, parameterMap, request.webhookPayloadContent);
    // Filled from the row and not from the request, so the run uses the converted values that are
    // stored.
    active->executionParameters = entity::FillExecutionParameters(row.ExecutionParameterEntityList);
    // Comes after the constants and parameters are in place and before the insert, so a run that
    // is too large is refused without leaving a row.
    checkRunEnvironmentSize(*active);
    store::CreateExecutionEntity(s.store, &tx, row);

    // FanOut reads the id from the active execution, so it must be set first; the row is inserted
    // before that because the sub-executions belong to it.
    active->executionId = row.ExecutionId;
    active->parentExecutionId = row.ParentExecutionId;
    active->subExecutionHeaders.clear();
    active->nodeWithCredentials.clear();
    active->databaseWithCredentials.clear();
    FanOut(s, tx, *active, request.failedExecutionId);
  };
  // After a failed write there is nothing to register, so this step returns at once and the error
  // is thrown again at the end of the function.
  change.apply = [&](const ActiveExecutions::Lock& held) REQUIRES(s.activeExecutions->Capability()) {
    if (change.error) return;
    active->userId = userId;
    active->webhookId = webhookId;
    // The context of a child run hangs from that of its parent, so cancelling the workflow cancels
    // its children too.
    active->ctx = tool::Context::WithCancel(parentCtx ? *parentCtx : tool::Context());
    if (previous) active->previousChainedExecutionCtx = previous->ctx;
    active->executionStatus = model::ExecutionStatus::Pending;
    // Lets the catch block below undo the registration only if it took place.
    bool registered = false;
    try {
      s.activeExecutions->Register(held, active);
      registered = true;
      SubmitExecutionStatusEvent(s, *active);
      if (previous && task.multipleExecutionPolicy == model::MultipleExecutionPolicy::Replacement) {
        try {
          // The variant that takes the held lock, as the lock is already taken here. No user id is
          // passed, so no second role check is made; both runs are of the same task.
          abortActiveExecution(s, held, previous->executionId, std::nullopt);
        } catch (const std::exception& e) {
          // Already ABORTING, or its abort could not be stored: the new run goes on either way.
          if (!Is(e, serviceerror::ErrItemNotFound))
            s.log.Error("Unable to abort the replaced execution", {{"executionId", previous->executionId}, {"error", e}});
        }
      }
      // A run of its own takes a slot: a chained one at once, else a free one or a place in the queue.
      if (!parent && previous) {
        // A chained run never joins the queue, so it holds a slot and gets its thread at once,
        // even when the cap is reached.
        s.runSlots->TakeBeyondCap();
        holdsSlot = true;
      } else if (!parent) {
        holdsSlot = s.runSlots->TakeOrQueue(active->executionId, active);
      }
      // A chained run stays PENDING while the one before it goes on, and a queued one until it
      // gets a slot, so neither has its change to RUNNING queued here. A child run needs no slot
      // for it.
      if (!previous && (parent || holdsSlot)) QueueRunningChange(s, *active);
    } catch (...) {
      // Stored but not runnable: it ends FAILED now rather than blocking deletes until a restart.
      change.error = std::current_exception();
      if (registered) {
        s.activeExecutions->Unregister(held, *active);
        s.activeExecutions->Ended();
      }
      active->ctx.Cancel();
      try {
        // The write step has been stored by now, so ending the execution takes a transaction of
        // its own.
        const auto tx = s.store.BeginTxn();
        storeExecutionEnd(s, *tx, task.taskId, row.ExecutionId, model::ExecutionStatus::Failed, ErrorText(change.error), false);
        tx->Commit();
        // Status and event follow the commit, so nobody is told of an end that was not stored.
        active->executionStatus = model::ExecutionStatus::Failed;
        SubmitExecutionStatusEvent(s, *active);
      } catch (const std::exception& e) {
        s.log.Error("Unable to end execution", {{"executionId", row.ExecutionId}, {"error", e}});
      }
    }
  };
  // Must not return before both steps are through, because they work on the locals of this
  // function and the lines below read what they left.
  s.executionChanges->Change(change);
  // If no run is waiting, Release gives null and the loop in StartRun does nothing.
  if (change.error) {
    // Ended FAILED after it took its slot: the slot goes on.
    if (holdsSlot) StartRun(s, s.runSlots->Release());
    std::rethrow_exception(change.error);
  }
  // The execution is built from the row as inserted, so it says PENDING even when the change to
  // RUNNING has been queued already.
  return {active, row.Fill(), holdsSlot};
}

model::Execution CreateAndRunExecution(Service& s, const model::InternalExecutionNew& request,
                                       const std::optional<model::UserId>& userId,
                                       const std::optional<model::WebhookId>& webhookId) {
  CreatedExecution created = createActiveExecution(s, request, nullptr, nullptr, userId, webhookId);
  // Without a slot the run is already in the queue, and the thread that releases a slot will pick
  // it up. No parent is passed here, so a missing slot can mean nothing else.
  if (created.holdsSlot) StartRun(s, created.active);
  return created.execution;
}

model::Execution AbortActiveExecution(Service& s, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId) {
  model::Execution aborting;
  {
    // The lock ends with the block, because EndWithdrawnRun below is not handed one and is called
    // without it.
    const ActiveExecutions::Lock held(*s.activeExecutions);
    aborting = abortActiveExecution(s, held, executionId, userId);
  }
  // Follows the abort, so that a refused one, for an unknown run or a missing role, throws first
  // and leaves the run at its place in the queue.
  EndWithdrawnRun(s, s.runSlots->Withdraw(executionId));
  return aborting;
}

model::Execution abortActiveExecution(Service& s, const ActiveExecutions::Lock& held, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("abortActiveExecution", s.log);
  const std::shared_ptr<ActiveExecution> found = s.activeExecutions->Find(held, executionId);
  if (!found) throw Error(serviceerror::ErrItemNotFound);
  ActiveExecution& active = *found;
  // A run that is already aborting or over is reported like an unknown one. The Replacement branch
  // of createActiveExecution relies on this error to go on quietly.
  if (active.executionStatus != model::ExecutionStatus::Pending && active.executionStatus != model::ExecutionStatus::Running)
    throw Error(serviceerror::ErrItemNotFound);

  const auto tx = s.store.BeginTxn();
  entity::ExecutionEntity row = store::ReadExecutionEntity(s.store, tool::Context::Background(), tx.get(), executionId);
  // The project comes from the stored row, and the check is made before anything is changed.
  if (userId) store::CheckAtLeastProjectExecutor(s.store, tx.get(), *userId, row.TechProjectId);
  row.ExecutionStatus = model::ExecutionStatus::Aborting;
  row.UpdateTs = tool::NowNs();
  store::UpdateExecutionEntity(s.store, tx.get(), row);
  store::AbortActiveSubExecutionEntities(s.store, tx.get(), executionId, row.UpdateTs);
  tx->Commit();

  // Memory changes only after the commit: if the store fails, the run keeps its old status in both
  // places and can be aborted again.
  active.executionStatus = model::ExecutionStatus::Aborting;
  // Tells the run to stop but does not end it, so the returned execution says ABORTING and the
  // final status follows later.
  active.ctx.Cancel();
  SubmitExecutionStatusEvent(s, active);
  return row.Fill();
}

void AbortAllActiveExecutions(Service& s) {
  // Collects the queued runs while the lock is held; they are ended after it is given up, as in
  // AbortActiveExecution.
  std::vector<std::shared_ptr<ActiveExecution>> withdrawn;
  {
    const ActiveExecutions::Lock held(*s.activeExecutions);
    const std::vector<std::shared_ptr<ActiveExecution>> actives = s.activeExecutions->All(held);
    // With the room reserved, the push_back below needs no memory, so it cannot fail and lose a
    // run that has just left the queue.
    withdrawn.reserve(actives.size());
    for (const auto& active : actives) {
      const model::ExecutionId& id = active->executionId;
      // Aborting or ending already: nothing to do.
      if (active->executionStatus != model::ExecutionStatus::Pending && active->executionStatus != model::ExecutionStatus::Running)
        continue;
      try {
        abortActiveExecution(s, held, id, std::nullopt);
      } catch (const std::exception& e) {
        s.log.Error("Unable to abort execution", {{"executionId", id}, {"error", e}});
        // The run is told to stop even if its abort could not be stored, and the loop goes on to
        // the others.
        active->ctx.Cancel();
      }
      // Done after a failed abort as well, because a queued run has no thread that would notice
      // the cancelled context.
      if (auto run = s.runSlots->Withdraw(id)) withdrawn.push_back(std::move(run));
    }
  }
  for (const auto& run : withdrawn) EndWithdrawnRun(s, run);
}

model::ExecutionReportBundle ReadExecutionReportBundle(Service& s, const tool::Context& ctx, const model::ExecutionFilter& filter,
                                                       const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecutionReports", s.log);
  const auto tx = s.store.BeginRoTxn();
  // The user id goes into this query and into the count, so the total is taken over the same
  // choice of rows as the list.
  const auto rows = store::ReadExecutionReportEntities(s.store, ctx, tx.get(), filter, userId);
  return MakeBundle<model::ExecutionReportBundle>(
      filter, rows, [&] { return store::ReadExecutionReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

model::ExecutionReport ReadExecutionReport(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                           const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecutionReport", s.log);
  model::ExecutionFilter filter;
  filter.executionId = executionId;
  const auto rows = store::ReadExecutionReportEntities(s.store, ctx, nullptr, filter, userId);
  // The user id is part of the query, so a row left out for this user gives the same error as an
  // unknown id.
  if (rows.empty()) throw Error(serviceerror::ErrItemNotFound);
  return rows.front().Fill();
}

model::Execution ReadExecution(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadExecution", s.log);
  const auto tx = s.store.BeginRoTxn();
  const entity::ExecutionEntity row = store::ReadExecutionEntity(s.store, ctx, tx.get(), executionId);
  // The project is known only from the row, so the row is read first, but nothing of it is
  // returned until the role has been checked.
  if (userId) store::CheckAtLeastProjectViewer(s.store, tx.get(), *userId, row.TechProjectId);
  return row.Fill();
}

model::ExecutionLight DeleteExecution(Service& s, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("DeleteExecution", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::ExecutionEntity row = store::ReadExecutionEntity(s.store, tool::Context::Background(), tx.get(), executionId);
  if (userId) store::CheckAtLeastProjectManager(s.store, tx.get(), *userId, row.TechProjectId);
  // An execution without an end time counts as active, whatever its status, and cannot be deleted.
  // The role is checked before this, so a caller without it does not learn whether the execution
  // has ended.
  if (!row.EndTs) throw Error(serviceerror::ErrActiveExecutionsExist);
  store::DeleteExecutionEntity(s.store, tx.get(), executionId);
  tx->Commit();
  // Logs are removed only after the commit: if the delete fails, the execution that remains still
  // has them.
  deleteExecutionLogs(s, {executionId});
  return {row.ExecutionId, row.TaskId, row.EndTs};
}

void cleanOldExecutions(Service& s) {
  tool::TimeTrack track("cleanOldExecutions", s.log);
  s.log.Info("Clean old Executions");
  // In batches, each its own short write, so that runs and reads never wait behind one long
  // delete; a batch's folders go once its rows are gone.
  s.log.Info("Clean old Execution Logs");
  // The clock is read once, so one moment serves for all batches of this clean-up. The callback
  // gets the ids of the executions whose logs are to go.
  const std::int64_t count =
      store::PurgeOldExecutions(s.store, tool::NowNs(), 1000, store::PurgeBatchTime(s.store),
                                [&s](const std::vector<model::ExecutionId>& ids) { deleteExecutionLogs(s, ids); });
  s.log.Info("Old executions deleted", {{"count", count}});
}

void scheduleOldExecutionsCleaning(Service& s) {
  s.log.Debug("scheduleOldExecutionsCleaning");
  // In cron order the fields say minute 30 and hour 0 on every day, so the job runs daily at
  // 00:30.
  AddHousekeepingJob(s, "30 0 * * *", [&s] { cleanOldExecutions(s); }, "Unable to clean old executions");
}

void IncrementExecutionRetryCount(Service& s, const model::ExecutionId& executionId) {
  store::IncrementExecutionRetryCount(s.store, executionId);
}

// Works on the stored rows alone and touches neither the runs in memory nor their slots, so it
// suits a moment when this process has no run of its own.
void MarkActiveExecutionsAsAborted(Service& s) { store::MarkActiveExecutionsAsAborted(s.store); }

}  // namespace quarvel::service
