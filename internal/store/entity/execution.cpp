/*
 * Copies execution rows into API records and puts the task id of a new run into a row. The two
 * larger records are filled by field name, so their member order does not matter here, while the
 * short record and each parameter are built by position. Nothing is validated or converted on the
 * way, and an optional that is empty in the row stays empty in the record.
 */
#include "internal/store/entity/execution.h"

namespace quarvel::entity {

std::vector<model::ExecutionParameter> FillExecutionParameters(const ExecutionParameterEntityList& list) {
  std::vector<model::ExecutionParameter> out;
  // An absent list has nothing to dereference, so it has to leave before size() is called; the API
  // record then holds an empty vector and can't tell absent from empty.
  if (!list) return out;
  out.reserve(list->size());
  // Stored order is kept. The braces fill the parameter by position, so these eight values must
  // follow the member order of model::ExecutionParameter.
  for (const auto& p : *list)
    out.push_back({p.ParameterName, p.Label, p.ParameterType, p.SelectorValue, p.CheckboxValue, p.IntegerValue, p.DateValue,
                   p.TextValue});
  return out;
}

model::Execution ExecutionEntity::Fill() const {
  model::Execution e;
  e.executionId = ExecutionId;
  e.creationTs = CreationTs;
  e.updateTs = UpdateTs;
  e.taskId = TaskId;
  e.userId = UserId;
  e.webhookId = WebhookId;
  // Inside the member function this name means the field, not the list type that shares it.
  e.executionParameters = FillExecutionParameters(ExecutionParameterEntityList);
  e.executionStatus = ExecutionStatus;
  e.startTs = StartTs;
  e.endTs = EndTs;
  e.endReport = EndReport;
  e.parentExecutionId = ParentExecutionId;
  e.retryCount = RetryCount;
  return e;
}

void ExecutionEntity::LoadNew(const model::InternalExecutionNew& request) { TaskId = request.taskId; }

model::ExecutionReport ExecutionReportEntity::Fill() const {
  model::ExecutionReport r;
  r.executionId = ExecutionId;
  r.creationTs = CreationTs;
  r.updateTs = UpdateTs;
  r.userId = UserId;
  r.webhookId = WebhookId;
  r.executionStatus = ExecutionStatus;
  r.startTs = StartTs;
  r.endTs = EndTs;
  r.endReport = EndReport;
  r.parentExecutionId = ParentExecutionId;
  r.retryCount = RetryCount;
  r.taskId = TaskId;
  r.projectId = ProjectId;
  r.projectName = ProjectName;
  r.projectRole = ProjectRole;
  r.taskName = TaskName;
  r.parentTaskId = ParentTaskId;
  r.parentTaskName = ParentTaskName;
  r.userName = UserName;
  r.userFullName = UserFullName;
  r.webhookName = WebhookName;
  return r;
}

model::ExecutionLight ExecutionLightEntity::Fill() const { return {ExecutionId, TaskId, EndTs}; }

}  // namespace quarvel::entity
