#pragma once
// Calendars and their periods, and the cached form of a calendar's coming periods.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// No projectId: a global calendar.
struct Calendar {
  CalendarId calendarId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<ProjectId> projectId;
  CalendarType calendarType;
  std::string name;
  std::string description;
  std::optional<bool> scheduledSyncFg;  // URL calendars only
  std::optional<std::string> cronExpression;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("calendarId", x.calendarId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("projectId", x.projectId);
    f("calendarType", x.calendarType);
    f("name", x.name);
    f("description", x.description);
    f("scheduledSyncFg", x.scheduledSyncFg, Optional);
    f("cronExpression", x.cronExpression, Optional);
  }
};

// urlPath (URL calendars) is the address of the iCalendar file: stored encrypted, never read back.
struct CalendarEdit {
  std::string name;
  std::string description;
  std::optional<std::string> urlPath;
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> cronExpression;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("description", x.description);
    f("urlPath", x.urlPath, Optional);
    f("scheduledSyncFg", x.scheduledSyncFg, Optional);
    f("cronExpression", x.cronExpression, Optional);
  }
};

struct CalendarNew : CalendarEdit {
  std::optional<ProjectId> projectId;
  CalendarType calendarType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("calendarType", x.calendarType);
    CalendarEdit::Fields(x, f);
  }
};

// A list row: the number of periods, the span they cover and the last synchronisation.
struct CalendarReport {
  CalendarId calendarId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<ProjectId> projectId;
  CalendarType calendarType;
  std::string name;
  std::string description;
  std::int64_t periodCount = 0;
  std::optional<std::int64_t> fromTs;
  std::optional<std::int64_t> toTs;
  std::optional<bool> scheduledSyncFg;  // URL calendars only
  std::optional<std::string> cronExpression;
  std::optional<CalendarSyncStatus> lastSyncStatus;
  std::optional<std::int64_t> lastSyncTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("calendarId", x.calendarId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("projectId", x.projectId);
    f("calendarType", x.calendarType);
    f("name", x.name);
    f("description", x.description);
    f("periodCount", x.periodCount);
    f("fromTs", x.fromTs);
    f("toTs", x.toTs);
    f("scheduledSyncFg", x.scheduledSyncFg, Optional);
    f("cronExpression", x.cronExpression, Optional);
    f("lastSyncStatus", x.lastSyncStatus);
    f("lastSyncTs", x.lastSyncTs);
  }
};

using CalendarReportBundle = ReportBundle<CalendarReport>;
template <>
inline constexpr const char* kBundleKey<CalendarReport> = "calendarReports";

struct CalendarFilter : ListPage {
  std::optional<CalendarId> calendarId;
  std::optional<ProjectId> projectId;
  std::optional<bool> globalFg;
  std::optional<CalendarType> calendarType;
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> name;
  std::optional<std::string> nameSearch;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("calendarId", x.calendarId);
    f("projectId", x.projectId);
    f("globalFg", x.globalFg);
    f("calendarType", x.calendarType);
    f("scheduledSyncFg", x.scheduledSyncFg);
    f("name", x.name);
    f("nameSearch", x.nameSearch);
    ListPage::Fields(x, f);
  }
};

// From beginTs (included) to endTs (excluded).
struct CalendarPeriod {
  CalendarId calendarId;
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("calendarId", x.calendarId);
    f("beginTs", x.beginTs);
    f("endTs", x.endTs);
  }
};

using CalendarPeriodReportBundle = ReportBundle<CalendarPeriod>;
template <>
inline constexpr const char* kBundleKey<CalendarPeriod> = "calendarPeriods";

struct CalendarPeriodNew {
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("beginTs", x.beginTs);
    f("endTs", x.endTs);
  }
};

struct CalendarPeriodFilter : ListPage {
  std::optional<CalendarId> calendarId;
  std::optional<std::int64_t> minEndTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("calendarId", x.calendarId);
    f("minEndTs", x.minEndTs);
    ListPage::Fields(x, f);
  }
};

// Answer of an iCalendar import: the number of periods stored, or the error message.
struct CalendarIcalImportReport {
  std::int64_t periodCount = 0;
  std::optional<std::string> errorMessage;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("periodCount", x.periodCount);
    f("errorMessage", x.errorMessage);
  }
};

// One cached period (in memory only).
struct CalendarPeriodCache {
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;
};

// The coming periods of one calendar as the service caches them (in memory only).
struct CalendarCache {
  std::vector<CalendarPeriodCache> periods;
  std::int64_t fromTs = 0;
  std::int64_t toTs = 0;
};

}  // namespace quarvel::model
