/*
 * Adds, removes and lists the stored periods of one calendar. Both changes take the same path
 * inside a write transaction: the calendar row is read and checked, period rows are altered,
 * StoreCalendarPeriodsChange brings the calendar row in line and gives a new cache entry, and the
 * commit follows. The entry goes into the cache only after the commit, so an exception on the way
 * cannot leave uncommitted periods there. The listing uses a read-only transaction and checks the
 * reader's rights before it reads any period.
 */
#include "internal/service/calendar_period.h"

#include <algorithm>

#include "internal/service/bundle.h"
#include "internal/service/calendar.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/calendar.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// The calendar whose periods are to change: INTERNAL, and the caller may change it.
entity::CalendarEntity ReadCalendarForPeriodChange(Service& s, store::Tx& tx, const model::CalendarId& id,
                                                   const std::optional<model::UserId>& userId) {
  entity::CalendarEntity row = store::ReadCalendarEntity(s.store, tool::Context::Background(), &tx, id);
  // Comes before the check of rights, so a URL calendar gives this error whoever asks.
  if (row.CalendarType == model::CalendarType::Url) throw Error(ErrUrlCalendarPeriodsReadOnly);
  CheckCalendarWriter(s, &tx, row, userId);
  return row;
}

}  // namespace

model::CalendarPeriod CreateCalendarPeriod(Service& s, const model::CalendarId& id, const model::CalendarPeriodNew& period,
                                           const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("CreateCalendarPeriod", s.log);
  // Tested before the writer is taken. Equal bounds are refused too, so a stored period made here
  // has a length above zero.
  if (period.beginTs >= period.endTs) throw Error(ErrCalendarPeriodEndMustAfterBegin);
  const auto tx = s.store.BeginTxn();
  entity::CalendarEntity row = ReadCalendarForPeriodChange(s, *tx, id, userId);
  // Starts as the requested range and can only grow. With 0-10 and 20-30 stored, adding 10-20
  // removes both rows and leaves one, 0-30.
  entity::CalendarPeriodEntity merged{id, period.beginTs, period.endTs};
  for (const auto& stored : store::ReadOverlappingCalendarPeriodEntities(s.store, tx.get(), id, period.beginTs, period.endTs)) {
    // Rows are found by calendar and begin, and the merged row may take over this begin, so the
    // old row has to go first.
    store::DeleteCalendarPeriodEntity(s.store, tx.get(), id, stored.BeginTs);
    merged.BeginTs = std::min(merged.BeginTs, stored.BeginTs);
    merged.EndTs = std::max(merged.EndTs, stored.EndTs);
  }
  store::CreateCalendarPeriodEntity(s.store, tx.get(), merged);
  CalendarCacheEntry cache = StoreCalendarPeriodsChange(s, *tx, row);
  tx->Commit();
  PutCalendarCache(s, id, std::move(cache));
  return merged.Fill();
}

model::CalendarPeriod DeleteCalendarPeriod(Service& s, const model::CalendarId& id, std::int64_t beginTs,
                                           const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("DeleteCalendarPeriod", s.log);
  const auto tx = s.store.BeginTxn();
  entity::CalendarEntity row = ReadCalendarForPeriodChange(s, *tx, id, userId);
  // Read before the delete because the answer carries the period's end, which the caller did not
  // give.
  const entity::CalendarPeriodEntity period = store::ReadCalendarPeriodEntity(s.store, tx.get(), id, beginTs);
  store::DeleteCalendarPeriodEntity(s.store, tx.get(), id, beginTs);
  CalendarCacheEntry cache = StoreCalendarPeriodsChange(s, *tx, row);
  tx->Commit();
  PutCalendarCache(s, id, std::move(cache));
  return period.Fill();
}

model::CalendarPeriodReportBundle ReadCalendarPeriodReportBundle(Service& s, const tool::Context& ctx, const model::CalendarPeriodFilter& filter,
                                                                 const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadCalendarPeriodReportBundle", s.log);
  // Rights are checked against one calendar, so a filter that names none leaves nothing to check.
  if (!filter.calendarId) throw Error(ErrItemNotFound);
  const auto tx = s.store.BeginRoTxn();
  const entity::CalendarEntity row = store::ReadCalendarEntity(s.store, ctx, tx.get(), *filter.calendarId);
  CheckCalendarReader(s, tx.get(), row, userId);
  const auto rows = store::ReadCalendarPeriodEntities(s.store, ctx, tx.get(), filter);
  return MakeBundle<model::CalendarPeriodReportBundle>(
      filter, rows, [&] { return store::ReadCalendarPeriodEntityCount(s.store, ctx, tx.get(), filter); });
}

}  // namespace quarvel::service
