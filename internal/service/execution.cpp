#include "internal/service/execution.h"

#include <exception>

#include "internal/service/execution_log.h"
#include "internal/service/serviceerror/sentinels.h"
#include "internal/store/execution.h"
#include "internal/store/project_member.h"
#include "internal/store/sub_execution.h"

namespace quarvel::service {

void SubmitExecutionStatusEvent(Service& s, const entity::ExecutionEntity& row) {
  s.executorBroadcaster.Submit(
      {model::EventType::UpdateExecutionStatus,
       {row.ExecutionId, row.TaskId, row.TechProjectId, row.ParentExecutionId, row.ExecutionStatus}});
}

model::Execution abortActiveExecution(Service& s, const model::ExecutionId& executionId,
                                      const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("abortActiveExecution", s.log);
  const auto found = s.activeExecutionMap.find(executionId);
  if (found == s.activeExecutionMap.end()) throw Error(serviceerror::ErrItemNotFound);
  ActiveExecution& active = *found->second;
  if (active.executionStatus != model::ExecutionStatus::Pending && active.executionStatus != model::ExecutionStatus::Running)
    throw Error(serviceerror::ErrItemNotFound);

  const auto tx = s.store.BeginTxn();
  entity::ExecutionEntity row = store::ReadExecutionEntity(s.store, tx.get(), executionId);
  if (userId) store::CheckAtLeastProjectExecutor(s.store, tx.get(), *userId, row.TechProjectId);
  row.ExecutionStatus = model::ExecutionStatus::Aborting;
  row.UpdateTs = store::NowNanos();
  store::UpdateExecutionEntity(s.store, tx.get(), row);
  store::AbortActiveSubExecutionEntities(s.store, tx.get(), executionId, row.UpdateTs);
  tx->Commit();

  active.executionStatus = model::ExecutionStatus::Aborting;
  active.ctx.Cancel();
  SubmitExecutionStatusEvent(s, row);
  return row.Fill();
}

void AbortAllActiveExecutions(Service& s) {
  std::lock_guard lock(s.activeExecutionLock);
  for (const auto& [id, active] : s.activeExecutionMap) {
    // Aborting or ending already: nothing to do.
    if (active->executionStatus != model::ExecutionStatus::Pending && active->executionStatus != model::ExecutionStatus::Running)
      continue;
    try {
      abortActiveExecution(s, id, std::nullopt);
    } catch (const std::exception& e) {
      s.log.Error("Unable to abort execution", {{"executionId", id}, {"error", e}});
      active->ctx.Cancel();
    }
  }
}

void cleanOldExecutions(Service& s) {
  tool::TimeTrack track("cleanOldExecutions", s.log);
  s.log.Info("Clean old Executions");
  const auto ids = store::DeleteOldExecutionEntities(s.store, std::nullopt);
  s.log.Info("Clean old Execution Logs");
  deleteExecutionLogs(s, ids);
  s.log.Info("Old executions deleted", {{"count", static_cast<std::int64_t>(ids.size())}});
}

void scheduleOldExecutionsCleaning(Service& s) {
  s.log.Debug("scheduleOldExecutionsCleaning");
  AddHousekeepingJob(s, "30 0 * * *", [&s] { cleanOldExecutions(s); }, "Unable to clean old executions");
}

}  // namespace quarvel::service
