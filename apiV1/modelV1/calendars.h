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
};

void AppendJson(Json& j, const Calendar& x);
void from_json(const Json& j, Calendar& x);

// urlPath (URL calendars) is the address of the iCalendar file: stored encrypted, never read back.
struct CalendarEdit {
  std::string name;
  std::string description;
  std::optional<std::string> urlPath;
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> cronExpression;
};

void AppendJson(Json& j, const CalendarEdit& x);
void from_json(const Json& j, CalendarEdit& x);

struct CalendarNew : CalendarEdit {
  std::optional<ProjectId> projectId;
  CalendarType calendarType;
};

void AppendJson(Json& j, const CalendarNew& x);
void from_json(const Json& j, CalendarNew& x);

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
};

void AppendJson(Json& j, const CalendarReport& x);
void from_json(const Json& j, CalendarReport& x);

using CalendarReportBundle = ReportBundle<CalendarReport>;

void to_json(Json& j, const CalendarReportBundle& b);
void from_json(const Json& j, CalendarReportBundle& b);

struct CalendarFilter : ListPage {
  std::optional<CalendarId> calendarId;
  std::optional<ProjectId> projectId;
  std::optional<bool> globalFg;
  std::optional<CalendarType> calendarType;
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> name;
  std::optional<std::string> nameSearch;
};

void AppendJson(Json& j, const CalendarFilter& x);
void from_json(const Json& j, CalendarFilter& x);

// From beginTs (included) to endTs (excluded).
struct CalendarPeriod {
  CalendarId calendarId;
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;
};

void AppendJson(Json& j, const CalendarPeriod& x);
void from_json(const Json& j, CalendarPeriod& x);

using CalendarPeriodReportBundle = ReportBundle<CalendarPeriod>;

void to_json(Json& j, const CalendarPeriodReportBundle& b);
void from_json(const Json& j, CalendarPeriodReportBundle& b);

struct CalendarPeriodNew {
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;
};

void AppendJson(Json& j, const CalendarPeriodNew& x);
void from_json(const Json& j, CalendarPeriodNew& x);

struct CalendarPeriodFilter : ListPage {
  std::optional<CalendarId> calendarId;
  std::optional<std::int64_t> minEndTs;
};

void AppendJson(Json& j, const CalendarPeriodFilter& x);
void from_json(const Json& j, CalendarPeriodFilter& x);

// Answer of an iCalendar import: the number of periods stored, or the error message.
struct CalendarIcalImportReport {
  std::int64_t periodCount = 0;
  std::optional<std::string> errorMessage;
};

void AppendJson(Json& j, const CalendarIcalImportReport& x);
void from_json(const Json& j, CalendarIcalImportReport& x);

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
