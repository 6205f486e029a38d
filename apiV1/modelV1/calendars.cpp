#include "apiV1/modelV1/calendars.h"

namespace quarvel::model {

void AppendJson(Json& j, const Calendar& x) {
  Put(j, "calendarId", x.calendarId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "projectId", x.projectId);
  Put(j, "calendarType", x.calendarType);
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  PutIfPresent(j, "scheduledSyncFg", x.scheduledSyncFg);
  PutIfPresent(j, "cronExpression", x.cronExpression);
}

void from_json(const Json& j, Calendar& x) {
  Get(j, "calendarId", x.calendarId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "projectId", x.projectId);
  Get(j, "calendarType", x.calendarType);
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  Get(j, "cronExpression", x.cronExpression);
}

void AppendJson(Json& j, const CalendarEdit& x) {
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  PutIfPresent(j, "urlPath", x.urlPath);
  PutIfPresent(j, "scheduledSyncFg", x.scheduledSyncFg);
  PutIfPresent(j, "cronExpression", x.cronExpression);
}

void from_json(const Json& j, CalendarEdit& x) {
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "urlPath", x.urlPath);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  Get(j, "cronExpression", x.cronExpression);
}

void AppendJson(Json& j, const CalendarNew& x) {
  Put(j, "projectId", x.projectId);
  Put(j, "calendarType", x.calendarType);
  AppendJson(j, static_cast<const CalendarEdit&>(x));
}

void from_json(const Json& j, CalendarNew& x) {
  from_json(j, static_cast<CalendarEdit&>(x));
  Get(j, "projectId", x.projectId);
  Get(j, "calendarType", x.calendarType);
}

void AppendJson(Json& j, const CalendarReport& x) {
  Put(j, "calendarId", x.calendarId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "projectId", x.projectId);
  Put(j, "calendarType", x.calendarType);
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  Put(j, "periodCount", x.periodCount);
  Put(j, "fromTs", x.fromTs);
  Put(j, "toTs", x.toTs);
  PutIfPresent(j, "scheduledSyncFg", x.scheduledSyncFg);
  PutIfPresent(j, "cronExpression", x.cronExpression);
  Put(j, "lastSyncStatus", x.lastSyncStatus);
  Put(j, "lastSyncTs", x.lastSyncTs);
}

void from_json(const Json& j, CalendarReport& x) {
  Get(j, "calendarId", x.calendarId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "projectId", x.projectId);
  Get(j, "calendarType", x.calendarType);
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "periodCount", x.periodCount);
  Get(j, "fromTs", x.fromTs);
  Get(j, "toTs", x.toTs);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  Get(j, "cronExpression", x.cronExpression);
  Get(j, "lastSyncStatus", x.lastSyncStatus);
  Get(j, "lastSyncTs", x.lastSyncTs);
}

void to_json(Json& j, const CalendarReportBundle& b) { PutBundle(j, "calendarReports", b); }
void from_json(const Json& j, CalendarReportBundle& b) { GetBundle(j, "calendarReports", b); }

void AppendJson(Json& j, const CalendarFilter& x) {
  Put(j, "calendarId", x.calendarId);
  Put(j, "projectId", x.projectId);
  Put(j, "globalFg", x.globalFg);
  Put(j, "calendarType", x.calendarType);
  Put(j, "scheduledSyncFg", x.scheduledSyncFg);
  Put(j, "name", x.name);
  Put(j, "nameSearch", x.nameSearch);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, CalendarFilter& x) {
  Get(j, "calendarId", x.calendarId);
  Get(j, "projectId", x.projectId);
  Get(j, "globalFg", x.globalFg);
  Get(j, "calendarType", x.calendarType);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  Get(j, "name", x.name);
  Get(j, "nameSearch", x.nameSearch);
  from_json(j, static_cast<ListPage&>(x));
}

void AppendJson(Json& j, const CalendarPeriod& x) {
  Put(j, "calendarId", x.calendarId);
  Put(j, "beginTs", x.beginTs);
  Put(j, "endTs", x.endTs);
}

void from_json(const Json& j, CalendarPeriod& x) {
  Get(j, "calendarId", x.calendarId);
  Get(j, "beginTs", x.beginTs);
  Get(j, "endTs", x.endTs);
}

void to_json(Json& j, const CalendarPeriodReportBundle& b) { PutBundle(j, "calendarPeriods", b); }
void from_json(const Json& j, CalendarPeriodReportBundle& b) { GetBundle(j, "calendarPeriods", b); }

void AppendJson(Json& j, const CalendarPeriodNew& x) {
  Put(j, "beginTs", x.beginTs);
  Put(j, "endTs", x.endTs);
}

void from_json(const Json& j, CalendarPeriodNew& x) {
  Get(j, "beginTs", x.beginTs);
  Get(j, "endTs", x.endTs);
}

void AppendJson(Json& j, const CalendarPeriodFilter& x) {
  Put(j, "calendarId", x.calendarId);
  Put(j, "minEndTs", x.minEndTs);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, CalendarPeriodFilter& x) {
  Get(j, "calendarId", x.calendarId);
  Get(j, "minEndTs", x.minEndTs);
  from_json(j, static_cast<ListPage&>(x));
}

void AppendJson(Json& j, const CalendarIcalImportReport& x) {
  Put(j, "periodCount", x.periodCount);
  Put(j, "errorMessage", x.errorMessage);
}

void from_json(const Json& j, CalendarIcalImportReport& x) {
  Get(j, "periodCount", x.periodCount);
  Get(j, "errorMessage", x.errorMessage);
}

}  // namespace quarvel::model
