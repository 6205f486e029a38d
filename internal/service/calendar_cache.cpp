/*
 * Answers from memory whether an instant lies in one of a calendar's periods and when the next
 * period begins. Entries are built from the database, in bulk at start or for one calendar inside
 * a writer's transaction, and then kept in the service's versioned map. Lookups take a shared
 * snapshot and bisect its periods, which relies on them being ascending and disjoint.
 */
#include "internal/service/calendar_cache.h"

#include <algorithm>
#include <iterator>

#include "internal/service/service.h"
#include "internal/store/calendar.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

std::shared_ptr<const model::CalendarCache> BuildPeriods(Service& s, store::Tx& tx, const model::CalendarId& id) {
  model::CalendarPeriodFilter filter;
  filter.calendarId = id;
  filter.minEndTs = tool::NowNs();
  model::CalendarCache cache;
  for (const entity::CalendarPeriodEntity& row : store::ReadCalendarPeriodEntities(s.store, tool::Context::Background(), &tx, filter))
    cache.periods.push_back({row.BeginTs, row.EndTs});
  // As the periods are sorted and disjoint, the first begin and the last end span them all:
  // [10,20) and [30,40) give 10 and 40.
  if (!cache.periods.empty()) {
    cache.fromTs = cache.periods.front().beginTs;
    cache.toTs = cache.periods.back().endTs;
  }
  return std::make_shared<const model::CalendarCache>(std::move(cache));
}

// The first period that begins after ts.
std::vector<model::CalendarPeriodCache>::const_iterator FirstBeginAfter(const model::CalendarCache& entry, std::int64_t ts) {
  // A period beginning exactly at ts is passed over: with begins 10 and 30, ts 29 finds 30 and ts
  // 30 finds the end.
  return std::upper_bound(entry.periods.begin(), entry.periods.end(), ts,
                          [](std::int64_t t, const model::CalendarPeriodCache& p) { return t < p.beginTs; });
}

}  // namespace

void initCalendarCache(Service& s) {
  s.calendarCache.Fill([&s](CalendarCacheMap::Map& map) {
    s.store.Read(nullptr, [&](store::Tx& tx) {
      // The empty filter and absent user id select the calendars of all projects and the global
      // ones.
      for (const entity::CalendarReportEntity& row : store::ReadCalendarReportEntities(s.store, tool::Context::Background(), &tx, {}, std::nullopt))
        map[row.CalendarId] = CalendarCacheEntry{row.UpdateTs, BuildPeriods(s, tx, row.CalendarId)};
    });
  });
}

CalendarCacheEntry buildCalendarCache(Service& s, store::Tx& tx, const model::CalendarId& id) {
  return CalendarCacheEntry{store::ReadCalendarEntity(s.store, tool::Context::Background(), &tx, id).UpdateTs, BuildPeriods(s, tx, id)};
}

void PutCalendarCache(Service& s, const model::CalendarId& id, CalendarCacheEntry entry) {
  s.calendarCache.Put(id, std::move(entry));
}

// Stores a null entry instead of erasing: after a delete at 200, a late put of version 150 loses
// to it.
void RemoveCalendarCache(Service& s, const model::CalendarId& id, std::int64_t deletedTs) {
  PutCalendarCache(s, id, CalendarCacheEntry{deletedTs, nullptr});
}

std::shared_ptr<const model::CalendarCache> ReadCalendarCache(Service& s, const model::CalendarId& id) {
  return s.calendarCache.Read(id);
}

bool MatchCalendarPeriod(Service& s, const model::CalendarId& id, std::chrono::system_clock::time_point t) {
  // The local shared_ptr keeps the snapshot alive while the raw pointer is in use, even if a new
  // entry is put meanwhile.
  const auto entry = ReadCalendarCache(s, id);
  return periodContaining(entry.get(), std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count())
      .has_value();
}

std::optional<model::CalendarPeriodCache> periodContaining(const model::CalendarCache* entry, std::int64_t ts) {
  if (entry == nullptr) return std::nullopt;
  const auto next = FirstBeginAfter(*entry, ts);
  // No period has begun by ts; this also keeps std::prev from stepping before the first element.
  if (next == entry->periods.begin()) return std::nullopt;
  const model::CalendarPeriodCache& period = *std::prev(next);  // the last one beginning at or before ts
  // The end is exclusive: for [10,20), ts 19 matches and ts 20 does not.
  if (ts < period.endTs) return period;
  return std::nullopt;
}

// A period already running at ts is not reported, even if it began at that very instant;
// periodContaining finds that one.
std::optional<std::int64_t> nextPeriodBegin(const model::CalendarCache* entry, std::int64_t ts) {
  if (entry == nullptr) return std::nullopt;
  const auto next = FirstBeginAfter(*entry, ts);
  if (next == entry->periods.end()) return std::nullopt;
  return next->beginTs;
}

}  // namespace quarvel::service
