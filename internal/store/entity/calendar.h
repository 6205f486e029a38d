#pragma once
// Rows of the calendar and calendar_period tables. The address of a URL calendar stays in its
// stored (encrypted) form and never reaches a read record.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/calendars.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

struct CalendarEntity {
  model::CalendarId CalendarId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::optional<std::string> ProjectId;
  model::CalendarType CalendarType;
  std::string Name;
  std::string Description;
  std::int64_t PeriodCount = 0;
  std::optional<std::int64_t> FromTs;
  std::optional<std::int64_t> ToTs;
  std::optional<EncryptedSecret> EncryptedUrlPath;
  std::optional<bool> ScheduledSyncFg;
  std::optional<std::string> CronExpression;
  std::optional<std::int64_t> LastSyncTs;
  std::optional<model::CalendarSyncStatus> LastSyncStatus;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("calendar_id", e.CalendarId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("project_id", e.ProjectId);
    v("calendar_type", e.CalendarType);
    v("name", e.Name);
    v("description", e.Description);
    v("period_count", e.PeriodCount);
    v("from_ts", e.FromTs);
    v("to_ts", e.ToTs);
    v("encrypted_url_path", e.EncryptedUrlPath);
    v("scheduled_sync_fg", e.ScheduledSyncFg);
    v("cron_expression", e.CronExpression);
    v("last_sync_ts", e.LastSyncTs);
    v("last_sync_status", e.LastSyncStatus);
  }

  // Without the period count and span, the sync state and the address.
  model::Calendar Fill() const;
  // Name, description, schedule and type; the caller sets the id, the timestamps, the project and
  // the encrypted address.
  void LoadNew(const model::CalendarNew* x);
  // Name, description and schedule.
  void LoadEdit(const model::CalendarEdit* x);
};

struct CalendarReportEntity {
  model::CalendarId CalendarId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::optional<std::string> ProjectId;
  model::CalendarType CalendarType;
  std::string Name;
  std::string Description;
  std::int64_t PeriodCount = 0;
  std::optional<std::int64_t> FromTs;
  std::optional<std::int64_t> ToTs;
  std::optional<bool> ScheduledSyncFg;
  std::optional<std::string> CronExpression;
  std::optional<std::int64_t> LastSyncTs;
  std::optional<model::CalendarSyncStatus> LastSyncStatus;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("calendar_id", e.CalendarId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("project_id", e.ProjectId);
    v("calendar_type", e.CalendarType);
    v("name", e.Name);
    v("description", e.Description);
    v("period_count", e.PeriodCount);
    v("from_ts", e.FromTs);
    v("to_ts", e.ToTs);
    v("scheduled_sync_fg", e.ScheduledSyncFg);
    v("cron_expression", e.CronExpression);
    v("last_sync_ts", e.LastSyncTs);
    v("last_sync_status", e.LastSyncStatus);
  }

  model::CalendarReport Fill() const;
};

// A period covers [BeginTs, EndTs).
struct CalendarPeriodEntity {
  model::CalendarId CalendarId;
  std::int64_t BeginTs = 0;
  std::int64_t EndTs = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("calendar_id", e.CalendarId);
    v("begin_ts", e.BeginTs);
    v("end_ts", e.EndTs);
  }

  model::CalendarPeriod Fill() const;
};

// The number of a calendar's periods, the earliest begin and the latest end (both NULL without
// periods): what the calendar row keeps as period_count, from_ts and to_ts.
struct CalendarPeriodAggregatesEntity {
  std::int64_t PeriodCount = 0;
  std::optional<std::int64_t> FromTs;
  std::optional<std::int64_t> ToTs;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("period_count", e.PeriodCount);
    v("from_ts", e.FromTs);
    v("to_ts", e.ToTs);
  }
};

}  // namespace quarvel::entity
