-- +migrate Up
-- The schema up to and including 0052_calendar.sql, in one script.

CREATE EXTENSION IF NOT EXISTS pgcrypto;

-- Identity

CREATE TABLE auth_provider (
  auth_provider_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  name text NOT NULL,
  enabled_fg bool NOT NULL,
  auth_provider_type text NOT NULL,
  oidc_auth_provider_client_id text,
  encrypted_oidc_auth_provider_client_secret text,
  oidc_auth_provider_discovery_endpoint text,
  oidc_auth_provider_authorization_endpoint text,
  oidc_auth_provider_token_endpoint text,
  oidc_auth_provider_userinfo_endpoint text
);

CREATE TABLE "user" (
  user_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  enabled_fg bool NOT NULL,
  full_name text NOT NULL,
  admin_fg bool NOT NULL,
  demo_fg bool NOT NULL DEFAULT false,
  internal_user_name text,
  internal_user_hashed_password text,
  auth_provider_id text REFERENCES auth_provider (auth_provider_id) ON UPDATE CASCADE ON DELETE CASCADE,
  oidc_user_external_user_id text,
  oidc_user_picture_url text,
  last_login_ts bigint
);
-- Login names are unique among internal users; the scheduler account stays out of it.
CREATE UNIQUE INDEX user_internal_user_name_uindex ON "user" (internal_user_name) WHERE auth_provider_id = 'internal' AND user_id <> '';
CREATE UNIQUE INDEX user_auth_provider_id_oidc_user_external_user_id_uindex ON "user" (auth_provider_id, oidc_user_external_user_id);

CREATE TABLE token (
  token_id text NOT NULL PRIMARY KEY,
  user_id text NOT NULL REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE CASCADE,
  creation_ts bigint NOT NULL
);

CREATE TABLE personal_access_token (
  personal_access_token_id text NOT NULL PRIMARY KEY,
  user_id text NOT NULL REFERENCES "user" (user_id) ON DELETE CASCADE,
  creation_ts bigint NOT NULL,
  name text NOT NULL,
  personal_access_token_hash text NOT NULL,
  expiration_ts bigint
);
CREATE UNIQUE INDEX personal_access_token_hash_uindex ON personal_access_token (personal_access_token_hash);

CREATE TABLE team (
  team_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  name text NOT NULL,
  description text NOT NULL
);
CREATE UNIQUE INDEX team_name_uindex ON team (name);

CREATE TABLE team_user (
  team_id text NOT NULL REFERENCES team (team_id) ON UPDATE CASCADE ON DELETE CASCADE,
  user_id text NOT NULL REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE CASCADE,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  PRIMARY KEY (team_id, user_id)
);

-- Projects

CREATE TABLE project (
  project_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  name text NOT NULL,
  description text NOT NULL,
  user_id text REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE SET NULL,
  context_constants text,
  context_update_ts bigint NOT NULL DEFAULT 0,
  timeout integer,
  timeout_duration_unit text,
  execution_retention_period integer,
  disable_task_scheduling_fg bool DEFAULT false,
  github_integration_enabled_fg bool NOT NULL DEFAULT false,
  encrypted_github_integration_api_token text,
  jira_integration_enabled_fg bool NOT NULL DEFAULT false,
  jira_integration_domain text,
  jira_integration_email text,
  encrypted_jira_integration_api_token text,
  linear_integration_enabled_fg bool NOT NULL DEFAULT false,
  encrypted_linear_integration_api_token text,
  telegram_integration_enabled_fg bool NOT NULL DEFAULT false,
  encrypted_telegram_integration_api_token text,
  youtrack_integration_enabled_fg bool NOT NULL DEFAULT false,
  youtrack_integration_service_url text,
  encrypted_youtrack_integration_api_token text,
  node_set_filter_fg bool NOT NULL DEFAULT false,
  database_set_filter_fg bool NOT NULL DEFAULT false,
  gitlab_integration_enabled_fg bool NOT NULL DEFAULT false,
  gitlab_integration_instance_url text,
  encrypted_gitlab_integration_api_token text,
  ntfy_integration_enabled_fg bool NOT NULL DEFAULT false,
  ntfy_integration_service_url text,
  encrypted_ntfy_integration_access_token text
);
CREATE UNIQUE INDEX project_name_uindex ON project (name);

CREATE TABLE project_node_filter_node_name (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  node_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (project_id, node_name)
);

CREATE TABLE project_node_filter_tag_name (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  tag_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (project_id, tag_name)
);

CREATE TABLE project_database_filter_database_name (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  database_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (project_id, database_name)
);

CREATE TABLE project_database_filter_tag_name (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  tag_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (project_id, tag_name)
);

