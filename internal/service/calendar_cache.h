#pragma once
// The calendar cache: per calendar, its periods that had not ended when the entry was built,
// ascending, neither overlapping nor touching, so that the scheduler's firings and the next-run
// times of task lists ask "is this instant in a period?" without the database (one map lookup and
// one bisection). Filled once at start; a writer of periods builds the new entry inside its write
// transaction and puts it after the commit; a deleted calendar's entry goes.
//
// Entries carry the version they were built from (the calendar row's update_ts; for a deleted
// calendar the time of the delete): an older entry never replaces a newer one, and a late put
// does not bring a deleted calendar back. A stored record is never changed: readers keep a
// consistent snapshot for as long as they hold it. Nothing rebuilds entries on a timer: a period
// that ends after its entry was built stays listed and simply stops matching.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "apiV1/modelV1/calendars.h"
#include "internal/service/versioned_cache.h"
#include "internal/store/store.h"

namespace quarvel::service {

class Service;

struct CalendarCacheEntry {
  std::int64_t version = 0;
  std::shared_ptr<const model::CalendarCache> cache;  // null: the calendar was deleted
};

using CalendarCacheMap = VersionedCache<CalendarCacheEntry>;

// Builds every calendar's entry at start, holding the write lock throughout; throws the first failure.
void initCalendarCache(Service& s);
// The entry of the calendar as the transaction sees it: its periods ending after now.
CalendarCacheEntry buildCalendarCache(Service& s, store::Tx& tx, const model::CalendarId& id);
// After the commit of the transaction that built the entry: stores it unless a newer one is there.
void PutCalendarCache(Service& s, const model::CalendarId& id, CalendarCacheEntry entry);
// After a committed delete; deletedTs is the time of the delete (nanoseconds).
void RemoveCalendarCache(Service& s, const model::CalendarId& id, std::int64_t deletedTs);
// The calendar's periods, or null when the cache does not know it.
std::shared_ptr<const model::CalendarCache> ReadCalendarCache(Service& s, const model::CalendarId& id);
// Whether t lies in one of the calendar's cached periods; false for a calendar the cache does not know.
bool MatchCalendarPeriod(Service& s, const model::CalendarId& id, std::chrono::system_clock::time_point t);

// The period [begin, end) that holds ts, if any (entry may be null: no periods).
std::optional<model::CalendarPeriodCache> periodContaining(const model::CalendarCache* entry, std::int64_t ts);
// The begin of the first period that begins strictly after ts, if any.
std::optional<std::int64_t> nextPeriodBegin(const model::CalendarCache* entry, std::int64_t ts);

}  // namespace quarvel::service
