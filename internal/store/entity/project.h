/*
 * Describes project rows at several widths, from the full row to a list line to the constants
 * alone, and the rows of the set-filter tables. Each record has a static Columns that names its
 * columns to a visitor; the wider ones run the shared head's list first and then their own. Fill
 * turns a loaded row into an API record, and LoadNew or LoadEdit puts a request into a row before
 * it is written. Tokens are held in encrypted form and set-filter names in separate rows, so
 * neither comes out of Fill.
 */
#pragma once
// Row records of `project` and of its four set-filter tables, and the project's constants.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/projects.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/store/entity/secret_functions.h"
#include "internal/tool/log.h"

namespace quarvel::entity {

// The columns that every project row shares with the Project record.
struct ProjectHeadEntity {
  model::ProjectId ProjectId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::string Name;
  std::string Description;
  // Null is a distinct state for the timeout, its unit and the retention period; FillHead hands it
  // on unchanged rather than as 0.
  std::optional<std::int64_t> Timeout;
  std::optional<model::DurationUnit> TimeoutDurationUnit;
  std::optional<std::int64_t> ExecutionRetentionPeriod;
  bool DisableTaskSchedulingFg = false;
  std::optional<model::UserId> UserId;

  // Self may be a derived record, since the derived lists pass their own object in; the members
  // below resolve through inheritance. Self also carries constness, so one list suits visitors
  // that read and visitors that assign.
  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("name", e.Name);
    v("description", e.Description);
    v("timeout", e.Timeout);
    v("timeout_duration_unit", e.TimeoutDurationUnit);
    v("execution_retention_period", e.ExecutionRetentionPeriod);
    v("disable_task_scheduling_fg", e.DisableTaskSchedulingFg);
    v("user_id", e.UserId);
  }

 protected:
  // Yields just part of a record, so it is open to derived rows alone; their Fill methods call it
  // first and then add their own fields.
  void FillHead(model::Project& p) const;
};

