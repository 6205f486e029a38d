#pragma once
// Calendars: named sets of periods that gate the scheduled runs of tasks. An INTERNAL calendar's
// periods are entered by hand (calendar_period.h) or imported from an iCalendar text; a URL
// calendar's come only from the iCalendar document at its address, synchronised on request or on
// its own cron schedule. The address is stored encrypted and never read back.
//
// A global calendar (no project) is read by everyone and changed by administrators only ("Only
// admin user can manage global calendars"); a project calendar is read and changed by the
// MANAGERs of its project. Operations take the caller's user id only for a caller who is not an
// administrator; without one nothing is checked (administrators, the scheduler). Lists show a
// user the global calendars and those of the projects they manage.
//
// Every change of periods keeps a calendar's periods merged (none overlapping or touching),
// refreshes period_count, from_ts, to_ts and update_ts, and puts the new calendar-cache entry
// after its commit. Creation, update and deletion keep the scheduler's sync entry in step.
#include <optional>
#include <string_view>

#include "apiV1/modelV1/calendars.h"
#include "internal/service/service.h"
#include "internal/store/entity/calendar.h"

namespace quarvel::service {

model::CalendarReportBundle ReadCalendarReportBundle(Service& s, const tool::Context& ctx, const model::CalendarFilter& filter,
                                                     const std::optional<model::UserId>& userId);
// "Unable to find the item" also for a calendar the user may not see.
model::CalendarReport ReadCalendarReport(Service& s, const tool::Context& ctx, const model::CalendarId& id, const std::optional<model::UserId>& userId);
model::Calendar ReadCalendar(Service& s, const tool::Context& ctx, const model::CalendarId& id, const std::optional<model::UserId>& userId);
model::Calendar CreateCalendar(Service& s, model::CalendarNew calendar, const std::optional<model::UserId>& userId);
// Type and project never change; an absent or empty urlPath keeps the stored address; an edit
// without scheduledSyncFg turns the scheduled sync off.
model::Calendar UpdateCalendar(Service& s, const model::CalendarId& id, model::CalendarEdit edit,
                               const std::optional<model::UserId>& userId);
// Refused while a task names the calendar. Gives the calendar as it was.
model::Calendar DeleteCalendar(Service& s, const model::CalendarId& id, const std::optional<model::UserId>& userId);

// Normalises the edit in place: the name trimmed and required; for a URL calendar the address
// trimmed (required when urlRequired), the cron expression trimmed and required and valid (five
// fields) while the scheduled sync is on, dropped otherwise; any other type keeps neither.
void checkCalendarEdit(model::CalendarEdit& edit, model::CalendarType type, bool urlRequired);

// Loads an iCalendar text into an INTERNAL calendar: its periods replace the stored ones, or with
// append are merged with them. A text that cannot be applied is answered in errorMessage
// ("Invalid iCal content: ...") and changes nothing.
model::CalendarIcalImportReport ImportCalendarIcal(Service& s, const model::CalendarId& id, std::string_view document,
                                                   bool append, const std::optional<model::UserId>& userId);
// Fetches a URL calendar's document and replaces its periods; the outcome goes into
// errorMessage and the stored last sync status and time, never into a failure. The address must
// be http or https, and unless the configuration allows it, must not reach a loopback,
// link-local or private network address.
model::CalendarIcalImportReport SyncCalendarUrl(Service& s, const model::CalendarId& id,
                                                const std::optional<model::UserId>& userId);

// Shared by the calendar files (tx may be null: the check reads on its own).
// The role rule of a read: a project calendar needs a MANAGER, a global one is open to all.
void CheckCalendarReader(Service& s, store::Tx* tx, const entity::CalendarEntity& row,
                         const std::optional<model::UserId>& userId);
// The role rule of a change: a global calendar needs an administrator, a project calendar a MANAGER.
void CheckCalendarWriter(Service& s, store::Tx* tx, const entity::CalendarEntity& row,
                         const std::optional<model::UserId>& userId);
// Refreshes the row's period aggregates and update time from the stored periods, writes it, and
// builds the cache entry to put after the commit.
CalendarCacheEntry StoreCalendarPeriodsChange(Service& s, store::Tx& tx, entity::CalendarEntity& row);

}  // namespace quarvel::service
