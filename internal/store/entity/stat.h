/*
 * Holds one row of counts and lists its columns for code that moves rows to or from the database.
 * A visitor passed to Columns meets a column name together with the matching field, and Fill then
 * hands the same numbers to the API model. The struct has no other state, so Fill is meaningful
 * once the fields have been loaded.
 */
#pragma once
// The row of usage counts behind the support report.
#include <cstdint>

#include "apiV1/modelV1/global.h"

namespace quarvel::entity {

// A new count needs a field here, a line in Columns and a place in the list that Fill builds; the
// compiler does not tie the three together.
struct StatEntity {
  // The zero defaults make a record that was never loaded report zeros rather than indeterminate
  // values.
  std::int64_t AuthProviderCount = 0;
  std::int64_t ScimAuthProviderCount = 0;
  std::int64_t UserCount = 0;
  std::int64_t TeamCount = 0;
  std::int64_t CredentialCount = 0;
  std::int64_t CalendarCount = 0;
  std::int64_t ProjectCount = 0;
  std::int64_t TaskCount = 0;
  std::int64_t LocalCommandTaskCount = 0;
  std::int64_t CommandTaskCount = 0;
  std::int64_t BashScriptTaskCount = 0;
  std::int64_t PowershellScriptTaskCount = 0;
  std::int64_t AnsiblePlaybookTaskCount = 0;
  std::int64_t SqlScriptTaskCount = 0;
  std::int64_t SqlReportTaskCount = 0;
  std::int64_t HttpRequestTaskCount = 0;
  std::int64_t WorkflowTaskCount = 0;
  std::int64_t ParameterizableTaskCount = 0;
  std::int64_t ScheduledTaskCount = 0;
  std::int64_t WebhookCount = 0;
  std::int64_t NotifierCount = 0;
  std::int64_t NodeCount = 0;
  std::int64_t DatabaseCount = 0;
  std::int64_t ExecutionCount1d = 0;
  std::int64_t ExecutionCount7d = 0;

  // Self is deduced as const or non-const, so this one list serves visitors that read the fields
  // and visitors that assign them. Nothing is returned; the visitor does the work.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("auth_provider_count", e.AuthProviderCount);
    v("scim_auth_provider_count", e.ScimAuthProviderCount);
    v("user_count", e.UserCount);
    v("team_count", e.TeamCount);
    v("credential_count", e.CredentialCount);
    v("calendar_count", e.CalendarCount);
    v("project_count", e.ProjectCount);
    v("task_count", e.TaskCount);
    v("local_command_task_count", e.LocalCommandTaskCount);
    v("command_task_count", e.CommandTaskCount);
    v("bash_script_task_count", e.BashScriptTaskCount);
    v("powershell_script_task_count", e.PowershellScriptTaskCount);
    v("ansible_playbook_task_count", e.AnsiblePlaybookTaskCount);
    v("sql_script_task_count", e.SqlScriptTaskCount);
    v("sql_report_task_count", e.SqlReportTaskCount);
    v("http_request_task_count", e.HttpRequestTaskCount);
    v("workflow_task_count", e.WorkflowTaskCount);
    v("parameterizable_task_count", e.ParameterizableTaskCount);
    v("scheduled_task_count", e.ScheduledTaskCount);
    v("webhook_count", e.WebhookCount);
    v("notifier_count", e.NotifierCount);
    v("node_count", e.NodeCount);
    v("database_count", e.DatabaseCount);
    v("execution_count_1d", e.ExecutionCount1d);
    v("execution_count_7d", e.ExecutionCount7d);
  }

  model::SupportStat Fill() const;
};

}  // namespace quarvel::entity