struct ProjectEntity : ProjectHeadEntity {
  bool NodeSetFilterFg = false;
  bool DatabaseSetFilterFg = false;
  bool GithubIntegrationEnabledFg = false;
  // The token columns are written by LoadEdit and not read by Fill, so a project record shows
  // whether an integration is enabled but not its token.
  std::optional<EncryptedSecret> EncryptedGithubIntegrationApiToken;
  bool GitlabIntegrationEnabledFg = false;
  std::optional<std::string> GitlabIntegrationInstanceUrl;
  std::optional<EncryptedSecret> EncryptedGitlabIntegrationApiToken;
  bool JiraIntegrationEnabledFg = false;
  std::optional<std::string> JiraIntegrationDomain;
  std::optional<std::string> JiraIntegrationEmail;
  std::optional<EncryptedSecret> EncryptedJiraIntegrationApiToken;
  bool LinearIntegrationEnabledFg = false;
  std::optional<EncryptedSecret> EncryptedLinearIntegrationApiToken;
  bool NtfyIntegrationEnabledFg = false;
  std::optional<std::string> NtfyIntegrationServiceUrl;
  std::optional<EncryptedSecret> EncryptedNtfyIntegrationAccessToken;
  bool TelegramIntegrationEnabledFg = false;
  std::optional<EncryptedSecret> EncryptedTelegramIntegrationApiToken;
  bool YoutrackIntegrationEnabledFg = false;
  std::optional<std::string> YoutrackIntegrationServiceUrl;
  std::optional<EncryptedSecret> EncryptedYoutrackIntegrationApiToken;
  // Neither Fill nor LoadEdit touches the constants or their time; ProjectContextEntity maps the
  // same two columns on their own. A full row carries whatever was loaded into it.
  JsonHeaders ContextConstants;
  std::int64_t ContextUpdateTs = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    // Passing v on by name keeps the same visitor object, so one with state, such as a running
    // column index, sees the head's columns first and continues with those below.
    ProjectHeadEntity::Columns(e, v);
    v("node_set_filter_fg", e.NodeSetFilterFg);
    v("database_set_filter_fg", e.DatabaseSetFilterFg);
    v("github_integration_enabled_fg", e.GithubIntegrationEnabledFg);
    v("encrypted_github_integration_api_token", e.EncryptedGithubIntegrationApiToken);
    v("gitlab_integration_enabled_fg", e.GitlabIntegrationEnabledFg);
    v("gitlab_integration_instance_url", e.GitlabIntegrationInstanceUrl);
    v("encrypted_gitlab_integration_api_token", e.EncryptedGitlabIntegrationApiToken);
    v("jira_integration_enabled_fg", e.JiraIntegrationEnabledFg);
    v("jira_integration_domain", e.JiraIntegrationDomain);
    v("jira_integration_email", e.JiraIntegrationEmail);
    v("encrypted_jira_integration_api_token", e.EncryptedJiraIntegrationApiToken);
    v("linear_integration_enabled_fg", e.LinearIntegrationEnabledFg);
    v("encrypted_linear_integration_api_token", e.EncryptedLinearIntegrationApiToken);
    v("ntfy_integration_enabled_fg", e.NtfyIntegrationEnabledFg);
    v("ntfy_integration_service_url", e.NtfyIntegrationServiceUrl);
    v("encrypted_ntfy_integration_access_token", e.EncryptedNtfyIntegrationAccessToken);
    v("telegram_integration_enabled_fg", e.TelegramIntegrationEnabledFg);
    v("encrypted_telegram_integration_api_token", e.EncryptedTelegramIntegrationApiToken);
    v("youtrack_integration_enabled_fg", e.YoutrackIntegrationEnabledFg);
    v("youtrack_integration_service_url", e.YoutrackIntegrationServiceUrl);
    v("encrypted_youtrack_integration_api_token", e.EncryptedYoutrackIntegrationApiToken);
    v("context_constants", e.ContextConstants);
    v("context_update_ts", e.ContextUpdateTs);
  }

  // No token and no constant; the set filters are empty when present (the caller fills their lists).
  model::Project Fill() const;
  // LoadEdit, then the id. The caller sets the times, the creator and context_update_ts.
  void LoadNew(const model::ProjectNew* record, const tool::Logger& log, const EncryptFunc& encrypt);
  // The editable settings. A disabled integration clears its settings and token; an enabled one
  // stores the encryption of a new non-empty token and keeps the row's token otherwise. A failed
  // encryption is logged and thrown, leaving the row partly loaded. A null record changes nothing.
  void LoadEdit(const model::ProjectEdit* record, const tool::Logger& log, const EncryptFunc& encrypt);
};

// A project line with integration flags but no settings, tokens or filters, so reading it needs no
// secret column.
struct ProjectLightReportEntity : ProjectHeadEntity {
  bool GithubIntegrationEnabledFg = false;
  bool GitlabIntegrationEnabledFg = false;
  bool JiraIntegrationEnabledFg = false;
  bool LinearIntegrationEnabledFg = false;
  bool NtfyIntegrationEnabledFg = false;
  bool TelegramIntegrationEnabledFg = false;
  bool YoutrackIntegrationEnabledFg = false;
  // Null when the row comes without a role; Fill hands it on as it is.
  std::optional<model::ProjectRole> ProjectRole;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    ProjectHeadEntity::Columns(e, v);
    v("github_integration_enabled_fg", e.GithubIntegrationEnabledFg);
    v("gitlab_integration_enabled_fg", e.GitlabIntegrationEnabledFg);
    v("jira_integration_enabled_fg", e.JiraIntegrationEnabledFg);
    v("linear_integration_enabled_fg", e.LinearIntegrationEnabledFg);
    v("ntfy_integration_enabled_fg", e.NtfyIntegrationEnabledFg);
    v("telegram_integration_enabled_fg", e.TelegramIntegrationEnabledFg);
    v("youtrack_integration_enabled_fg", e.YoutrackIntegrationEnabledFg);
    v("project_role", e.ProjectRole);
  }

  model::ProjectLightReport Fill() const;
};

