/*
 * Gathers the row counts of the support report in one SELECT and returns them as a StatEntity.
 * ReadStat binds two creation times, runs the statement through Store::Read, and NamedGet turns
 * the single result row into the entity. Nothing is kept between calls but the constant query
 * text.
 */
#include "internal/store/stat.h"

#include "internal/store/binding.h"

namespace quarvel::store {

entity::StatEntity ReadStat(Store& s, Tx* tx, std::int64_t minCreationTs1d, std::int64_t minCreationTs7d) {
  // A SELECT without a FROM of its own gives exactly one row, and count(*) over an empty table is
  // 0, so empty tables yield zeros rather than a missing row. The aliases are the names by which
  // columns are found, so a renamed alias needs the same change where StatEntity is bound. A task
  // type not listed here adds only to task_count and, by its flags, to the parameterizable and
  // scheduled counts.
  static const std::string sql =
      "SELECT "
      "(SELECT count(*) FROM auth_provider WHERE enabled_fg = true) AS auth_provider_count, "
      "(SELECT count(*) FROM auth_provider WHERE enabled_fg = true AND scim_enabled_fg = true) AS scim_auth_provider_count, "
      "(SELECT count(*) FROM \"user\" WHERE enabled_fg = true AND user_id != '') AS user_count, "
      "(SELECT count(*) FROM team) AS team_count, "
      "(SELECT count(*) FROM credential) AS credential_count, "
      "(SELECT count(*) FROM calendar) AS calendar_count, "
      "(SELECT count(*) FROM project) AS project_count, "
      "(SELECT count(*) FROM task) AS task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'LOCAL_COMMAND') AS local_command_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'COMMAND') AS command_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'BASH_SCRIPT') AS bash_script_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'POWERSHELL_SCRIPT') AS powershell_script_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'ANSIBLE_PLAYBOOK') AS ansible_playbook_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'SQL_SCRIPT') AS sql_script_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'SQL_REPORT') AS sql_report_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'HTTP_REQUEST') AS http_request_task_count, "
      "(SELECT count(*) FROM task WHERE task_type = 'WORKFLOW') AS workflow_task_count, "
      "(SELECT count(*) FROM task WHERE parameterizable_fg = true) AS parameterizable_task_count, "
      "(SELECT count(*) FROM task WHERE scheduled_fg = true) AS scheduled_task_count, "
      "(SELECT count(*) FROM webhook) AS webhook_count, "
      "(SELECT count(*) FROM notifier) AS notifier_count, "
      "(SELECT count(*) FROM node) AS node_count, "
      "(SELECT count(*) FROM database) AS database_count, "
      "(SELECT count(*) FROM execution WHERE creation_ts >= :min_creation_ts_1d) AS execution_count_1d, "
      "(SELECT count(*) FROM execution WHERE creation_ts >= :min_creation_ts_7d) AS execution_count_7d";
  // Both bounds are points in time, not ages, and a row exactly at a bound counts. An execution
  // newer than both appears in both columns.
  const Params params{{"min_creation_ts_1d", minCreationTs1d}, {"min_creation_ts_7d", minCreationTs7d}};
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::StatEntity>(t, sql, params); });
}

}  // namespace quarvel::store