CREATE TABLE project_user (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  user_id text NOT NULL REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE CASCADE,
  project_role text NOT NULL,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  PRIMARY KEY (project_id, user_id)
);

CREATE TABLE project_team (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  team_id text NOT NULL REFERENCES team (team_id) ON UPDATE CASCADE ON DELETE CASCADE,
  project_role text NOT NULL,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  PRIMARY KEY (project_id, team_id)
);

CREATE TABLE project_effective_user (
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  user_id text NOT NULL REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE CASCADE,
  project_role text NOT NULL,
  PRIMARY KEY (project_id, user_id)
);

-- Nodes, credentials and target databases

CREATE TABLE credential (
  credential_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  credential_type text NOT NULL,
  name text NOT NULL,
  encrypted_password text,
  encrypted_private_key text,
  encrypted_passphrase text
);

CREATE TABLE node_source (
  node_source_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  node_source_type text NOT NULL,
  name text NOT NULL,
  credential_id text REFERENCES credential (credential_id) ON UPDATE CASCADE ON DELETE SET NULL,
  file_path text,
  url_path text,
  scheduled_sync_fg bool,
  cron_expression text,
  last_sync_ts bigint,
  last_sync_status text
);

CREATE TABLE node (
  node_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  name text NOT NULL,
  os_family text NOT NULL,
  credential_id text REFERENCES credential (credential_id) ON UPDATE CASCADE ON DELETE SET NULL,
  node_source_id text NOT NULL REFERENCES node_source (node_source_id) ON UPDATE CASCADE ON DELETE CASCADE,
  username text,
  hostname text,
  port integer,
  connection_protocol_type text NOT NULL DEFAULT 'SSH',
  winrm_auth_type text,
  winrm_ignore_ssl_cert bool
);
CREATE UNIQUE INDEX node_name_idx ON node (name);
CREATE INDEX node_node_source_id_idx ON node (node_source_id);

CREATE TABLE node_tag (
  node_id text NOT NULL REFERENCES node (node_id) ON UPDATE CASCADE ON DELETE CASCADE,
  tag_name text NOT NULL,
  creation_ts bigint NOT NULL,
  PRIMARY KEY (node_id, tag_name)
);
CREATE INDEX node_tag_node_id_idx ON node_tag (node_id);

CREATE TABLE database (
  database_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  database_type text NOT NULL,
  name text NOT NULL,
  ssh_tunnel_fg bool NOT NULL,
  ssh_tunnel_node_name text,
  database_host text,
  database_port integer,
  database_user text,
  encrypted_database_password text,
  database_dbname text,
  database_service_name text
);
CREATE UNIQUE INDEX database_name_uindex ON database (name);

CREATE TABLE database_tag (
  database_id text NOT NULL REFERENCES database (database_id) ON UPDATE CASCADE ON DELETE CASCADE,
  tag_name text NOT NULL,
  creation_ts bigint NOT NULL,
  PRIMARY KEY (database_id, tag_name)
);
CREATE INDEX database_tag_database_id_idx ON database_tag (database_id);

-- Calendars

CREATE TABLE calendar (
  calendar_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  project_id text REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  calendar_type text NOT NULL,
  name text NOT NULL,
  description text NOT NULL DEFAULT '',
  period_count bigint NOT NULL DEFAULT 0,
  from_ts bigint,
  to_ts bigint,
  encrypted_url_path text,
  scheduled_sync_fg bool,
  cron_expression text,
  last_sync_ts bigint,
  last_sync_status text
);

CREATE TABLE calendar_period (
  calendar_id text NOT NULL REFERENCES calendar (calendar_id) ON UPDATE CASCADE ON DELETE CASCADE,
  begin_ts bigint NOT NULL,
  end_ts bigint NOT NULL,
  PRIMARY KEY (calendar_id, begin_ts),
  CHECK (end_ts > begin_ts)
);

-- Tasks

CREATE TABLE task (
  task_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  name text NOT NULL,
  description text NOT NULL,
  scheduled_fg bool NOT NULL,
  cron_expression text,
  task_type text NOT NULL,
  bash_script_task_content text,
  command_task_command_line text,
  workflow_task_concurrent_child_tasks_fg bool,
  workflow_task_continue_on_failed_child_tasks_fg bool,
  http_request_task_method text,
  http_request_task_url text,
  http_request_task_headers text,
  http_request_task_body text,
  timeout integer,
  timeout_duration_unit text,
  http_request_task_ignore_ssl_cert bool,
  user_id text REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE SET NULL,
  powershell_script_task_content text,
  multiple_execution_policy text NOT NULL DEFAULT '',
  sql_script_task_content text,
  max_workers integer,
  parameterizable_fg bool NOT NULL DEFAULT false,
  http_request_task_log_http_response text,
  execution_retention_period integer,
  log_output text,
  local_command_task_use_shell_fg bool,
  local_command_task_command_line text,
  local_command_task_program text,
  local_command_task_arg_list text,
  ansible_playbook_task_base_folder text,
  ansible_playbook_task_playbook_source text,
  ansible_playbook_task_playbook_content text,
  ansible_playbook_task_playbook_file text,
  ansible_playbook_task_check_mode_fg bool,
  last_ended_execution_id text,
  last_ended_execution_status text,
  last_ended_execution_end_ts bigint,
  max_retries integer,
  retry_delay integer,
  calendar_id text REFERENCES calendar (calendar_id) ON UPDATE CASCADE ON DELETE SET NULL,
  calendar_mode text
);
CREATE INDEX task_project_id_idx ON task (project_id);