struct ProjectReportEntity : ProjectHeadEntity {
  std::optional<model::ProjectRole> ProjectRole;
  std::int64_t TaskCount = 0;
  // This one decides for all three counters: when it is null, Fill ignores the other two.
  std::optional<std::int64_t> ExecutionCount;
  std::optional<std::int64_t> FailedExecutionCount;
  std::optional<std::int64_t> RunningExecutionCount;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    ProjectHeadEntity::Columns(e, v);
    v("project_role", e.ProjectRole);
    v("task_count", e.TaskCount);
    v("execution_count", e.ExecutionCount);
    v("failed_execution_count", e.FailedExecutionCount);
    v("running_execution_count", e.RunningExecutionCount);
  }

  // The execution counters only when they were counted; no integration and no set filter.
  model::ProjectReport Fill() const;
};

// A narrow view of a project row, for reading and changing the constants without the rest of the
// project.
struct ProjectContextEntity {
  model::ProjectId ProjectId;
  // Bound to context_update_ts, not to update_ts: it is the time of the constants, separate from
  // the UpdateTs of ProjectHeadEntity.
  std::int64_t UpdateTs = 0;
  JsonHeaders Constants;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    v("context_update_ts", e.UpdateTs);
    v("context_constants", e.Constants);
  }

  model::ProjectContext Fill() const;
  // The constants; the caller sets the time. A null record changes nothing.
  void LoadEdit(const model::ProjectContextEdit* record);
};

// Relation types of set-filter rows.
inline constexpr std::string_view kFilterInclude = "I";
inline constexpr std::string_view kFilterExclude = "E";

// One row of a project's set-filter table: a name (node, database or tag) that includes ("I")
// or excludes ("E").
template <const char* Table, const char* NameColumn>
struct ProjectFilterNameEntity {
  // The table and column names travel with the type, so generic code can address the four tables
  // through one template.
  static constexpr const char* kTable = Table;
  static constexpr const char* kNameColumn = NameColumn;
  model::ProjectId ProjectId;
  std::string Name;
  // A new row includes unless told otherwise. The braces are needed because std::string converts
  // from a string_view only explicitly.
  std::string RelationType{kFilterInclude};

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("project_id", e.ProjectId);
    // The one column whose name differs between instances, such as node_name or tag_name; the
    // member is Name in each case.
    v(NameColumn, e.Name);
    v("relation_type", e.RelationType);
  }
};

// These are named arrays because a string literal cannot be a template argument. As inline
// variables they have one address across the program, so an alias below means the same type in
// every source file that includes this header.
inline constexpr char kProjectNodeFilterNodeNameTable[] = "project_node_filter_node_name";
inline constexpr char kProjectNodeFilterTagNameTable[] = "project_node_filter_tag_name";
inline constexpr char kProjectDatabaseFilterDatabaseNameTable[] = "project_database_filter_database_name";
inline constexpr char kProjectDatabaseFilterTagNameTable[] = "project_database_filter_tag_name";
inline constexpr char kNodeNameColumn[] = "node_name";
// Shared by the node and the database tag filters; their table arguments still make them distinct
// types.
inline constexpr char kTagNameColumn[] = "tag_name";
inline constexpr char kDatabaseNameColumn[] = "database_name";

using ProjectNodeFilterNodeNameEntity = ProjectFilterNameEntity<kProjectNodeFilterNodeNameTable, kNodeNameColumn>;
using ProjectNodeFilterTagNameEntity = ProjectFilterNameEntity<kProjectNodeFilterTagNameTable, kTagNameColumn>;
using ProjectDatabaseFilterDatabaseNameEntity =
    ProjectFilterNameEntity<kProjectDatabaseFilterDatabaseNameTable, kDatabaseNameColumn>;
using ProjectDatabaseFilterTagNameEntity = ProjectFilterNameEntity<kProjectDatabaseFilterTagNameTable, kTagNameColumn>;

}  // namespace quarvel::entity
