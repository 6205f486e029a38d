#pragma once
// The hand-entered periods of INTERNAL calendars: add (merged with every stored period it
// overlaps or touches), remove by exact begin, and list. The periods of a URL calendar change only
// through its sync ("Periods of an URL calendar can only be updated via URL sync", also for
// administrators). The role rules are those of calendar.h: without a user id nothing is checked.
#include <cstdint>
#include <optional>

#include "apiV1/modelV1/calendars.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Gives the stored period, widened by the periods it was merged with.
model::CalendarPeriod CreateCalendarPeriod(Service& s, const model::CalendarId& id, const model::CalendarPeriodNew& period,
                                           const std::optional<model::UserId>& userId);
// The period that begins exactly at beginTs; "Unable to find the item" when none does.
model::CalendarPeriod DeleteCalendarPeriod(Service& s, const model::CalendarId& id, std::int64_t beginTs,
                                           const std::optional<model::UserId>& userId);
// Ascending by begin; a filter without calendarId gives "Unable to find the item".
model::CalendarPeriodReportBundle ReadCalendarPeriodReportBundle(Service& s, const tool::Context& ctx, const model::CalendarPeriodFilter& filter,
                                                                 const std::optional<model::UserId>& userId);

}  // namespace quarvel::service