CREATE TABLE task_parameter (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  parameter_name text NOT NULL,
  order_id integer NOT NULL,
  label text NOT NULL,
  parameter_type text NOT NULL,
  selector_parameter_default_value text,
  selector_parameter_options text,
  checkbox_parameter_default_value bool,
  integer_parameter_default_value bigint,
  integer_parameter_min_value bigint,
  integer_parameter_max_value bigint,
  date_parameter_default_value text,
  date_parameter_default_date_type text,
  text_parameter_default_value text,
  text_parameter_max_length bigint,
  text_parameter_multiline_fg bool,
  text_parameter_fill_with_webhook_payload_fg bool,
  PRIMARY KEY (task_id, parameter_name)
);

CREATE TABLE task_node_filter_node_name (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  node_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (task_id, node_name)
);

CREATE TABLE task_node_filter_tag_name (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  tag_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (task_id, tag_name)
);

CREATE TABLE task_database_filter_database_name (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  database_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (task_id, database_name)
);

CREATE TABLE task_database_filter_tag_name (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  tag_name text NOT NULL,
  relation_type text NOT NULL DEFAULT 'I',
  PRIMARY KEY (task_id, tag_name)
);

CREATE TABLE sql_report_task_item (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  order_id integer NOT NULL,
  title text,
  sql_query text,
  database_name text,
  base_width integer,
  height integer,
  chart_type text,
  column_number_second_axis_start integer,
  first_axis_begin_at_zero_fg bool,
  second_axis_begin_at_zero_fg bool,
  PRIMARY KEY (task_id, order_id)
);

CREATE TABLE task_child_task (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  order_id integer NOT NULL,
  child_task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  disabled bool DEFAULT false,
  execution_parameters text,
  PRIMARY KEY (task_id, order_id)
);
CREATE INDEX task_child_task_child_task_id_idx ON task_child_task (child_task_id);

-- Notifiers and webhooks

CREATE TABLE notifier (
  notifier_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  project_id text NOT NULL REFERENCES project (project_id) ON UPDATE CASCADE ON DELETE CASCADE,
  name text NOT NULL,
  enabled_fg bool NOT NULL,
  notifier_type text NOT NULL,
  encrypted_webhook_notifier_url text,
  email_notifier_smtp_host text,
  email_notifier_smtp_port integer,
  email_notifier_smtp_username text,
  encrypted_email_notifier_smtp_password text,
  email_notifier_from text,
  email_notifier_to text,
  telegram_notifier_chat_id bigint,
  github_notifier_owner text,
  github_notifier_repo text,
  github_notifier_label_list text,
  jira_notifier_project_key text,
  jira_notifier_label_list text,
  linear_notifier_team_id text,
  linear_notifier_label_id_list text,
  youtrack_notifier_project_id text,
  youtrack_notifier_tag_id_list text,
  linear_notifier_priority integer,
  email_notifier_ignore_ssl_cert bool,
  gitlab_notifier_project_id text,
  gitlab_notifier_label_list text,
  ntfy_notifier_topic text
);

CREATE TABLE task_notifier (
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  notifier_id text NOT NULL REFERENCES notifier (notifier_id) ON UPDATE CASCADE ON DELETE CASCADE,
  notify_at_startup_fg bool NOT NULL,
  notify_at_end_fg bool NOT NULL,
  notify_on_failure_fg bool NOT NULL,
  notify_different_end_fg bool NOT NULL,
  PRIMARY KEY (task_id, notifier_id)
);

CREATE TABLE webhook (
  webhook_id text NOT NULL PRIMARY KEY,
  webhook_url_id text NOT NULL,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  name text NOT NULL,
  enabled_fg bool NOT NULL,
  user_id text REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE SET NULL,
  execution_condition text,
  webhook_type text NOT NULL,
  encrypted_webhook_secret text
);
CREATE UNIQUE INDEX webhook_webhook_url_id_idx ON webhook (webhook_url_id);
CREATE INDEX webhook_task_id_idx ON webhook (task_id);

