/*
 * Reads and writes the one row of `global` through entity structs that each cover their own set of
 * columns, and copies the whole database for a backup. The report read replaces a failure with
 * default values, while the edit and backup-settings reads let the error reach the caller. An
 * update binds a whole entity, so callers load the row, change it and write it back.
 */
#include "internal/store/global.h"

#include "internal/store/binding.h"
#include "internal/store/column_list.h"

namespace quarvel::store {

entity::GlobalReportEntity DefaultGlobalReportEntity() {
  // The seed values of a new database, so that a failed read never means zero timeouts.
  entity::GlobalReportEntity e;
  e.ExternalUrl = "http://localhost:6700";
  e.MaxConcurrentSshConnection = 500;
  e.Timeout = 30;
  // Number and unit count together: 30 with Day is thirty days, so changing one alone changes the
  // length.
  e.TimeoutDurationUnit = model::DurationUnit::Day;
  e.ExecutionRetentionPeriod = 30;
  return e;
}

entity::GlobalReportEntity ReadGlobalReportEntity(Store& s, bool* fallback) {
  if (fallback != nullptr) *fallback = false;
  try {
    // Begun inside the try, so a transaction that cannot start also ends in the defaults, just as
    // a missing row does.
    auto tx = s.BeginRoTxn();
    return NamedGet<entity::GlobalReportEntity>(
        *tx,
        "SELECT external_url, max_concurrent_ssh_connection, timeout, timeout_duration_unit, execution_retention_period, "
        "disable_task_scheduling_fg, disable_execution_counters_fg, custom_logo_content IS NOT NULL AS custom_logo_fg, "
        "custom_logo_rounded_fg, custom_logo_update_ts, login_welcome_message FROM global",
        {});
  } catch (const std::exception& e) {
    s.Log().Error("Unable to load global report settings (fallback to default)", {{"error", e}});
    if (fallback != nullptr) *fallback = true;
    return DefaultGlobalReportEntity();
  }
}

entity::GlobalEditEntity ReadGlobalEditEntity(Store& s, Tx* tx) {
  // Built on each call because the hexadecimal expression comes from this store; a static text
  // would keep the first store's form.
  const std::string sql =
      "SELECT external_url, max_concurrent_ssh_connection, timeout, timeout_duration_unit, execution_retention_period, "
      "disable_task_scheduling_fg, disable_execution_counters_fg, " +
      s.HexColumn("custom_logo_content") +
      " AS custom_logo_content, custom_logo_mime_type, custom_logo_rounded_fg, custom_logo_update_ts, "
      "login_welcome_message FROM global";
  return s.Read(tx, [&](Tx& t) { return NamedGet<entity::GlobalEditEntity>(t, sql, {}); });
}

void UpdateGlobalEditEntity(Store& s, Tx* tx, const entity::GlobalEditEntity& e) {
  static const std::string sql = UpdateStatement<entity::GlobalEditEntity>("global", "", {});
  s.Write(tx, [&](Tx& t) { ExecEntity(t, sql, e); });
}

entity::BackupSettingsEntity ReadBackupSettingsEntity(Store& s) {
  auto tx = s.BeginRoTxn();
  static const std::string sql = "SELECT " + ColumnList<entity::BackupSettingsEntity>("") + " FROM global";
  return NamedGet<entity::BackupSettingsEntity>(*tx, sql, {});
}

void UpdateBackupSettingsEntity(Store& s, const entity::BackupSettingsEntity& e) {
  static const std::string sql = UpdateStatement<entity::BackupSettingsEntity>("global", "", {});
  s.Write(nullptr, [&](Tx& t) { ExecEntity(t, sql, e); });
}

void LaunchBackup(Store& s, const std::string& filename) {
  // SQLite refuses VACUUM inside an open transaction, so this runs directly on the writer session
  // instead of through Write.
  s.WriterSession()->Exec("VACUUM INTO :filename", {{"filename", filename}});
}

}  // namespace quarvel::store
