/*
 * Converts calendar, report and period rows to API records and copies request fields into a
 * calendar row.
 */
#include "internal/store/entity/calendar.h"

namespace quarvel::entity {

model::Calendar CalendarEntity::Fill() const {
  return model::Calendar{CalendarId, CreationTs, UpdateTs, ProjectId, CalendarType, Name, Description, ScheduledSyncFg,
                         CronExpression};
}

void CalendarEntity::LoadNew(const model::CalendarNew* x) {
  if (x == nullptr) return;
  // Fields added to LoadEdit thereby reach new calendars too.
  LoadEdit(x);
  // Set only here, so an edit keeps the stored type.
  CalendarType = x->calendarType;
}

void CalendarEntity::LoadEdit(const model::CalendarEdit* x) {
  if (x == nullptr) return;
  Name = x->name;
  Description = x->description;
  ScheduledSyncFg = x->scheduledSyncFg;
  CronExpression = x->cronExpression;
}

model::CalendarReport CalendarReportEntity::Fill() const {
  // Positional, and not in the row's own order: the sync status comes before its timestamp here.
  return model::CalendarReport{CalendarId, CreationTs,      UpdateTs,       ProjectId,      CalendarType,
                               Name,       Description,     PeriodCount,    FromTs,         ToTs,
                               ScheduledSyncFg, CronExpression, LastSyncStatus, LastSyncTs};
}

model::CalendarPeriod CalendarPeriodEntity::Fill() const { return model::CalendarPeriod{CalendarId, BeginTs, EndTs}; }

}  // namespace quarvel::entity
