/*
 * Reads, creates, edits and deletes calendars, with the access checks and the follow-up work each
 * change needs. A change normalises its input, checks the caller's rights and writes the row
 * inside one transaction; after the commit it brings the in-memory period cache and the scheduler
 * into line where they are affected. That order matters, because neither of them is rolled back
 * with the transaction. StoreCalendarPeriodsChange serves code that alters periods: it refreshes
 * the row within the caller's transaction and leaves the commit and the cache put to the caller.
 */
#include "internal/service/calendar.h"

#include <exception>
#include <string>

#include "internal/service/bundle.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/cron.h"
#include "internal/service/scheduler.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/calendar.h"
#include "internal/store/project.h"
#include "internal/store/project_member.h"
#include "internal/store/task.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

entity::EncryptedSecret EncryptCalendarUrl(Service& s, const std::string& url) {
  return EncryptSecretOrWarn(s, url, "Unable to encrypt calendar url");
}

// After the commit: the scheduler follows the stored sync switch.
void FollowSchedule(Service& s, const entity::CalendarEntity& row) {
  // Both the switch and a cron expression are needed to schedule; in any other case an existing
  // entry is removed, so switching the sync off takes effect here too.
  if (row.ScheduledSyncFg.value_or(false) && row.CronExpression) s.scheduler->ScheduleCalendar(row.CalendarId, *row.CronExpression);
  else s.scheduler->UnscheduleCalendar(row.CalendarId);
}

}  // namespace

void checkCalendarEdit(model::CalendarEdit& edit, model::CalendarType type, bool urlRequired) {
  edit.name = std::string(tool::TrimSpace(edit.name));
  if (edit.name.empty()) throw Error(ErrCalendarNameEmpty);
  // Returns before the schedule check, so a cron expression sent for another calendar type is
  // discarded rather than validated.
  if (type != model::CalendarType::Url) {
    edit.urlPath.reset();
    edit.scheduledSyncFg.reset();
    edit.cronExpression.reset();
    return;
  }
  // An address of blanks becomes empty: creation then rejects it with ErrURLEmpty, while an update
  // accepts it and keeps the stored address.
  if (edit.urlPath) edit.urlPath = std::string(tool::TrimSpace(*edit.urlPath));
  if (urlRequired && (!edit.urlPath || edit.urlPath->empty())) throw Error(ErrURLEmpty);
  checkScheduledSync(edit.scheduledSyncFg, edit.cronExpression);
}

void CheckCalendarReader(Service& s, store::Tx* tx, const entity::CalendarEntity& row,
                         const std::optional<model::UserId>& userId) {
  if (userId && row.ProjectId) store::CheckAtLeastProjectManager(s.store, tx, *userId, *row.ProjectId);
}

void CheckCalendarWriter(Service& s, store::Tx* tx, const entity::CalendarEntity& row,
                         const std::optional<model::UserId>& userId) {
  if (!userId) return;
  // Without a project there is no manager role to check, so a caller with a user id is refused
  // outright.
  if (!row.ProjectId) throw Error(ErrAdminUserManageGlobalCalendars);
  store::CheckAtLeastProjectManager(s.store, tx, *userId, *row.ProjectId);
}

// The caller must have written its period changes through this tx first, as the aggregates are
// read from it.
CalendarCacheEntry StoreCalendarPeriodsChange(Service& s, store::Tx& tx, entity::CalendarEntity& row) {
  const entity::CalendarPeriodAggregatesEntity aggregates = store::ReadCalendarPeriodAggregates(s.store, &tx, row.CalendarId);
  row.PeriodCount = aggregates.PeriodCount;
  row.FromTs = aggregates.FromTs;
  row.ToTs = aggregates.ToTs;
  row.UpdateTs = tool::NowNs();
  // Must come before the cache build, which reads the row again and takes its UpdateTs as the
  // entry's version; built earlier, the entry would carry the old version.
  store::UpdateCalendarEntity(s.store, &tx, row);
  return buildCalendarCache(s, tx, row.CalendarId);
}

