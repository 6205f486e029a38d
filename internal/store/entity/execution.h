/*
 * Describes three row shapes of an execution and how each becomes an API record. In each of them,
 * Columns hands a visitor pairs of column name and field reference, and Fill copies the fields
 * into the matching model type. The visitor decides what happens to a field, so a column has to be
 * listed in Columns to take part at all, and a field added to a row needs both a Columns entry
 * and, if clients should see it, a line in Fill.
 */
#pragma once
// Row records of `execution`: the whole row, the execution list row and the short form used by
// deletions.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/ids.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

// The stored parameter values as API records, element by element; an absent list gives none.
std::vector<model::ExecutionParameter> FillExecutionParameters(const ExecutionParameterEntityList& list);

// The full row, and the one shape here that can also be loaded from a request. Fields held in
// std::optional can be empty, which keeps a missing value distinct from zero: an execution with no
// EndTs differs from one whose EndTs is 0.
struct ExecutionEntity {
  model::ExecutionId ExecutionId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::TaskId TaskId;
  // Carried by the row only; LoadNew leaves it unset, so code that stores a new execution has to
  // supply it separately.
  model::ProjectId TechProjectId;
  std::optional<model::UserId> UserId;
  std::optional<model::WebhookId> WebhookId;
  // The entity:: prefix is needed because the member takes the name of its own type and hides it
  // in the class from here on.
  entity::ExecutionParameterEntityList ExecutionParameterEntityList;
  model::ExecutionStatus ExecutionStatus;
  std::optional<std::int64_t> StartTs;
  std::optional<std::int64_t> EndTs;
  std::optional<std::string> EndReport;
  std::optional<model::ExecutionId> ParentExecutionId;
  std::optional<std::int64_t> RetryCount;

  // Self is deduced, so one list serves both a const record, whose fields reach the visitor as
  // const references, and a mutable one, whose fields the visitor may assign. The calls run in the
  // order written, which a visitor that works by position would depend on.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("execution_id", e.ExecutionId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("task_id", e.TaskId);
    v("tech_project_id", e.TechProjectId);
    v("user_id", e.UserId);
    v("webhook_id", e.WebhookId);
    v("execution_parameters", e.ExecutionParameterEntityList);
    v("execution_status", e.ExecutionStatus);
    v("start_ts", e.StartTs);
    v("end_ts", e.EndTs);
    v("end_report", e.EndReport);
    v("parent_execution_id", e.ParentExecutionId);
    v("retry_count", e.RetryCount);
  }

  // Every column but tech_project_id.
  model::Execution Fill() const;
  // Only the task id: the service that starts a run sets everything else.
  void LoadNew(const model::InternalExecutionNew& request);
};

// The list row: the execution's own values without its parameters, plus the project, task, parent
// task, user and webhook details a reader would otherwise have to look up. The parent task, user
// and webhook names are optional, just as their ids are, while the project and task names are
// plain strings and have no way to express a missing value.
struct ExecutionReportEntity {
  model::ExecutionId ExecutionId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::TaskId TaskId;
  std::optional<model::UserId> UserId;
  std::optional<model::WebhookId> WebhookId;
  model::ExecutionStatus ExecutionStatus;
  std::optional<std::int64_t> StartTs;
  std::optional<std::int64_t> EndTs;
  std::optional<std::string> EndReport;
  std::optional<model::ExecutionId> ParentExecutionId;
  std::optional<std::int64_t> RetryCount;
  model::ProjectId ProjectId;
  std::string ProjectName;
  std::optional<model::ProjectRole> ProjectRole;
  std::string TaskName;
  std::optional<model::TaskId> ParentTaskId;
  std::optional<std::string> ParentTaskName;
  std::optional<std::string> UserName;
  std::optional<std::string> UserFullName;
  std::optional<std::string> WebhookName;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("execution_id", e.ExecutionId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("task_id", e.TaskId);
    v("user_id", e.UserId);
    v("webhook_id", e.WebhookId);
    v("execution_status", e.ExecutionStatus);
    v("start_ts", e.StartTs);
    v("end_ts", e.EndTs);
    v("end_report", e.EndReport);
    v("parent_execution_id", e.ParentExecutionId);
    v("retry_count", e.RetryCount);
    v("project_id", e.ProjectId);
    v("project_name", e.ProjectName);
    v("project_role", e.ProjectRole);
    v("task_name", e.TaskName);
    v("parent_task_id", e.ParentTaskId);
    v("parent_task_name", e.ParentTaskName);
    v("user_name", e.UserName);
    v("user_full_name", e.UserFullName);
    v("webhook_name", e.WebhookName);
  }

  model::ExecutionReport Fill() const;
};

// Carries just enough to identify an execution, its task and whether it has an end time; an empty
// EndTs passes through Fill as empty.
struct ExecutionLightEntity {
  model::ExecutionId ExecutionId;
  model::TaskId TaskId;
  std::optional<std::int64_t> EndTs;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("execution_id", e.ExecutionId);
    v("task_id", e.TaskId);
    v("end_ts", e.EndTs);
  }

  model::ExecutionLight Fill() const;
};

}  // namespace quarvel::entity
