/*
 * Describes task rows in two shapes: a full one that can be read, edited and turned into a task,
 * and a lighter one for lists. In both, Columns is the single link between database column names
 * and fields, and Fill leads on to the API model. The full shape also takes changes through
 * LoadEdit, after which Columns exposes the new values for writing. TaskType steers that shape: it
 * decides which of the optional columns mean anything.
 */
#pragma once
// Row records of `task`: the row with the columns of all nine task kinds side by side, and the
// task list row with its project and calendar names, counters and workflow link values.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

// One record holds the columns of the different kinds, so a filled optional field does not prove
// that it belongs to the current kind; check TaskType first. A new column needs a field, a line in
// Columns and, if it is editable, handling in both Fill and LoadEdit.
struct TaskEntity {
  model::TaskId TaskId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::ProjectId ProjectId;
  std::string Name;
  std::string Description;
  model::MultipleExecutionPolicy MultipleExecutionPolicy;
  // LoadEdit recomputes this from whether the edit has parameters, so a value set by hand before
  // that call is overwritten.
  bool ParameterizableFg = false;
  bool ScheduledFg = false;
  std::optional<std::string> CronExpression;
  std::optional<model::CalendarId> CalendarId;
  std::optional<model::CalendarMode> CalendarMode;
  std::optional<std::int64_t> ExecutionRetentionPeriod;
  std::optional<std::int64_t> Timeout;
  std::optional<model::DurationUnit> TimeoutDurationUnit;
  std::optional<model::UserId> UserId;
  // Selects the section that Fill builds and the columns that LoadEdit writes. It must be set
  // before either Fill or one of the Use methods is called.
  model::TaskType TaskType;
  // Shared by the command, script, Ansible and concurrent workflow kinds. A change of kind can
  // leave the old number here, and Fill copies it just into sections that have a use for it.
  std::optional<std::int64_t> MaxWorkers;
  // This and the two retry columns are shared by the local command, command, script and Ansible
  // kinds. Fill turns absent values into zero values.
  std::optional<model::LogOutput> LogOutput;
  std::optional<std::int64_t> MaxRetries;
  std::optional<std::int64_t> RetryDelay;
  // Chooses between the shell line and the program with its arguments. LoadEdit clears the side
  // not chosen; absent reads as false.
  std::optional<bool> LocalCommandTaskUseShellFg;
  std::optional<std::string> LocalCommandTaskCommandLine;
  std::optional<std::string> LocalCommandTaskProgram;
  // Can be absent, which differs from an empty list: Fill assigns the arguments just when a list
  // is present.
  JsonStringList LocalCommandTaskArgList;
  std::optional<std::string> CommandTaskCommandLine;
  std::optional<std::string> BashScriptTaskContent;
  std::optional<std::string> PowershellScriptTaskContent;
  std::optional<std::string> AnsiblePlaybookTaskBaseFolder;
  // Tells which of the next two columns is current. Both can be filled after the source has
  // changed, so neither should be read without looking here.
  std::optional<model::PlaybookSource> AnsiblePlaybookTaskPlaybookSource;
  std::optional<std::string> AnsiblePlaybookTaskPlaybookContent;
  std::optional<std::string> AnsiblePlaybookTaskPlaybookFile;
  std::optional<bool> AnsiblePlaybookTaskCheckModeFg;
  std::optional<std::string> SqlScriptTaskContent;
  std::optional<model::HttpRequestMethod> HttpRequestTaskMethod;
  std::optional<std::string> HttpRequestTaskUrl;
  // Kept in one column by its own encoding type, and absent when the row has no headers value.
  JsonHeaders HttpRequestTaskHeaders;
  std::optional<std::string> HttpRequestTaskBody;
  std::optional<bool> HttpRequestTaskIgnoreSslCert;
  std::optional<model::LogHttpResponse> HttpRequestTaskLogHttpResponse;
  std::optional<bool> WorkflowTaskConcurrentChildTasksFg;
  std::optional<bool> WorkflowTaskContinueOnFailedChildTasksFg;
  // These three columns are outside LoadEdit and TaskEntity::Fill, so an edit keeps them and the
  // single-task model does not show them.
  std::optional<model::ExecutionId> LastEndedExecutionId;
  std::optional<model::ExecutionStatus> LastEndedExecutionStatus;
  std::optional<std::int64_t> LastEndedExecutionEndTs;