model::CalendarReportBundle ReadCalendarReportBundle(Service& s, const tool::Context& ctx, const model::CalendarFilter& filter,
                                                     const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadCalendarReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadCalendarReportEntities(s.store, ctx, tx.get(), filter, userId);
  // The total is passed as a lambda so that its query runs only if the page size and offset do not
  // settle it.
  return MakeBundle<model::CalendarReportBundle>(
      filter, rows, [&] { return store::ReadCalendarReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

model::CalendarReport ReadCalendarReport(Service& s, const tool::Context& ctx, const model::CalendarId& id, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadCalendarReport", s.log);
  model::CalendarFilter filter;
  filter.calendarId = id;
  // Goes through the list query with the id as filter, so the list's visibility rule applies; a
  // hidden calendar and a missing one both give no rows.
  const auto rows = store::ReadCalendarReportEntities(s.store, ctx, nullptr, filter, userId);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::Calendar ReadCalendar(Service& s, const tool::Context& ctx, const model::CalendarId& id, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadCalendar", s.log);
  const auto tx = s.store.BeginRoTxn();
  const entity::CalendarEntity row = store::ReadCalendarEntity(s.store, ctx, tx.get(), id);
  CheckCalendarReader(s, tx.get(), row, userId);
  return row.Fill();
}

model::Calendar CreateCalendar(Service& s, model::CalendarNew calendar, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("CreateCalendar", s.log);
  checkCalendarEdit(calendar, calendar.calendarType, true);
  entity::CalendarEntity row;
  row.LoadNew(&calendar);
  // The dereference relies on checkCalendarEdit having been called with urlRequired, which rejects
  // a missing address.
  if (calendar.calendarType == model::CalendarType::Url) row.EncryptedUrlPath = EncryptCalendarUrl(s, *calendar.urlPath);

  const auto tx = s.store.BeginTxn();
  if (calendar.projectId) {
    try {
      store::ReadProjectEntity(s.store, tool::Context::Background(), tx.get(), *calendar.projectId);
    } catch (const Error& e) {
      // Translated so that the caller learns the project id is wrong; a plain not-found would read
      // as if the calendar were missing.
      if (Is(e, ErrItemNotFound)) throw Error(ErrUnknownProjectId);
      throw;
    }
    if (userId) store::CheckAtLeastProjectManager(s.store, tx.get(), *userId, *calendar.projectId);
  } else if (userId) {
    throw Error(ErrAdminUserManageGlobalCalendars);
  }
  row.CalendarId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.ProjectId = calendar.projectId;
  store::CreateCalendarEntity(s.store, tx.get(), row);
  tx->Commit();

  // A new calendar has no periods, so it gets an empty record. A null one would mark it as
  // deleted.
  PutCalendarCache(s, row.CalendarId, CalendarCacheEntry{row.UpdateTs, std::make_shared<const model::CalendarCache>()});
  // The id was created just now, so there is no earlier schedule to remove when the sync is off.
  if (row.ScheduledSyncFg.value_or(false)) FollowSchedule(s, row);
  return row.Fill();
}

model::Calendar UpdateCalendar(Service& s, const model::CalendarId& id, model::CalendarEdit edit,
                               const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("UpdateCalendar", s.log);
  const auto tx = s.store.BeginTxn();
  entity::CalendarEntity row = store::ReadCalendarEntity(s.store, tool::Context::Background(), tx.get(), id);
  // The type comes from the stored row, since the edit cannot change it; hence the read before the
  // check.
  checkCalendarEdit(edit, row.CalendarType, false);
  CheckCalendarWriter(s, tx.get(), row, userId);
  row.LoadEdit(&edit);
  if (row.CalendarType == model::CalendarType::Url && edit.urlPath && !edit.urlPath->empty())
    row.EncryptedUrlPath = EncryptCalendarUrl(s, *edit.urlPath);
  row.UpdateTs = tool::NowNs();
  store::UpdateCalendarEntity(s.store, tx.get(), row);
  // No cache put follows: the periods are unchanged, and the cached entry's older version still
  // gives way to that of a later period change.
  tx->Commit();
  FollowSchedule(s, row);
  return row.Fill();
}

model::Calendar DeleteCalendar(Service& s, const model::CalendarId& id, const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("DeleteCalendar", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::CalendarEntity row = store::ReadCalendarEntity(s.store, tool::Context::Background(), tx.get(), id);
  CheckCalendarWriter(s, tx.get(), row, userId);
  model::TaskFilter linked;
  linked.calendarId = id;
  // Counted without a user id, so that linked tasks the caller may not see also block the delete.
  if (store::ReadTaskReportEntityCount(s.store, tool::Context(), tx.get(), linked, std::nullopt) > 0)
    throw Error(ErrLinkedTaskExists);
  store::DeleteCalendarEntity(s.store, tx.get(), id);
  tx->Commit();
  // The time is taken after the commit, and it becomes the version that keeps late puts of older
  // entries out.
  RemoveCalendarCache(s, id, tool::NowNs());
  s.scheduler->UnscheduleCalendar(id);
  return row.Fill();
}

}  // namespace quarvel::service
