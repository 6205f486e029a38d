/*
 * Checks the embedded migration scripts by running them on throwaway SQLite and PostgreSQL
 * databases and comparing the outcome with a schema written out by hand. ExpectedTables is the
 * neutral description; ExpectedSchema turns it into the shape that ReadSchema builds from the
 * database catalogues, and Render makes both into sorted text for the comparison. Scripts are
 * split and applied by helpers of this test, not by the store, so no migration table appears in
 * the results. Each database test first applies scripts and must then check for a fatal failure,
 * because one inside a helper only ends that helper. The PostgreSQL half is skipped unless its
 * server settings are in the environment.
 */
#include "internal/store/migrations/migrations.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/tool/tool.h"

namespace quarvel::store::migrations {
namespace {

// ---------------------------------------------------------------------------
// The expected schema, table by table.

// Whole numbers: Int is 32 bits on PostgreSQL, Int64 is integer on SQLite (64 bits there)
// and bigint on PostgreSQL, Bigint is declared bigint on both.
enum class Type { Text, Int, Int64, Bigint, Bool, Blob };
using enum Type;

// One column in terms that do not depend on the backend. The tables below fill it by position, so
// a new field belongs at the end with a default, or the existing initialisers change their
// meaning.
struct Column {
  std::string name;
  Type type;
  bool notNull;
  std::string dflt = "";  // as written in the DDL; empty: no default
};
// These two fill the notNull position of a Column, which keeps the long tables below readable as
// rows.
constexpr bool NN = true;
constexpr bool N = false;

// A key over a single column. Both schema readers produce this same shape, with the rules spelled
// as SQLite reports them, so expected and actual keys can be compared as text.
struct ForeignKey {
  std::string column;
  std::string table;
  std::string to;
  std::string onUpdate;
  std::string onDelete;
};
const std::string Cascade = "CASCADE";
const std::string SetNull = "SET NULL";
const std::string NoAction = "NO ACTION";

// The columns stand in index order, and that order is part of the comparison. Indexes that back a
// primary key are not listed, since both readers leave them out.
struct Index {
  std::string name;
  std::vector<std::string> columns;
  bool unique;
  bool partial = false;
};
constexpr bool Unique = true;
constexpr bool Plain = false;
// An indexed expression (such as LOWER(name)), as both backends' catalogues name it.
const std::string kExpression = "(expression)";

// The order of the columns, foreign keys and indexes in their lists is free, because Render sorts
// its lines. The order inside primaryKey matters, as it is printed as one line.
struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;
  std::vector<ForeignKey> foreignKeys;
  std::vector<Index> indexes;
};

// For a row that cannot outlive its parent: deleting the parent deletes it. The column must have
// the same name in both tables, so Owner("user_id", "user") means user_id references user
// (user_id). Where the names differ, as for child_task_id, the key is spelled out in full.
ForeignKey Owner(const std::string& column, const std::string& table) {
  return {column, table, column, Cascade, Cascade};
}
// For an optional reference: deleting the target clears the column and keeps the row. The column
// therefore has to be nullable, and the tables below declare it with N wherever this is used.
ForeignKey Pointer(const std::string& column, const std::string& table) {
  return {column, table, column, Cascade, SetNull};
}

// The set-filter tables of projects and tasks.
Table FilterTable(const std::string& name, const std::string& owner, const std::string& entry) {
  // The owner gives both the referenced table and the key column. For example, owner task and
  // entry tag_name give a table with the primary key (task_id, tag_name), whose task_id is removed
  // along with the task.
  const std::string key = owner + "_id";
  return {name,
          {{key, Text, NN}, {entry, Text, NN}, {"relation_type", Text, NN, "'I'"}},
          {key, entry},
          {Owner(key, owner)},
          {}};
}

// The single column is also the primary key, so a scratch table holds each name once. It refers to
// no other table, which means a name in it need not exist anywhere else.
Table ScratchTable(const std::string& name, const std::string& column) {
  return {name, {{column, Text, NN}}, {column}, {}, {}};
}

// The schema after the last script, for both backends at once. A script that changes a column,
// key, default or index needs the same change here, and a new or dropped table also changes the
// count in FinalSchemaIsTheTables. Defaults are compared as text, so they must be written as in
// the DDL, quotes included. Checks and triggers have no place in this description; a test has to
// try them with real rows.
std::vector<Table> ExpectedTables() {
  return {
      {"auth_provider",
       {{"auth_provider_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"name", Text, NN},
        {"enabled_fg", Bool, NN},
        {"auth_provider_type", Text, NN},
        {"oidc_auth_provider_client_id", Text, N},
        {"encrypted_oidc_auth_provider_client_secret", Text, N},
        {"oidc_auth_provider_discovery_endpoint", Text, N},
        {"oidc_auth_provider_authorization_endpoint", Text, N},
        {"oidc_auth_provider_token_endpoint", Text, N},
        {"oidc_auth_provider_userinfo_endpoint", Text, N},
        {"scim_enabled_fg", Bool, NN, "false"},
        {"scim_token_hash", Text, N},
        {"oidc_auth_provider_external_id_matching_claim", Text, N}},
       {"auth_provider_id"},
       {},
       {}},
      {"user",
       {{"user_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"enabled_fg", Bool, NN},
        {"full_name", Text, NN},
        {"admin_fg", Bool, NN},
        {"demo_fg", Bool, NN, "false"},
        {"internal_user_name", Text, N},
        {"internal_user_hashed_password", Text, N},
        {"auth_provider_id", Text, N},
        {"oidc_user_external_user_id", Text, N},
        {"oidc_user_picture_url", Text, N},
        {"last_login_ts", Int64, N},
        {"scim_user_name", Text, N}},
       {"user_id"},
       {Owner("auth_provider_id", "auth_provider")},
       {{"user_internal_user_name_uindex", {"internal_user_name"}, Unique, true},
        {"user_auth_provider_id_oidc_user_external_user_id_uindex",
         {"auth_provider_id", "oidc_user_external_user_id"},
         Unique},
        {"user_full_name_idx", {"full_name", "user_id"}, Plain},
        {"user_auth_provider_id_lower_scim_user_name_idx", {"auth_provider_id", kExpression}, Plain}}},
      {"token",
       {{"token_id", Text, NN}, {"user_id", Text, NN}, {"creation_ts", Int64, NN}},
       {"token_id"},
       {Owner("user_id", "user")},
       {}},
      {"personal_access_token",
       {{"personal_access_token_id", Text, NN},
        {"user_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"name", Text, NN},
        {"personal_access_token_hash", Text, NN},
        {"expiration_ts", Int64, N}},
       {"personal_access_token_id"},
       {{"user_id", "user", "user_id", NoAction, Cascade}},
       {{"personal_access_token_hash_uindex", {"personal_access_token_hash"}, Unique},
        {"personal_access_token_creation_ts_idx", {"creation_ts", "personal_access_token_id"}, Plain},
        {"personal_access_token_user_id_creation_ts_idx", {"user_id", "creation_ts"}, Plain}}},
      {"team",
       {{"team_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"name", Text, NN},
        {"description", Text, NN},
        {"external_team_id", Text, N},
        {"auth_provider_id", Text, NN, "'internal'"}},
       {"team_id"},
       {Owner("auth_provider_id", "auth_provider")},
       {{"team_auth_provider_id_name_idx", {"auth_provider_id", "name"}, Unique},
        {"team_auth_provider_id_lower_name_idx", {"auth_provider_id", kExpression}, Plain},
        {"team_auth_provider_id_external_team_id_idx", {"auth_provider_id", "external_team_id"}, Plain}}},
      {"team_user",
       {{"team_id", Text, NN}, {"user_id", Text, NN}, {"creation_ts", Int64, NN}, {"update_ts", Int64, NN}},
       {"team_id", "user_id"},
       {Owner("team_id", "team"), Owner("user_id", "user")},
       {{"team_user_user_id_idx", {"user_id"}, Plain}}},
      {"project",
       {{"project_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"name", Text, NN},
        {"description", Text, NN},
        {"user_id", Text, N},
        {"context_constants", Text, N},
        {"context_update_ts", Int64, NN, "0"},
        {"execution_retention_period", Int, N},
        {"disable_task_scheduling_fg", Bool, N, "false"},
        {"timeout", Int, N},
        {"timeout_duration_unit", Text, N},
        {"github_integration_enabled_fg", Bool, NN, "false"},
        {"encrypted_github_integration_api_token", Text, N},
        {"jira_integration_enabled_fg", Bool, NN, "false"},
        {"jira_integration_domain", Text, N},
        {"jira_integration_email", Text, N},
        {"encrypted_jira_integration_api_token", Text, N},
        {"linear_integration_enabled_fg", Bool, NN, "false"},
        {"encrypted_linear_integration_api_token", Text, N},
        {"telegram_integration_enabled_fg", Bool, NN, "false"},
        {"encrypted_telegram_integration_api_token", Text, N},
        {"youtrack_integration_enabled_fg", Bool, NN, "false"},
        {"youtrack_integration_service_url", Text, N},
        {"encrypted_youtrack_integration_api_token", Text, N},
        {"node_set_filter_fg", Bool, NN, "false"},
        {"database_set_filter_fg", Bool, NN, "false"},
        {"gitlab_integration_enabled_fg", Bool, NN, "false"},
        {"gitlab_integration_instance_url", Text, N},
        {"encrypted_gitlab_integration_api_token", Text, N},
        {"ntfy_integration_enabled_fg", Bool, NN, "false"},
        {"ntfy_integration_service_url", Text, N},
        {"encrypted_ntfy_integration_access_token", Text, N}},
       {"project_id"},
       {Pointer("user_id", "user")},
       {{"project_name_uindex", {"name"}, Unique}}},
      FilterTable("project_node_filter_node_name", "project", "node_name"),
      FilterTable("project_node_filter_tag_name", "project", "tag_name"),
      FilterTable("project_database_filter_database_name", "project", "database_name"),
      FilterTable("project_database_filter_tag_name", "project", "tag_name"),
      {"project_user",
       {{"project_id", Text, NN},
        {"user_id", Text, NN},
        {"project_role", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN}},
       {"project_id", "user_id"},
       {Owner("project_id", "project"), Owner("user_id", "user")},
       {}},
      {"project_team",
       {{"project_id", Text, NN},
        {"team_id", Text, NN},
        {"project_role", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN}},
       {"project_id", "team_id"},
       {Owner("project_id", "project"), Owner("team_id", "team")},
       {}},
      {"project_effective_user",
       {{"project_id", Text, NN}, {"user_id", Text, NN}, {"project_role", Text, NN}},
       {"project_id", "user_id"},
       {Owner("project_id", "project"), Owner("user_id", "user")},
       {}},
      {"credential",
       {{"credential_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"credential_type", Text, NN},
        {"name", Text, NN},
        {"encrypted_password", Text, N},
        {"encrypted_private_key", Text, N},
        {"encrypted_passphrase", Text, N}},
       {"credential_id"},
       {},
       {}},
      {"node_source",
       {{"node_source_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"node_source_type", Text, NN},
        {"name", Text, NN},
        {"credential_id", Text, N},
        {"file_path", Text, N},
        {"url_path", Text, N},
        {"scheduled_sync_fg", Bool, N},
        {"cron_expression", Text, N},
        {"last_sync_ts", Int64, N},
        {"last_sync_status", Text, N}},
       {"node_source_id"},
       {Pointer("credential_id", "credential")},
       {}},
      {"node",
       {{"node_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"name", Text, NN},
        {"os_family", Text, NN},
        {"credential_id", Text, N},
        {"node_source_id", Text, NN},
        {"username", Text, N},
        {"hostname", Text, N},
        {"port", Int, N},
        {"connection_protocol_type", Text, NN, "'SSH'"},
        {"winrm_auth_type", Text, N},
        {"winrm_ignore_ssl_cert", Bool, N},
        {"host_key_fingerprint", Text, N}},  // deliberate: the pinned host key
       {"node_id"},
       {Pointer("credential_id", "credential"), Owner("node_source_id", "node_source")},
       {{"node_name_idx", {"name"}, Unique}, {"node_node_source_id_idx", {"node_source_id"}, Plain}}},
      {"node_tag",
       {{"node_id", Text, NN}, {"tag_name", Text, NN}, {"creation_ts", Int64, NN}},
       {"node_id", "tag_name"},
       {Owner("node_id", "node")},
       {{"node_tag_node_id_idx", {"node_id"}, Plain}}},
      {"database",
       {{"database_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"database_type", Text, NN},
        {"name", Text, NN},
        {"ssh_tunnel_fg", Bool, NN},
        {"ssh_tunnel_node_name", Text, N},
        {"database_host", Text, N},
        {"database_port", Int, N},
        {"database_user", Text, N},
        {"encrypted_database_password", Text, N},
        {"database_dbname", Text, N},
        {"database_service_name", Text, N}},
       {"database_id"},
       {},
       {{"database_name_uindex", {"name"}, Unique}}},
      {"database_tag",
       {{"database_id", Text, NN}, {"tag_name", Text, NN}, {"creation_ts", Int64, NN}},
       {"database_id", "tag_name"},
       {Owner("database_id", "database")},
       {{"database_tag_database_id_idx", {"database_id"}, Plain}}},
      {"calendar",
       {{"calendar_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"project_id", Text, N},
        {"calendar_type", Text, NN},
        {"name", Text, NN},
        {"description", Text, NN, "''"},
        {"period_count", Int64, NN, "0"},
        {"from_ts", Int64, N},
        {"to_ts", Int64, N},
        {"encrypted_url_path", Text, N},
        {"scheduled_sync_fg", Bool, N},
        {"cron_expression", Text, N},
        {"last_sync_ts", Int64, N},
        {"last_sync_status", Text, N}},
       {"calendar_id"},
       {Owner("project_id", "project")},
       {}},
      {"calendar_period",
       {{"calendar_id", Text, NN}, {"begin_ts", Int64, NN}, {"end_ts", Int64, NN}},
       {"calendar_id", "begin_ts"},
       {Owner("calendar_id", "calendar")},
       {}},
      {"task",
       {{"task_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"project_id", Text, NN},
        {"name", Text, NN},
        {"description", Text, NN},
        {"scheduled_fg", Bool, NN},
        {"cron_expression", Text, N},
        {"task_type", Text, NN},
        {"bash_script_task_content", Text, N},
        {"command_task_command_line", Text, N},
        {"workflow_task_concurrent_child_tasks_fg", Bool, N},
        {"workflow_task_continue_on_failed_child_tasks_fg", Bool, N},
        {"http_request_task_method", Text, N},
        {"http_request_task_url", Text, N},
        {"http_request_task_headers", Text, N},
        {"http_request_task_body", Text, N},
        {"timeout", Int, N},
        {"http_request_task_ignore_ssl_cert", Bool, N},
        {"user_id", Text, N},
        {"powershell_script_task_content", Text, N},
        {"multiple_execution_policy", Text, NN, "''"},
        {"sql_script_task_content", Text, N},
        {"max_workers", Int, N},
        {"parameterizable_fg", Bool, NN, "false"},
        {"http_request_task_log_http_response", Text, N},
        {"execution_retention_period", Int, N},
        {"log_output", Text, N},
        {"timeout_duration_unit", Text, N},
        {"local_command_task_use_shell_fg", Bool, N},
        {"local_command_task_command_line", Text, N},
        {"local_command_task_program", Text, N},
        {"local_command_task_arg_list", Text, N},
        {"last_ended_execution_id", Text, N},
        {"last_ended_execution_status", Text, N},
        {"last_ended_execution_end_ts", Int64, N},
        {"ansible_playbook_task_base_folder", Text, N},
        {"ansible_playbook_task_playbook_source", Text, N},
        {"ansible_playbook_task_playbook_content", Text, N},
        {"ansible_playbook_task_playbook_file", Text, N},
        {"ansible_playbook_task_check_mode_fg", Bool, N},
        {"max_retries", Int, N},
        {"retry_delay", Int, N},
        {"calendar_id", Text, N},
        {"calendar_mode", Text, N},
        {"pending_execution_count", Int64, NN, "0"},
        {"running_execution_count", Int64, NN, "0"},
        {"done_execution_count", Int64, NN, "0"},
        {"failed_execution_count", Int64, NN, "0"},
        {"aborting_execution_count", Int64, NN, "0"},
        {"aborted_execution_count", Int64, NN, "0"}},
       {"task_id"},
       {Owner("project_id", "project"), Pointer("user_id", "user"), Pointer("calendar_id", "calendar")},
       {{"task_project_id_idx", {"project_id"}, Plain}, {"task_project_id_name_idx", {"project_id", "name"}, Plain}}},
      {"task_parameter",
       {{"task_id", Text, NN},
        {"parameter_name", Text, NN},
        {"order_id", Int, NN},
        {"label", Text, NN},
        {"parameter_type", Text, NN},
        {"selector_parameter_default_value", Text, N},
        {"selector_parameter_options", Text, N},
        {"checkbox_parameter_default_value", Bool, N},
        {"integer_parameter_default_value", Bigint, N},
        {"integer_parameter_min_value", Bigint, N},
        {"integer_parameter_max_value", Bigint, N},
        {"date_parameter_default_value", Text, N},
        {"date_parameter_default_date_type", Text, N},
        {"text_parameter_default_value", Text, N},
        {"text_parameter_max_length", Bigint, N},
        {"text_parameter_multiline_fg", Bool, N},
        {"text_parameter_fill_with_webhook_payload_fg", Bool, N}},
       {"task_id", "parameter_name"},
       {Owner("task_id", "task")},
       {}},
      FilterTable("task_node_filter_node_name", "task", "node_name"),
      FilterTable("task_node_filter_tag_name", "task", "tag_name"),
      FilterTable("task_database_filter_database_name", "task", "database_name"),
      FilterTable("task_database_filter_tag_name", "task", "tag_name"),
      {"task_notifier",
       {{"task_id", Text, NN},
        {"notifier_id", Text, NN},
        {"notify_at_startup_fg", Bool, NN},
        {"notify_at_end_fg", Bool, NN},
        {"notify_on_failure_fg", Bool, NN},
        {"notify_different_end_fg", Bool, NN}},
       {"task_id", "notifier_id"},
       {Owner("task_id", "task"), Owner("notifier_id", "notifier")},
       {}},
      {"sql_report_task_item",
       {{"task_id", Text, NN},
        {"order_id", Int, NN},
        {"title", Text, N},
        {"sql_query", Text, N},
        {"database_name", Text, N},
        {"base_width", Int, N},
        {"height", Int, N},
        {"chart_type", Text, N},
        {"column_number_second_axis_start", Int, N},
        {"first_axis_begin_at_zero_fg", Bool, N},
        {"second_axis_begin_at_zero_fg", Bool, N}},
       {"task_id", "order_id"},
       {Owner("task_id", "task")},
       {}},
      {"task_child_task",
       {{"task_id", Text, NN},
        {"order_id", Int, NN},
        {"child_task_id", Text, NN},
        {"disabled", Bool, N, "false"},
        {"execution_parameters", Text, N}},
       {"task_id", "order_id"},
       {Owner("task_id", "task"), {"child_task_id", "task", "task_id", Cascade, Cascade}},
       {{"task_child_task_child_task_id_idx", {"child_task_id"}, Plain}}},
      {"notifier",
       {{"notifier_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"project_id", Text, NN},
        {"name", Text, NN},
        {"enabled_fg", Bool, NN},
        {"notifier_type", Text, NN},
        {"encrypted_webhook_notifier_url", Text, N},
        {"email_notifier_smtp_host", Text, N},
        {"email_notifier_smtp_port", Int, N},
        {"email_notifier_smtp_username", Text, N},
        {"encrypted_email_notifier_smtp_password", Text, N},
        {"email_notifier_from", Text, N},
        {"email_notifier_to", Text, N},
        {"telegram_notifier_chat_id", Int64, N},
        {"github_notifier_owner", Text, N},
        {"github_notifier_repo", Text, N},
        {"github_notifier_label_list", Text, N},
        {"jira_notifier_project_key", Text, N},
        {"jira_notifier_label_list", Text, N},
        {"linear_notifier_team_id", Text, N},
        {"linear_notifier_label_id_list", Text, N},
        {"youtrack_notifier_project_id", Text, N},
        {"youtrack_notifier_tag_id_list", Text, N},
        {"linear_notifier_priority", Int, N},
        {"email_notifier_ignore_ssl_cert", Bool, N},
        {"gitlab_notifier_project_id", Text, N},
        {"gitlab_notifier_label_list", Text, N},
        {"ntfy_notifier_topic", Text, N}},
       {"notifier_id"},
       {Owner("project_id", "project")},
       {}},
      {"webhook",
       {{"webhook_id", Text, NN},
        {"webhook_url_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"task_id", Text, NN},
        {"name", Text, NN},
        {"enabled_fg", Bool, NN},
        {"user_id", Text, N},
        {"execution_condition", Text, N},
        {"webhook_type", Text, NN},
        {"encrypted_webhook_secret", Text, N}},
       {"webhook_id"},
       {Owner("task_id", "task"), Pointer("user_id", "user")},
       {{"webhook_webhook_url_id_idx", {"webhook_url_id"}, Unique},
        {"webhook_task_id_idx", {"task_id"}, Plain},
        {"webhook_name_idx", {"name"}, Plain}}},
      {"execution",
       {{"execution_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"task_id", Text, NN},
        {"execution_status", Text, NN},
        {"start_ts", Int64, N},
        {"end_ts", Int64, N},
        {"end_report", Text, N},
        {"parent_execution_id", Text, N},
        {"user_id", Text, N},
        {"webhook_id", Text, N},
        {"execution_parameters", Text, N},
        {"tech_project_id", Text, NN, "''"},
        {"retry_count", Int, N}},
       {"execution_id"},
       {Owner("task_id", "task"), Pointer("user_id", "user"), Pointer("webhook_id", "webhook")},
       {{"execution_creation_ts_idx", {"creation_ts"}, Plain},
        {"execution_execution_status_creation_ts_idx", {"execution_status", "creation_ts"}, Plain},
        {"execution_parent_execution_id_idx", {"parent_execution_id"}, Plain},
        {"execution_project_id_creation_ts_idx", {"tech_project_id", "creation_ts"}, Plain},
        {"execution_project_id_execution_status_creation_ts_idx",
         {"tech_project_id", "execution_status", "creation_ts"},
         Plain},
        {"execution_task_id_idx", {"task_id"}, Plain},
        {"execution_task_id_creation_ts_idx", {"task_id", "creation_ts"}, Plain}}},
      {"sub_execution",
       {{"execution_id", Text, NN},
        {"sub_execution_id", Text, NN},
        {"creation_ts", Int64, NN},
        {"update_ts", Int64, NN},
        {"execution_status", Text, NN},
        {"start_ts", Int64, N},
        {"end_ts", Int64, N},
        {"end_report", Text, N},
        {"node_id", Text, N},
        {"database_id", Text, N},
        {"order_id", Int, NN, "0"},
        {"title", Text, N},
        {"base_width", Int, N},
        {"height", Int, N},
        {"retry_count", Int, N}},
       {"execution_id", "sub_execution_id"},
       {Owner("execution_id", "execution")},
       {}},
      {"global",
       {{"external_url", Text, NN},
        {"max_concurrent_ssh_connection", Int, NN},
        {"execution_retention_period", Int, NN},
        {"backup_folder", Text, NN, "''"},
        {"backup_scheduled_fg", Bool, NN, "false"},
        {"backup_cron_expression", Text, N},
        {"custom_logo_content", Blob, N},
        {"custom_logo_mime_type", Text, N},
        {"custom_logo_rounded_fg", Bool, N},
        {"custom_logo_update_ts", Int64, N},
        {"disable_task_scheduling_fg", Bool, N, "false"},
        {"disable_execution_counters_fg", Bool, N, "false"},
        {"timeout", Int, NN, "30"},
        {"timeout_duration_unit", Text, NN, "'DAY'"},
        {"backup_timestamp_fg", Bool, NN, "false"},
        {"backup_max_number", Int, NN, "1"},
        {"login_welcome_message", Text, N}},
       {},
       {},
       {}},
      ScratchTable("tmp_node_filter_node_name", "node_name"),
      ScratchTable("tmp_node_filter_tag_name", "tag_name"),
      ScratchTable("tmp_node_filter_excluded_node_name", "node_name"),
      ScratchTable("tmp_node_filter_excluded_tag_name", "tag_name"),
      ScratchTable("tmp_database_filter_database_name", "database_name"),
      ScratchTable("tmp_database_filter_tag_name", "tag_name"),
      ScratchTable("tmp_database_filter_excluded_database_name", "database_name"),
      ScratchTable("tmp_database_filter_excluded_tag_name", "tag_name"),
  };
}

// ---------------------------------------------------------------------------
// Test databases.

enum class Backend { Sqlite, Postgresql };

// Also used as the suffix of the parameterised test names, where GoogleTest accepts no spaces or
// dashes.
std::string BackendName(Backend backend) {
  return backend == Backend::Sqlite ? "sqlite" : "postgresql";
}

// Gives the type name exactly as the schema reader of that backend returns it. SQLite hands back
// the word used in the DDL, in lower case after Lower, while PostgreSQL gives the name from
// information_schema. So a Bool column must read bool on one and boolean on the other.
std::string DeclaredType(Backend backend, Type type) {
  const bool sqlite = backend == Backend::Sqlite;
  switch (type) {
    case Text: return "text";
    case Int: return "integer";
    // This is where Int64 and Bigint part ways: a creation_ts is integer on SQLite, but
    // integer_parameter_min_value is bigint there too.
    case Int64: return sqlite ? "integer" : "bigint";
    case Bigint: return "bigint";
    case Bool: return sqlite ? "bool" : "boolean";
    case Blob: return sqlite ? "blob" : "bytea";
  }
  // No enumerator gets here. The text equals no real type name, so a type added without a case
  // would show up as a mismatch.
  return "?";
}

// Two random numbers in hexadecimal, without padding, so the length varies. The result has only
// digits and the letters a to f, which suits a folder name as well as an unquoted PostgreSQL
// identifier. It keeps test processes that run side by side from sharing a database.
std::string UniqueSuffix() {
  std::random_device random;
  std::ostringstream out;
  out << std::hex << random() << random();
  return out.str();
}

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as not set, so a blank setting leads to a skipped test
  // and not to a failed connection.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A value of a libpq connection string.
std::string PgValue(const std::string& value) {
  // Inside the single quotes libpq needs a backslash before each quote and each backslash. With
  // the quotes in place, a value may also contain spaces: a b becomes 'a b' and is not read as two
  // settings.
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// Builds the connection string without a database name. Callers append " dbname=..." themselves,
// because the same server string serves both the administrative connection and the test database.
// It doubles as the check for whether the PostgreSQL tests can run.
std::optional<std::string> PgServer() {
  const auto host = Env("QUARVEL_TEST_PG_HOST");
  const auto port = Env("QUARVEL_TEST_PG_PORT");
  const auto user = Env("QUARVEL_TEST_PG_USER");
  const auto password = Env("QUARVEL_TEST_PG_PASSWORD");
  // All four settings are needed; if one is absent, the caller sees no server at all.
  if (!host || !port || !user || !password) return std::nullopt;
  return "host=" + PgValue(*host) + " port=" + PgValue(*port) + " user=" + PgValue(*user) +
         " password=" + PgValue(*password);
}

constexpr const char* kNoPostgresql =
    "QUARVEL_TEST_PG_HOST/PORT/USER/PASSWORD are not set: the PostgreSQL half runs under "
    "`make test` (scripts/test-services.sh starts the server)";

// A fresh, empty database of one backend, removed again at the end of the test.
class TestDatabase {
 public:
  // Leaves session_ open on the new database, with no script applied yet. Each object has its own
  // folder or database name, so several can exist at once, as in the Agree test.
  explicit TestDatabase(Backend backend) : backend_(backend) {
    if (backend == Backend::Sqlite) {
      // The database gets a folder of its own, so that journal files which SQLite puts beside it
      // are removed together with it.
      folder_ = std::filesystem::temp_directory_path() / ("quarvel_migrations_" + UniqueSuffix());
      std::filesystem::create_directory(folder_);
      session_.open("sqlite3", "db=" + (folder_ / "db.sqlite").string());
      // As every connection of the store does.
      session_ << "PRAGMA foreign_keys=ON";
    } else {
      // Throws std::bad_optional_access when there is no server. Tests therefore have to call
      // PgServer and skip before they create a PostgreSQL database.
      server_ = PgServer().value();
      // The name is all lower case for a reason: PostgreSQL folds the unquoted name in CREATE
      // DATABASE to lower case, but takes dbname in the connection string literally.
      name_ = "quarvel_migrations_" + UniqueSuffix();
      // The new database cannot be connected to before it exists, so it is created through the
      // server's postgres database. This session ends with the block, before the tests begin.
      soci::session admin("postgresql", server_ + " dbname=postgres");
      admin << "CREATE DATABASE " + name_;
      session_.open("postgresql", server_ + " dbname=" + name_);
    }
  }

  ~TestDatabase() {
    // Must come first: PostgreSQL does not let a database go while sessions use it, and the SQLite
    // file should be closed before its folder is deleted.
    session_.close();
    try {
      if (backend_ == Backend::Sqlite) {
        std::filesystem::remove_all(folder_);
      } else {
        soci::session admin("postgresql", server_ + " dbname=postgres");
        // FORCE ends connections that are still attached to the database, which would otherwise
        // make the drop fail. As in the constructor, the command has to come from a session on
        // another database.
        admin << "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)";
      }
    } catch (const std::exception& e) {
      // An exception that left the destructor would end the whole test program. It is reported as
      // a failure of the current test, and the remaining tests go on.
      ADD_FAILURE() << "Unable to remove the test database: " << e.what();
    }
  }

  // A copy would delete the same folder or database a second time, possibly while the other object
  // still uses it.
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  soci::session& Session() { return session_; }
  Backend backend() const { return backend_; }

 private:
  Backend backend_;
  soci::session session_;
  // Set on SQLite only; the destructor looks at backend_ before it uses this path.
  std::filesystem::path folder_;
  // Set on PostgreSQL only, like the name below. Kept after construction because the destructor
  // needs a second connection to the same server.
  std::string server_;
  std::string name_;
};

// ---------------------------------------------------------------------------
// Applying the scripts as the store's runner does.

struct ParsedScript {
  // Stays true unless the first line of the script is exactly the notransaction header.
  bool transaction = true;
  // Each entry keeps its line breaks and ends with the line that holds the closing semicolon.
  // Comment lines are already gone.
  std::vector<std::string> statements;
  std::string unterminated;  // text after the last statement: a script fault
};

// Splits a script by the same line-end rule as SplitStatements in the store, but is stricter so
// that faulty scripts show up. The first line is always taken as the header, the header must match
// in full, and text without a closing semicolon is reported apart from the statements. A comment
// must start in the first column; an indented one is kept as statement text.
ParsedScript Parse(std::string_view text) {
  ParsedScript parsed;
  std::string current;
  std::istringstream in{std::string(text)};
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // getline removes only the newline, so a carriage return before it would spoil the comparison
    // with the header below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      // Compared as a whole line, so a header with an extra trailing space counts as a normal,
      // transactional one. FormatIsWhatTheRunnerReads checks the spelling of the header
      // separately.
      parsed.transaction = line != "-- +migrate Up notransaction";
      first = false;
      continue;
    }
    if (line.starts_with("--")) continue;
    // Looks past spaces and tabs at the end of the line, so "...);  " still ends its statement.
    // The line itself is kept with those blanks.
    const auto end = line.find_last_not_of(" \t");
    if (end == std::string::npos) {
      // A blank line within a statement is kept, as it could be part of a string literal that
      // spans lines. Between statements it is dropped, so a statement never starts with an empty
      // line.
      if (!current.empty()) current += '\n';
      continue;
    }
    current += line;
    current += '\n';
    // end is the last visible character. A line such as "x text DEFAULT ';'," ends in a comma and
    // leaves the statement open.
    if (line[end] == ';') {
      parsed.statements.push_back(current);
      current.clear();
    }
  }
  // Leftover whitespace is no fault. Other leftover text is handed to the caller, who decides how
  // to report it.
  if (current.find_first_not_of(" \t\n") != std::string::npos) parsed.unterminated = current;
  return parsed;
}

// Runs one script on the open connection and records nothing about it, so a caller must not apply
// the same script twice. Errors become fatal test failures instead of exceptions. These end only
// this function, which is why the tests ask HasFatalFailure afterwards.
void Apply(soci::session& db, const Script& script) {
  // Adds the script id to failure messages raised in this scope, including the assertion on
  // unterminated text that does not name the script itself.
  SCOPED_TRACE(std::string(script.id));
  const ParsedScript parsed = Parse(script.text);
  ASSERT_TRUE(parsed.unterminated.empty()) << "statement without its semicolon:\n" << parsed.unterminated;
  try {
    if (!parsed.transaction) {
      for (const std::string& statement : parsed.statements) db << statement;
      return;
    }
    // If a statement throws, tx is destroyed without a commit and rolls the script back.
    soci::transaction tx(db);
    for (const std::string& statement : parsed.statements) db << statement;
    tx.commit();
  } catch (const std::exception& e) {
    FAIL() << script.id << ": " << e.what();
  }
}

// The order of the returned scripts is the order in which the tests apply them.
// SetsHoldEveryIdInOrder pins that order.
std::span<const Script> Scripts(Backend backend) {
  return backend == Backend::Sqlite ? SqliteScripts() : PostgresqlScripts();
}

// Applies the scripts of the backend whose id sorts before `before` (all when empty).
void ApplyScripts(TestDatabase& db, std::string_view before = {}) {
  for (const Script& script : Scripts(db.backend())) {
    // The comparison is by text, and a prefix sorts before the longer id. With "0053" the script
    // 0052_calendar.sql still runs, while 0053_scim.sql and those after it do not. Stopping at the
    // first match is enough because the ids are sorted.
    if (!before.empty() && script.id >= before) break;
    // A failed script does not stop the loop. Later scripts may then fail as a consequence, so the
    // first reported failure is the one to look at.
    Apply(db.Session(), script);
  }
}

// ---------------------------------------------------------------------------
// Reading back what the database reports.

using Row = std::vector<std::optional<std::string>>;

// Every selected value must come back as text (cast it in the query).
std::vector<Row> Query(soci::session& db, const std::string& sql) {
  // All rows are copied before the function returns. ReadSqliteSchema depends on this, as it sends
  // further queries over the same session while it walks through a result.
  std::vector<Row> result;
  soci::rowset<soci::row> rows = (db.prepare << sql);
  for (const soci::row& r : rows) {
    Row row;
    for (std::size_t i = 0; i < r.size(); ++i) {
      // Nulls have to be recognised through the indicator, since get would throw on one. They stay
      // distinct from empty text as an empty optional.
      if (r.get_indicator(i) == soci::i_null) {
        row.emplace_back(std::nullopt);
      } else {
        // get throws std::bad_cast if the driver reports another type than a string. This is why
        // the catalogue queries cast flags and numbers to text.
        row.emplace_back(r.get<std::string>(i));
      }
    }
    result.push_back(std::move(row));
  }
  return result;
}

std::string Lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char may have.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Writes a SQL string literal, in which a quote is doubled: it's becomes 'it''s'. PgValue cannot
// be used for this, as connection strings escape with a backslash.
std::string SqlText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// What a database reports about one table, and what the expected tables become for one backend.
struct ColumnInfo {
  // The fields are filled by position in both readers and in ExpectedSchema, so their order has to
  // stay the same in all three.
  std::string name;
  std::string type;  // as declared (SQLite) or as named by information_schema (PostgreSQL)
  bool notNull;
  std::string dflt;
};
// The common form in which expected and actual tables meet. Whatever is to be compared has to be
// stored here by both readers and also printed by Render; otherwise a difference goes unnoticed.
struct TableInfo {
  std::vector<ColumnInfo> columns;
  std::vector<std::string> primaryKey;
  std::vector<ForeignKey> foreignKeys;
  std::vector<Index> indexes;
};
using Schema = std::map<std::string, TableInfo>;

Schema ReadSqliteSchema(soci::session& db) {
  Schema schema;
  // Names that begin with sqlite_ belong to SQLite itself, such as the tables it keeps for its own
  // statistics, and are not part of the schema.
  for (const Row& t : Query(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    const std::string name = *t[0];
    TableInfo& table = schema[name];
    // SQLite lists the columns in table order, with pk as the position in the primary key, counted
    // from 1. The map puts the key into its own order, which may differ from that of the table.
    std::map<int, std::string> key;
    for (const Row& c : Query(db, "SELECT name, type, CAST(\"notnull\" AS text), dflt_value, CAST(pk AS text) "
                                  "FROM pragma_table_info(" + SqlText(name) + ")")) {
      table.columns.push_back({*c[0], Lower(*c[1]), *c[2] == "1", c[3].value_or("")});
      // A pk of 0 means the column is not in the primary key. For team_user, team_id has 1 and
      // user_id has 2, and the loop below appends them in that order.
      if (*c[4] != "0") key[std::stoi(*c[4])] = *c[0];
    }
    for (const auto& [position, column] : key) table.primaryKey.push_back(column);
    // from, table and to are SQL keywords, so they are quoted as column names. SQLite returns one
    // row per column of a key.
    for (const Row& f : Query(db, "SELECT \"from\", \"table\", \"to\", on_update, on_delete "
                                  "FROM pragma_foreign_key_list(" + SqlText(name) + ")")) {
      table.foreignKeys.push_back({*f[0], *f[1], *f[2], *f[3], *f[4]});
    }
    // Origin c selects indexes made by CREATE INDEX. Those that SQLite creates on its own for a
    // primary key or a UNIQUE constraint are left out, so an expected unique index must come from
    // a CREATE INDEX.
    for (const Row& i : Query(db, "SELECT name, CAST(\"unique\" AS text), CAST(partial AS text) "
                                  "FROM pragma_index_list(" + SqlText(name) + ") WHERE origin = 'c'")) {
      Index index{*i[0], {}, *i[1] == "1", *i[2] == "1"};
      // SQLite has no column name for an indexed expression and returns null, which is replaced by
      // kExpression. An index on auth_provider_id and LOWER(name) thus reads as auth_provider_id,
      // (expression). What the expression says is not compared.
      for (const Row& c : Query(db, "SELECT coalesce(name, " + SqlText(kExpression) + ") FROM pragma_index_info(" +
                                        SqlText(index.name) + ") ORDER BY seqno")) {
        index.columns.push_back(*c[0]);
      }
      table.indexes.push_back(index);
    }
  }
  return schema;
}

// Translates the action codes of pg_constraint. A code without a translation is passed on in
// readable form, for example as "rule r", so the table comparison fails and shows it.
std::string PgRule(const std::string& code) {
  if (code == "c") return Cascade;
  if (code == "n") return SetNull;
  if (code == "a") return NoAction;
  return "rule " + code;
}

// Collects the facts in separate queries over the whole public schema and sorts them into the
// tables by name. The casts to text are needed because the catalogues use types such as name and
// boolean, which Query cannot read as strings.
Schema ReadPostgresqlSchema(soci::session& db) {
  Schema schema;
  for (const Row& t : Query(db, "SELECT tablename::text FROM pg_tables WHERE schemaname = 'public'")) {
    // The subscript alone creates the entry, so a table is present even if none of the later
    // queries returns a row for it.
    schema[*t[0]];
  }
  for (const Row& c : Query(db,
                            "SELECT table_name::text, column_name::text, data_type::text, is_nullable::text, "
                            "column_default::text FROM information_schema.columns WHERE table_schema = 'public' "
                            "ORDER BY table_name, ordinal_position")) {
    std::string dflt = c[4].value_or("");
    // PostgreSQL prints a default with its cast: a DDL default of 'I' comes back as 'I'::text.
    // Cutting off the six characters of ::text leaves 'I', as written in ExpectedTables and as
    // reported by SQLite. A cast to another type is kept and would show up as a difference.
    for (const char* cast : {"::text", "::bigint", "::integer"}) {
      if (dflt.ends_with(cast)) dflt.resize(dflt.size() - std::string_view(cast).size());
    }
    // The query orders by ordinal_position, so the columns arrive in table order. is_nullable is
    // the word YES or NO, not a boolean.
    schema[*c[0]].columns.push_back({*c[1], *c[2], *c[3] == "NO", dflt});
  }
  for (const Row& k : Query(db,
                            "SELECT kcu.table_name::text, kcu.column_name::text "
                            "FROM information_schema.table_constraints tc "
                            "JOIN information_schema.key_column_usage kcu ON kcu.constraint_schema = tc.constraint_schema "
                            "AND kcu.constraint_name = tc.constraint_name "
                            "WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_schema = 'public' "
                            "ORDER BY kcu.table_name, kcu.ordinal_position")) {
    // Relies on the query's order by ordinal_position within the key, since the rows are simply
    // appended.
    schema[*k[0]].primaryKey.push_back(*k[1]);
  }
  // Joins only the first column on each side of a key and fetches the number of columns along with
  // it.
  for (const Row& f : Query(db,
                            "SELECT cl.relname::text, a.attname::text, rf.relname::text, af.attname::text, "
                            "co.confupdtype::text, co.confdeltype::text, array_length(co.conkey, 1)::text "
                            "FROM pg_constraint co "
                            "JOIN pg_class cl ON cl.oid = co.conrelid "
                            "JOIN pg_class rf ON rf.oid = co.confrelid "
                            "JOIN pg_attribute a ON a.attrelid = co.conrelid AND a.attnum = co.conkey[1] "
                            "JOIN pg_attribute af ON af.attrelid = co.confrelid AND af.attnum = co.confkey[1] "
                            "WHERE co.contype = 'f' AND cl.relnamespace = 'public'::regnamespace")) {
    // A key over several columns is marked, because only its first column was read. The marked
    // name equals no expected column, so such a key fails the comparison instead of passing as a
    // simple one.
    const std::string column = *f[6] == "1" ? *f[1] : *f[1] + " (and more)";
    schema[*f[0]].foreignKeys.push_back({column, *f[2], *f[3], PgRule(*f[4]), PgRule(*f[5])});
  }
  // The query returns one row per index column. Rows with the same table and index name are
  // gathered in one entry here before the indexes are handed to their tables.
  std::map<std::pair<std::string, std::string>, Index> indexes;
  for (const Row& i : Query(db,
                            "SELECT t.relname::text, i.relname::text, ix.indisunique::text, "
                            "(ix.indpred IS NOT NULL)::text, coalesce(a.attname::text, " + SqlText(kExpression) + ") "
                            "FROM pg_index ix "
                            "JOIN pg_class i ON i.oid = ix.indexrelid "
                            "JOIN pg_class t ON t.oid = ix.indrelid "
                            "CROSS JOIN LATERAL unnest(ix.indkey::int2[]) WITH ORDINALITY AS k(attnum, position) "
                            "LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = k.attnum "
                            "WHERE NOT ix.indisprimary AND t.relnamespace = 'public'::regnamespace "
                            "ORDER BY t.relname, i.relname, k.position")) {
    Index& index = indexes[{*i[0], *i[1]}];
    index.name = *i[1];
    // Casting a boolean to text gives true or false in PostgreSQL, whereas the SQLite reader
    // compares with 1.
    index.unique = *i[2] == "true";
    index.partial = *i[3] == "true";
    // Appended in the order of k.position, which is the column order of the index. An expression
    // has the column number 0 and so no row in pg_attribute; the left join keeps it and coalesce
    // names it kExpression.
    index.columns.push_back(*i[4]);
  }
  for (const auto& [key, index] : indexes) schema[key.first].indexes.push_back(index);
  return schema;
}

Schema ReadSchema(TestDatabase& db) {
  return db.backend() == Backend::Sqlite ? ReadSqliteSchema(db.Session()) : ReadPostgresqlSchema(db.Session());
}

// The expected tables with the types each backend reports, in the same shape as ReadSchema.
Schema ExpectedSchema(Backend backend) {
  // Keyed by table name, so the order of ExpectedTables has no influence.
  Schema schema;
  for (const Table& table : ExpectedTables()) {
    TableInfo& info = schema[table.name];
    // The only place where the expectation depends on the backend. Keys, rules, index names and
    // defaults are expected to be the same on both.
    for (const Column& c : table.columns) info.columns.push_back({c.name, DeclaredType(backend, c.type), c.notNull, c.dflt});
    info.primaryKey = table.primaryKey;
    info.foreignKeys = table.foreignKeys;
    info.indexes = table.indexes;
  }
  return schema;
}

// Types of both backends reduced to what they share.
std::string Family(const std::string& declared) {
  // Int64 is integer on SQLite and bigint on PostgreSQL, so the two words have to count as equal.
  // This also hides a true difference in width, which the exact comparison in
  // FinalSchemaIsTheTables covers. Types not named here, such as text, are returned unchanged.
  if (declared == "integer" || declared == "bigint") return "whole number";
  if (declared == "bool" || declared == "boolean") return "boolean";
  if (declared == "blob" || declared == "bytea") return "bytes";
  return declared;
}

// One line per fact, sorted, so that a mismatch shows as a small text diff.
std::string Render(const TableInfo& table, bool familiesOnly) {
  // With familiesOnly the type names are reduced by Family, which two different backends need to
  // be comparable. All other facts are printed in the same way in both modes.
  std::vector<std::string> lines;
  for (const ColumnInfo& c : table.columns) {
    lines.push_back("column " + c.name + " " + (familiesOnly ? Family(c.type) : c.type) + (c.notNull ? " not null" : "") +
                    (c.dflt.empty() ? "" : " default " + c.dflt));
  }
  std::string key = "primary key (";
  // The text still ends in an opening bracket before the first column, so only later columns get a
  // comma: task_id and order_id give "primary key (task_id, order_id)". A table without a key,
  // such as global, gives "primary key ()".
  for (const std::string& column : table.primaryKey) key += (key.ends_with("(") ? "" : ", ") + column;
  lines.push_back(key + ")");
  for (const ForeignKey& f : table.foreignKeys) {
    lines.push_back("foreign key " + f.column + " references " + f.table + " (" + f.to + ") on update " + f.onUpdate +
                    " on delete " + f.onDelete);
  }
  for (const Index& i : table.indexes) {
    std::string line = std::string(i.unique ? "unique " : "") + "index " + i.name + " (";
    for (const std::string& column : i.columns) line += (line.ends_with("(") ? "" : ", ") + column;
    lines.push_back(line + ")" + (i.partial ? " partial" : ""));
  }
  // Makes the result independent of the order in which a catalogue lists columns, keys and
  // indexes. It follows that a column at a different position in a table is not seen as a
  // difference.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The map iterates in name order, so two lists can be compared directly and a missing or surplus
// table is easy to spot.
std::vector<std::string> TableNames(const Schema& schema) {
  std::vector<std::string> names;
  for (const auto& [name, table] : schema) names.push_back(name);
  return names;
}

void ExpectSchema(const Schema& expected, const Schema& actual, bool familiesOnly) {
  // Has to be fatal: the loop looks up each expected table with at, which would throw for a table
  // that is absent.
  ASSERT_EQ(TableNames(expected), TableNames(actual));
  for (const auto& [name, table] : expected) {
    // Not fatal, so one run reports each table that differs.
    EXPECT_EQ(Render(table, familiesOnly), Render(actual.at(name), familiesOnly)) << "table " << name;
  }
}

// ---------------------------------------------------------------------------
// Tests that need no database.

TEST(MigrationScripts, SetsHoldEveryIdInOrder) {
  // Written out by hand, so a script that is added, renamed or left out of the build fails here.
  // The numbers have gaps, such as 0013, and 0032 occurs twice; neither is a mistake in the list.
  const std::vector<std::string> sqlite = {
      "0000_init.sql", "0001_backup.sql", "0002_credential.sql", "0003_remove_ssh_shell.sql", "0004_http_task.sql",
      "0005_email_notifier.sql", "0006_task_notify.sql", "0007_auth.sql", "0008_nullable_user_id.sql",
      "0009_node_filter.sql", "0010_powershell.sql", "0011_telegram_notifier.sql", "0012_webhook.sql",
      "0014_multi_exec.sql", "0015_picture_url.sql", "0016_smart_chaining.sql", "0017_custom_logo.sql",
      "0018_database.sql", "0019_global.sql", "0020_worker.sql", "0021_oidc_userinfo.sql", "0022_sub_execution.sql",
      "0023_chart_axis_zero.sql", "0024_project_context.sql", "0025_parameter.sql", "0026_constant_migration.sql",
      "0027_http_task.sql", "0028_execution_retention_period.sql", "0029_user_last_login.sql",
      "0030_disabled_child_task.sql", "0031_log_output.sql", "0032_project.sql", "0032_timeout.sql",
      "0033_chart_item.sql", "0034_ansible_playbook.sql", "0035_webhook_parameter.sql",
      "0036_task_notify_different_end.sql", "0037_backup.sql", "0038_team.sql", "0039_winrm.sql",
      "0040_it_notifiers.sql", "0041_it_notifiers.sql", "0042_child_task.sql", "0043_task_notifier.sql",
      "0044_email_notifier.sql", "0045_project_filter.sql", "0046_retry.sql", "0047_pat_not_iwh.sql",
      "0048_database_columns.sql", "0049_secret.sql", "0052_calendar.sql", "0053_scim.sql", "0054_user_list.sql",
      "0055_execution_count.sql", "0056_execution_list.sql",
      "0057_node_host_key.sql", "0058_scim_lookup.sql", "0059_list_index.sql"};
  // This set starts with 0035_pginit.sql, where SQLite has 0035_webhook_parameter.sql. From 0036
  // on the ids are the same as on SQLite, except for 0051_pat_pg_fix.sql, which exists only here.
  const std::vector<std::string> postgresql = {
      "0035_pginit.sql", "0036_task_notify_different_end.sql", "0037_backup.sql", "0038_team.sql", "0039_winrm.sql",
      "0040_it_notifiers.sql", "0041_it_notifiers.sql", "0042_child_task.sql", "0043_task_notifier.sql",
      "0044_email_notifier.sql", "0045_project_filter.sql", "0046_retry.sql", "0047_pat_not_iwh.sql",
      "0048_database_columns.sql", "0049_secret.sql", "0051_pat_pg_fix.sql", "0052_calendar.sql", "0053_scim.sql", "0054_user_list.sql",
      "0055_execution_count.sql", "0056_execution_list.sql",
      "0057_node_host_key.sql", "0058_scim_lookup.sql", "0059_list_index.sql"};
  for (const auto& [backend, ids] :
       {std::pair{Backend::Sqlite, sqlite}, std::pair{Backend::Postgresql, postgresql}}) {
    std::vector<std::string> actual;
    for (const Script& script : Scripts(backend)) actual.emplace_back(script.id);
    // Comparing the whole vectors checks the order as well as the presence, and ApplyScripts
    // depends on that order.
    EXPECT_EQ(actual, ids) << BackendName(backend);
  }
}

TEST(MigrationScripts, FormatIsWhatTheRunnerReads) {
  for (Backend backend : {Backend::Sqlite, Backend::Postgresql}) {
    for (const Script& script : Scripts(backend)) {
      SCOPED_TRACE(BackendName(backend) + "/" + std::string(script.id));
      // The store decides about the transaction by looking for a word in the first line. Fixing
      // the two permitted headers prevents that word from getting there by accident, or from being
      // misspelt.
      EXPECT_TRUE(script.text.starts_with("-- +migrate Up\n") || script.text.starts_with("-- +migrate Up notransaction\n"));
      const ParsedScript parsed = Parse(script.text);
      // The store would run such a leftover as a statement, so a forgotten semicolon would not be
      // noticed there.
      EXPECT_EQ(parsed.unterminated, "");
      // Only the SQLite SCIM script must run outside a transaction, for its foreign_keys pragmas.
      EXPECT_EQ(parsed.transaction, !(backend == Backend::Sqlite && script.id == "0053_scim.sql"));
      // The scripts that contain statements; the rest have only a header and perhaps comments.
      // Both init scripts match through the ending init.sql. A new script with statements has to
      // be added to this list, or the last check in the loop fails.
      const bool real = script.id.ends_with("init.sql") || script.id == "0053_scim.sql" || script.id == "0054_user_list.sql" ||
                        script.id == "0055_execution_count.sql" || script.id == "0056_execution_list.sql" ||
                        script.id == "0057_node_host_key.sql" || script.id == "0058_scim_lookup.sql" || script.id == "0059_list_index.sql";
      EXPECT_EQ(parsed.statements.empty(), !real);
    }
  }
}

// Puts the awkward cases into one script: a semicolon in a comment, one in the middle of a line,
// blanks after a closing one, an empty line between statements, and a last statement without one.
TEST(MigrationScripts, ParseSplitsAtLineEndSemicolons) {
  const ParsedScript parsed = Parse(
      "-- +migrate Up notransaction\n"
      "-- a comment; not a statement;\n"
      "CREATE TABLE a (x text DEFAULT ';',\n"
      "  y text);\n"
      "\n"
      "INSERT INTO a VALUES ('1', '2');  \n"
      "SELECT 1");
  EXPECT_FALSE(parsed.transaction);
  // Fatal, because the next check reads the first element.
  ASSERT_EQ(parsed.statements.size(), 2u);
  EXPECT_EQ(parsed.statements[0], "CREATE TABLE a (x text DEFAULT ';',\n  y text);\n");
  // The input has no newline at its end. The one expected here is added by Parse, which ends each
  // line it keeps with one.
  EXPECT_EQ(parsed.unterminated, "SELECT 1\n");
}

// ---------------------------------------------------------------------------
// Tests on both backends.

class Migrations : public testing::TestWithParam<Backend> {
 protected:
  // Gives each test its own empty database and applies no script, since the tests differ in how
  // far they migrate.
  void SetUp() override {
    // The skip leaves SetUp at once, and GoogleTest then does not run the test body, so the body
    // may use db_ without checking it.
    if (GetParam() == Backend::Postgresql && !PgServer()) GTEST_SKIP() << kNoPostgresql;
    db_ = std::make_unique<TestDatabase>(GetParam());
  }

  soci::session& sql() { return db_->Session(); }

  // Reads a single value as text. The indicator is required, as soci throws when a null arrives
  // without one; a null is returned as the word NULL.
  std::string Value(const std::string& query) {
    std::string value;
    soci::indicator indicator = soci::i_ok;
    sql() << query, soci::into(value, indicator);
    return indicator == soci::i_null ? "NULL" : value;
  }

  std::int64_t Count(const std::string& query) {
    // Starts at -1 so that a query without a result row cannot pass for a count of zero.
    long long n = -1;
    sql() << query, soci::into(n);
    return n;
  }

  // Created in SetUp and destroyed with the fixture after each test, which also removes the
  // database.
  std::unique_ptr<TestDatabase> db_;
};

// Runs each TEST_P below once per backend and names the runs after it, for example
// Backends/Migrations.SeedRows/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, Migrations, testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const testing::TestParamInfo<Backend>& info) { return BackendName(info.param); });

TEST_P(Migrations, FinalSchemaIsTheTables) {
  ApplyScripts(*db_);
  // Ends the test here if a script failed. Otherwise the schema comparison would bury the cause
  // under a long list of differences.
  ASSERT_FALSE(HasFatalFailure());
  const Schema expected = ExpectedSchema(GetParam());
  // Guards the expectation itself: a table entered twice in ExpectedTables would collapse into one
  // map entry and lower the count.
  ASSERT_EQ(expected.size(), 44u);
  ExpectSchema(expected, ReadSchema(*db_), false);
}

TEST_P(Migrations, SeedRows) {
  // Taken before and after the scripts run, to bracket the creation time that they give to the
  // seeded user.
  const std::int64_t before = tool::NowNs();
  ApplyScripts(*db_);
  ASSERT_FALSE(HasFatalFailure());
  const std::int64_t after = tool::NowNs();

  // Booleans read the same on both backends through CASE.
  EXPECT_EQ(Value("SELECT external_url || '|' || max_concurrent_ssh_connection || '|' || execution_retention_period || "
                 "'|' || timeout || '|' || timeout_duration_unit || '|' || backup_folder || '|' || "
                 "CASE WHEN backup_scheduled_fg THEN 't' ELSE 'f' END || "
                 "CASE WHEN backup_timestamp_fg THEN 't' ELSE 'f' END || "
                 "CASE WHEN disable_task_scheduling_fg THEN 't' ELSE 'f' END || "
                 "CASE WHEN disable_execution_counters_fg THEN 't' ELSE 'f' END || '|' || backup_max_number || "
                 "'|' || coalesce(backup_cron_expression, custom_logo_mime_type, login_welcome_message, "
                 "CAST(custom_logo_rounded_fg AS text), CAST(custom_logo_update_ts AS text), 'all null') || '|' || "
                 "CASE WHEN custom_logo_content IS NULL THEN 'no logo' ELSE 'logo' END FROM global"),
            "http://localhost:6700|500|30|30|DAY||ffff|1|all null|no logo");
  // Value looks at one row only, so the number of rows is checked separately.
  EXPECT_EQ(Count("SELECT count(*) FROM global"), 1);

  // Joining with || gives null as soon as one part is null, so nullable columns cannot simply be
  // added to the text. coalesce returns the first one that has a value, and "all null" proves that
  // none has. The letters tf mean enabled, but without SCIM.
  EXPECT_EQ(Value("SELECT auth_provider_id || '|' || name || '|' || auth_provider_type || '|' || "
                 "CASE WHEN enabled_fg THEN 't' ELSE 'f' END || CASE WHEN scim_enabled_fg THEN 't' ELSE 'f' END || "
                 "'|' || creation_ts || '|' || update_ts || '|' || coalesce(oidc_auth_provider_client_id, "
                 "encrypted_oidc_auth_provider_client_secret, oidc_auth_provider_discovery_endpoint, "
                 "oidc_auth_provider_authorization_endpoint, oidc_auth_provider_token_endpoint, "
                 "oidc_auth_provider_userinfo_endpoint, oidc_auth_provider_external_id_matching_claim, "
                 "scim_token_hash, 'all null') FROM auth_provider"),
            "internal|Internal users|INTERNAL|tf|0|0|all null");

  EXPECT_EQ(Value("SELECT node_source_id || '|' || node_source_type || '|' || name || '|' || creation_ts || '|' || "
                 "update_ts || '|' || coalesce(credential_id, file_path, url_path, "
                 "CAST(scheduled_sync_fg AS text), cron_expression, CAST(last_sync_ts AS text), last_sync_status, "
                 "'all null') FROM node_source"),
            "internal|INTERNAL|Internal nodes|0|0|all null");

  // user is a reserved word in PostgreSQL and has to be quoted. The letters tff stand for enabled,
  // not admin and not demo.
  EXPECT_EQ(Value("SELECT '[' || user_id || ']|' || full_name || '|' || internal_user_name || '|[' || "
                 "internal_user_hashed_password || ']|' || auth_provider_id || '|' || "
                 "CASE WHEN enabled_fg THEN 't' ELSE 'f' END || CASE WHEN admin_fg THEN 't' ELSE 'f' END || "
                 "CASE WHEN demo_fg THEN 't' ELSE 'f' END || '|' || coalesce(oidc_user_external_user_id, "
                 "oidc_user_picture_url, CAST(last_login_ts AS text), scim_user_name, 'all null') FROM \"user\""),
            "[]|Scheduler|scheduler|[]|internal|tff|all null");
  long long creation = 0;
  long long update = 0;
  sql() << "SELECT creation_ts, update_ts FROM \"user\"", soci::into(creation), soci::into(update);
  EXPECT_EQ(creation, update);
  // SQLite's clock has millisecond steps.
  EXPECT_GE(creation, before - 1'000'000);
  // The allowance is one millisecond, written in nanoseconds, at either end of the bracket.
  EXPECT_LE(creation, after + 1'000'000);

  // Every other table starts empty, the scratch tables included.
  for (const Table& table : ExpectedTables()) {
    // These four hold the rows checked above. A script that seeds another table has to be
    // reflected here.
    if (table.name == "global" || table.name == "auth_provider" || table.name == "node_source" ||
        table.name == "user") {
      continue;
    }
    // The name is quoted because some table names are SQL keywords.
    EXPECT_EQ(Count("SELECT count(*) FROM \"" + table.name + "\""), 0) << table.name;
  }
}

// A database that stopped at 0052 and holds teams receives 0053.
TEST_P(Migrations, ScimUpgradeOfADatabaseWithTeams) {
  // The bound sorts before 0053_scim.sql, so everything up to 0052_calendar.sql is applied.
  ApplyScripts(*db_, "0053");
  ASSERT_FALSE(HasFatalFailure());
  const auto scripts = Scripts(GetParam());
  const auto scim = std::find_if(scripts.begin(), scripts.end(), [](const Script& s) { return s.id == "0053_scim.sql"; });
  // Fatal, because the iterator is dereferenced further down and is also the starting point for
  // the later scripts.
  ASSERT_NE(scim, scripts.end());
  sql() << "INSERT INTO team (team_id, creation_ts, update_ts, name, description) VALUES ('t1', 1, 1, 'Ops', '')";
  sql() << "INSERT INTO team (team_id, creation_ts, update_ts, name, description) VALUES ('t2', 1, 1, 'Dev', 'd')";
  sql() << "INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, "
           "internal_user_name, auth_provider_id) VALUES ('u1', 1, 1, true, 'U One', false, 'u1', 'internal')";
  // This row hangs on its team by a cascading foreign key. It would disappear if the script
  // removed the team's row on the way with foreign keys switched on.
  sql() << "INSERT INTO team_user (team_id, user_id, creation_ts, update_ts) VALUES ('t1', 'u1', 1, 1)";
  // An OIDC provider from before the script. It is there to show that the script fills in the
  // matching claim for existing providers of this type.
  sql() << "INSERT INTO auth_provider (auth_provider_id, creation_ts, update_ts, name, enabled_fg, "
           "auth_provider_type, oidc_auth_provider_client_id) VALUES ('oidc1', 1, 1, 'Corp', true, 'OIDC', 'c')";

  Apply(sql(), *scim);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_EQ(Count("SELECT count(*) FROM team WHERE auth_provider_id = 'internal'"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM team_user WHERE team_id = 't1' AND user_id = 'u1'"), 1);
  // The existing OIDC provider must have received sub, while the internal one, checked next, must
  // be left without a claim.
  EXPECT_EQ(Value("SELECT coalesce(oidc_auth_provider_external_id_matching_claim, 'NULL') FROM auth_provider "
                 "WHERE auth_provider_id = 'oidc1'"),
            "sub");
  EXPECT_EQ(Value("SELECT coalesce(oidc_auth_provider_external_id_matching_claim, 'none') FROM auth_provider "
                 "WHERE auth_provider_id = 'internal'"),
            "none");
  EXPECT_EQ(Count("SELECT count(*) FROM auth_provider WHERE scim_enabled_fg"), 0);

  // Names are unique per provider, no longer over all teams.
  sql() << "INSERT INTO team (team_id, creation_ts, update_ts, name, description, auth_provider_id) "
           "VALUES ('t3', 1, 1, 'Ops', '', 'oidc1')";
  // No provider is given, so the default internal applies and the name clashes with team t1. The
  // same name was accepted for t3 just before, because that team belongs to oidc1.
  EXPECT_THROW(sql() << "INSERT INTO team (team_id, creation_ts, update_ts, name, description) "
                        "VALUES ('t4', 1, 1, 'Ops', '')",
               soci::soci_error);
  // No team of the provider nobody exists, so the unique index has no objection to the name Dev.
  // Only the foreign key can refuse this row.
  EXPECT_THROW(sql() << "INSERT INTO team (team_id, creation_ts, update_ts, name, description, auth_provider_id) "
                        "VALUES ('t5', 1, 1, 'Dev', '', 'nobody')",
               soci::soci_error)
      << "the provider of a team is a foreign key";

  if (GetParam() == Backend::Sqlite) {
    EXPECT_EQ(Count("PRAGMA foreign_keys"), 1) << "0053 must turn foreign keys back on";
    EXPECT_EQ(Query(sql(), "SELECT CAST(\"table\" AS text) FROM pragma_foreign_key_check()").size(), 0u);
  }
  // A provider takes its teams with it.
  sql() << "DELETE FROM auth_provider WHERE auth_provider_id = 'oidc1'";
  // Team t3 was the one created under oidc1, and the provider was deleted by the statement before.
  EXPECT_EQ(Count("SELECT count(*) FROM team WHERE team_id = 't3'"), 0);

  // With the later scripts, the upgraded database equals a new one.
  for (auto later = std::next(scim); later != scripts.end(); ++later) Apply(sql(), *later);
  // An upgraded table may have been built by other steps than in a new database, so types,
  // defaults, keys and indexes are compared exactly.
  ExpectSchema(ExpectedSchema(GetParam()), ReadSchema(*db_), false);
}

// The rules that the schema holds beyond the columns.
TEST_P(Migrations, UniqueLoginNamesExternalIdsAndPeriods) {
  ApplyScripts(*db_);
  ASSERT_FALSE(HasFatalFailure());
  // Inserts a user with the fields that matter here. An empty login or external id is stored as
  // NULL, which is what the unique indexes treat differently from a value.
  const auto user = [&](const std::string& id, const std::string& provider, const std::string& login,
                        const std::string& externalId) {
    sql() << "INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, "
             "internal_user_name, auth_provider_id, oidc_user_external_user_id) VALUES ('" +
                 id + "', 1, 1, true, 'x', false, " + (login.empty() ? "NULL" : SqlText(login)) + ", '" + provider +
                 "', " + (externalId.empty() ? "NULL" : SqlText(externalId)) + ")";
  };
  // Users refer to their provider by a foreign key, so both have to exist before the first user is
  // added to them.
  for (const char* provider : {"p1", "p2"}) {
    sql() << "INSERT INTO auth_provider (auth_provider_id, creation_ts, update_ts, name, enabled_fg, "
             "auth_provider_type) VALUES ('" + std::string(provider) + "', 1, 1, 'P', true, 'OIDC')";
  }
  user("u1", "internal", "alice", "");
  // Each insert runs outside a transaction. Inside one, PostgreSQL would refuse all further
  // statements after this error.
  EXPECT_THROW(user("u2", "internal", "alice", ""), soci::soci_error) << "login names are unique among internal users";
  user("u3", "internal", "scheduler", "");  // the scheduler account does not hold its name
  user("u4", "p1", "alice", "ext-1");       // other providers do not count
  user("u5", "p1", "alice", "");
  user("u6", "p2", "", "ext-1");  // the same external id at another provider
  // Clashes with u4, which already has the pair p1 and ext-1. User u6 was accepted with the same
  // id because its provider is p2.
  EXPECT_THROW(user("u7", "p1", "", "ext-1"), soci::soci_error) << "external ids are unique per provider";
  // User u5 already has p1 without an external id. Unique indexes treat nulls as distinct on both
  // backends, so the second such row is accepted.
  user("u8", "p1", "", "");  // users without external id are not compared

  sql() << "INSERT INTO calendar (calendar_id, creation_ts, update_ts, calendar_type, name) "
           "VALUES ('c1', 1, 1, 'INTERNAL', 'Holidays')";
  sql() << "INSERT INTO calendar_period (calendar_id, begin_ts, end_ts) VALUES ('c1', 10, 20)";
  // The begin differs from that of the first period, so the primary key is not the reason for the
  // refusal. Equal times are the edge case: a period of length zero is refused too.
  EXPECT_THROW(sql() << "INSERT INTO calendar_period (calendar_id, begin_ts, end_ts) VALUES ('c1', 30, 30)",
               soci::soci_error)
      << "a period ends after it begins";
}

// Compares what the two databases report about themselves, without ExpectedTables. It is not
// parameterised, since it needs both backends at the same time, and it is skipped as a whole
// without a PostgreSQL server.
TEST(MigrationBackends, Agree) {
  if (!PgServer()) GTEST_SKIP() << kNoPostgresql;
  TestDatabase sqlite(Backend::Sqlite);
  TestDatabase postgresql(Backend::Postgresql);
  ApplyScripts(sqlite);
  ApplyScripts(postgresql);
  ASSERT_FALSE(HasFatalFailure());
  // The SQLite schema takes the place of the expected side. Only type families are compared,
  // because the same column is, for instance, bool on one backend and boolean on the other; names,
  // defaults, keys and indexes must be equal.
  ExpectSchema(ReadSchema(sqlite), ReadSchema(postgresql), true);
}

}  // namespace
}  // namespace quarvel::store::migrations