  // The visitor gets references to the fields, which is what lets the same list load a mutable
  // record or read a const one. Names and fields are tied by these lines alone: pairing a name
  // with the wrong field of the same type would compile and mix up data.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("project_id", e.ProjectId);
    v("name", e.Name);
    v("description", e.Description);
    v("multiple_execution_policy", e.MultipleExecutionPolicy);
    v("parameterizable_fg", e.ParameterizableFg);
    v("scheduled_fg", e.ScheduledFg);
    v("cron_expression", e.CronExpression);
    v("calendar_id", e.CalendarId);
    v("calendar_mode", e.CalendarMode);
    v("execution_retention_period", e.ExecutionRetentionPeriod);
    v("timeout", e.Timeout);
    v("timeout_duration_unit", e.TimeoutDurationUnit);
    v("user_id", e.UserId);
    v("task_type", e.TaskType);
    v("max_workers", e.MaxWorkers);
    v("log_output", e.LogOutput);
    v("max_retries", e.MaxRetries);
    v("retry_delay", e.RetryDelay);
    v("local_command_task_use_shell_fg", e.LocalCommandTaskUseShellFg);
    v("local_command_task_command_line", e.LocalCommandTaskCommandLine);
    v("local_command_task_program", e.LocalCommandTaskProgram);
    v("local_command_task_arg_list", e.LocalCommandTaskArgList);
    v("command_task_command_line", e.CommandTaskCommandLine);
    v("bash_script_task_content", e.BashScriptTaskContent);
    v("powershell_script_task_content", e.PowershellScriptTaskContent);
    v("ansible_playbook_task_base_folder", e.AnsiblePlaybookTaskBaseFolder);
    v("ansible_playbook_task_playbook_source", e.AnsiblePlaybookTaskPlaybookSource);
    v("ansible_playbook_task_playbook_content", e.AnsiblePlaybookTaskPlaybookContent);
    v("ansible_playbook_task_playbook_file", e.AnsiblePlaybookTaskPlaybookFile);
    v("ansible_playbook_task_check_mode_fg", e.AnsiblePlaybookTaskCheckModeFg);
    v("sql_script_task_content", e.SqlScriptTaskContent);
    v("http_request_task_method", e.HttpRequestTaskMethod);
    v("http_request_task_url", e.HttpRequestTaskUrl);
    v("http_request_task_headers", e.HttpRequestTaskHeaders);
    v("http_request_task_body", e.HttpRequestTaskBody);
    v("http_request_task_ignore_ssl_cert", e.HttpRequestTaskIgnoreSslCert);
    v("http_request_task_log_http_response", e.HttpRequestTaskLogHttpResponse);
    v("workflow_task_concurrent_child_tasks_fg", e.WorkflowTaskConcurrentChildTasksFg);
    v("workflow_task_continue_on_failed_child_tasks_fg", e.WorkflowTaskContinueOnFailedChildTasksFg);
    v("last_ended_execution_id", e.LastEndedExecutionId);
    v("last_ended_execution_status", e.LastEndedExecutionStatus);
    v("last_ended_execution_end_ts", e.LastEndedExecutionEndTs);
  }

  // The task with the one kind section of task_type. Parameters, notifiers, set filters, report
  // items and workflow children come from their own tables.
  model::Task Fill() const;
  // Writes the editable columns and those of the edit's task kind, whose section must be set;
  // the columns of other kinds keep the values the record holds.
  void LoadEdit(const model::TaskEdit& edit);

  // These answer from the task type, not from whether the task has any targets or queries stored.
  bool UseNodes() const;
  bool UseDatabases() const;
  bool UseQueries() const;
};

// A separate struct rather than an extension of TaskEntity, so that list queries need not fetch
// scripts, playbooks or request bodies. Fields common to both must be kept in step by hand.
struct TaskReportEntity {
  model::TaskId TaskId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::ProjectId ProjectId;
  std::string ProjectName;
  std::string Name;
  std::string Description;
  model::MultipleExecutionPolicy MultipleExecutionPolicy;
  bool ParameterizableFg = false;
  // The entity:: qualifier is needed because the member has the same name as its type; without it
  // the name would change meaning inside the class, which compilers may reject.
  entity::ExecutionParameterEntityList ExecutionParameterEntityList;
  bool ScheduledFg = false;
  std::optional<std::string> CronExpression;
  std::optional<model::CalendarId> CalendarId;
  std::optional<model::CalendarMode> CalendarMode;
  std::optional<std::string> CalendarName;
  std::optional<std::int64_t> Timeout;
  std::optional<model::DurationUnit> TimeoutDurationUnit;
  std::optional<std::int64_t> ExecutionRetentionPeriod;
  std::optional<model::UserId> UserId;
  model::TaskType TaskType;
  // Absent means that no statistics are reported, which is different from zero executions. The
  // failed and running counts below count as 0 when this one is set and they are absent.
  std::optional<std::int64_t> ExecutionCount;
  std::optional<std::int64_t> FailedExecutionCount;
  std::optional<std::int64_t> RunningExecutionCount;
  bool Disabled = false;
  std::optional<model::ExecutionId> LastEndedExecutionId;
  std::optional<model::ExecutionStatus> LastEndedExecutionStatus;
  std::optional<std::int64_t> LastEndedExecutionEndTs;

  // Has the same visitor contract as the full record, but with the joined names, counts and
  // disabled flag, and without the kind-specific columns.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("project_id", e.ProjectId);
    v("project_name", e.ProjectName);
    v("name", e.Name);
    v("description", e.Description);
    v("multiple_execution_policy", e.MultipleExecutionPolicy);
    v("parameterizable_fg", e.ParameterizableFg);
    v("execution_parameters", e.ExecutionParameterEntityList);
    v("scheduled_fg", e.ScheduledFg);
    v("cron_expression", e.CronExpression);
    v("calendar_id", e.CalendarId);
    v("calendar_mode", e.CalendarMode);
    v("calendar_name", e.CalendarName);
    v("timeout", e.Timeout);
    v("timeout_duration_unit", e.TimeoutDurationUnit);
    v("execution_retention_period", e.ExecutionRetentionPeriod);
    v("user_id", e.UserId);
    v("task_type", e.TaskType);
    v("execution_count", e.ExecutionCount);
    v("failed_execution_count", e.FailedExecutionCount);
    v("running_execution_count", e.RunningExecutionCount);
    v("disabled", e.Disabled);
    v("last_ended_execution_id", e.LastEndedExecutionId);
    v("last_ended_execution_status", e.LastEndedExecutionStatus);
    v("last_ended_execution_end_ts", e.LastEndedExecutionEndTs);
  }

  // nextExecutionTs is the task service's to compute.
  model::TaskReport Fill() const;
};

}  // namespace quarvel::entity
