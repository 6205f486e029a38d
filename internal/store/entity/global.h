/*
 * Splits one settings row into three views, each naming only the columns its use needs. Each view
 * lists its columns through a Columns template that passes name and field reference to a visitor,
 * and converts to or from the API types with Fill or Load. The report and edit views overlap in
 * most settings but treat the logo differently, so a setting added to both the API report and the
 * API edit has to be added to both structs, their column lists and their copy methods.
 */
#pragma once
// Row records of the single row of `global`: the settings report, the editable settings and the
// backup settings.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/global.h"
#include "internal/store/entity/blob.h"

namespace quarvel::entity {

// Read side of the settings. It has a flag for the custom logo but neither the image bytes nor
// their MIME type, so reading the report does not bring the image along.
struct GlobalReportEntity {
  std::string ExternalUrl;
  std::int64_t MaxConcurrentSshConnection = 0;
  std::int64_t Timeout = 0;
  model::DurationUnit TimeoutDurationUnit;
  std::int64_t ExecutionRetentionPeriod = 0;
  bool DisableTaskSchedulingFg = false;
  bool DisableExecutionCountersFg = false;
  bool CustomLogoFg = false;
  // Three states: empty is kept apart from false up to the API record.
  std::optional<bool> CustomLogoRoundedFg;
  std::optional<std::int64_t> CustomLogoUpdateTs;
  std::optional<std::string> LoginWelcomeMessage;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("external_url", e.ExternalUrl);
    v("max_concurrent_ssh_connection", e.MaxConcurrentSshConnection);
    v("timeout", e.Timeout);
    v("timeout_duration_unit", e.TimeoutDurationUnit);
    v("execution_retention_period", e.ExecutionRetentionPeriod);
    v("disable_task_scheduling_fg", e.DisableTaskSchedulingFg);
    v("disable_execution_counters_fg", e.DisableExecutionCountersFg);
    v("custom_logo_fg", e.CustomLogoFg);
    v("custom_logo_rounded_fg", e.CustomLogoRoundedFg);
    v("custom_logo_update_ts", e.CustomLogoUpdateTs);
    v("login_welcome_message", e.LoginWelcomeMessage);
  }

  // backendDatabaseType is the service's to set, from the configuration.
  model::GlobalReport Fill() const;
};

// Write side of the settings. In place of the report's CustomLogoFg it holds the image itself and
// its MIME type.
struct GlobalEditEntity {
  std::string ExternalUrl;
  std::int64_t MaxConcurrentSshConnection = 0;
  std::int64_t Timeout = 0;
  model::DurationUnit TimeoutDurationUnit;
  std::int64_t ExecutionRetentionPeriod = 0;
  bool DisableTaskSchedulingFg = false;
  bool DisableExecutionCountersFg = false;
  // The four logo fields start empty and Load does not fill them. A visitor over Columns still
  // meets them, so whoever stores this record has to settle their values first, or it will see
  // them as empty.
  std::optional<Blob> CustomLogoContent;
  std::optional<std::string> CustomLogoMimeType;
  std::optional<bool> CustomLogoRoundedFg;
  std::optional<std::int64_t> CustomLogoUpdateTs;
  std::optional<std::string> LoginWelcomeMessage;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("external_url", e.ExternalUrl);
    v("max_concurrent_ssh_connection", e.MaxConcurrentSshConnection);
    v("timeout", e.Timeout);
    v("timeout_duration_unit", e.TimeoutDurationUnit);
    v("execution_retention_period", e.ExecutionRetentionPeriod);
    v("disable_task_scheduling_fg", e.DisableTaskSchedulingFg);
    v("disable_execution_counters_fg", e.DisableExecutionCountersFg);
    v("custom_logo_content", e.CustomLogoContent);
    v("custom_logo_mime_type", e.CustomLogoMimeType);
    v("custom_logo_rounded_fg", e.CustomLogoRoundedFg);
    v("custom_logo_update_ts", e.CustomLogoUpdateTs);
    v("login_welcome_message", e.LoginWelcomeMessage);
  }

  // Copies the request's settings; the logo fields stay as they are (the caller sets them).
  void Load(const std::optional<model::GlobalEdit>& edit);
};

// The backup part of the same row, readable and writable through one type because Fill and Load
// cover the same five fields.
struct BackupSettingsEntity {
  std::string Folder;
  bool TimestampFg = false;
  std::int64_t MaxNumber = 0;
  bool ScheduledFg = false;
  std::optional<std::string> CronExpression;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    // The columns carry a backup_ prefix that the fields drop, so the two names have to be matched
    // here by hand.
    v("backup_folder", e.Folder);
    v("backup_timestamp_fg", e.TimestampFg);
    v("backup_max_number", e.MaxNumber);
    v("backup_scheduled_fg", e.ScheduledFg);
    v("backup_cron_expression", e.CronExpression);
  }

  model::BackupSettings Fill() const;
  void Load(const std::optional<model::BackupSettings>& settings);
};

}  // namespace quarvel::entity