-- Executions

CREATE TABLE execution (
  execution_id text NOT NULL PRIMARY KEY,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  task_id text NOT NULL REFERENCES task (task_id) ON UPDATE CASCADE ON DELETE CASCADE,
  execution_status text NOT NULL,
  start_ts bigint,
  end_ts bigint,
  end_report text,
  parent_execution_id text,
  user_id text REFERENCES "user" (user_id) ON UPDATE CASCADE ON DELETE SET NULL,
  webhook_id text REFERENCES webhook (webhook_id) ON UPDATE CASCADE ON DELETE SET NULL,
  execution_parameters text,
  tech_project_id text NOT NULL DEFAULT '',
  retry_count integer
);
CREATE INDEX execution_creation_ts_idx ON execution (creation_ts);
CREATE INDEX execution_execution_status_creation_ts_idx ON execution (execution_status, creation_ts);
CREATE INDEX execution_parent_execution_id_idx ON execution (parent_execution_id);
CREATE INDEX execution_project_id_creation_ts_idx ON execution (tech_project_id, creation_ts);
CREATE INDEX execution_project_id_execution_status_creation_ts_idx ON execution (tech_project_id, execution_status, creation_ts);
CREATE INDEX execution_task_id_idx ON execution (task_id);

CREATE TABLE sub_execution (
  execution_id text NOT NULL REFERENCES execution (execution_id) ON UPDATE CASCADE ON DELETE CASCADE,
  sub_execution_id text NOT NULL,
  creation_ts bigint NOT NULL,
  update_ts bigint NOT NULL,
  execution_status text NOT NULL,
  start_ts bigint,
  end_ts bigint,
  end_report text,
  node_id text,
  database_id text,
  order_id integer NOT NULL DEFAULT 0,
  title text,
  base_width integer,
  height integer,
  retry_count integer,
  PRIMARY KEY (execution_id, sub_execution_id)
);

-- Global settings: exactly one row

CREATE TABLE global (
  external_url text NOT NULL,
  max_concurrent_ssh_connection integer NOT NULL,
  execution_retention_period integer NOT NULL,
  backup_folder text NOT NULL DEFAULT '',
  backup_scheduled_fg bool NOT NULL DEFAULT false,
  backup_cron_expression text,
  custom_logo_content bytea,
  custom_logo_mime_type text,
  custom_logo_rounded_fg bool,
  custom_logo_update_ts bigint,
  disable_task_scheduling_fg bool DEFAULT false,
  disable_execution_counters_fg bool DEFAULT false,
  timeout integer NOT NULL DEFAULT 30,
  timeout_duration_unit text NOT NULL DEFAULT 'DAY',
  backup_timestamp_fg bool NOT NULL DEFAULT false,
  backup_max_number integer NOT NULL DEFAULT 1,
  login_welcome_message text
);

-- Scratch tables of the node and database set-filter reads: empty outside a transaction

CREATE TABLE tmp_node_filter_node_name (node_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_node_filter_tag_name (tag_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_node_filter_excluded_node_name (node_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_node_filter_excluded_tag_name (tag_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_database_filter_database_name (database_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_database_filter_tag_name (tag_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_database_filter_excluded_database_name (database_name text NOT NULL PRIMARY KEY);
CREATE TABLE tmp_database_filter_excluded_tag_name (tag_name text NOT NULL PRIMARY KEY);

-- Seed rows

INSERT INTO global (external_url, max_concurrent_ssh_connection, execution_retention_period, timeout, timeout_duration_unit, backup_folder, backup_scheduled_fg, backup_timestamp_fg, backup_max_number, disable_task_scheduling_fg, disable_execution_counters_fg)
VALUES ('http://localhost:6700', 500, 30, 30, 'DAY', '', false, false, 1, false, false);

INSERT INTO auth_provider (auth_provider_id, creation_ts, update_ts, name, enabled_fg, auth_provider_type)
VALUES ('internal', 0, 0, 'Internal users', true, 'INTERNAL');

INSERT INTO node_source (node_source_id, creation_ts, update_ts, node_source_type, name)
VALUES ('internal', 0, 0, 'INTERNAL', 'Internal nodes');

-- The scheduler account that owns scheduled runs; its times are those of this migration.
INSERT INTO "user" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, demo_fg, internal_user_name, internal_user_hashed_password, auth_provider_id)
SELECT '', now_ns, now_ns, true, 'Scheduler', false, false, 'scheduler', '', 'internal'
FROM (SELECT CAST(extract(epoch FROM clock_timestamp()) * 1000000000 AS bigint) AS now_ns) AS t;
