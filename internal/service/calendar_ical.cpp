#include "internal/service/calendar_ical.h"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <date/tz.h>

#include "internal/service/serviceerror/error.h"

namespace quarvel::service {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kWindowBeforeNowS = 90 * 86'400;
constexpr int kWindowYearsAfterNow = 10;
// Instants this far from the epoch still fit in 64-bit nanoseconds (about the years 1680 to 2260).
constexpr std::int64_t kMaxAbsSeconds = 9'000'000'000;

Error InvalidContent(const std::string& reason) { return Error("Invalid iCal content: " + reason); }

struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

// A wall-clock time and the zone it is read in (null: UTC).
struct WallTime {
  icaltimetype time;
  const date::time_zone* zone = nullptr;
};

// The zones named in one document, looked up once each; null for a name that is not a zone.
class ZoneLookup {
 public:
  const date::time_zone* Find(const std::string& name) {
    auto [it, added] = zones_.try_emplace(name, nullptr);
    if (added) {
      try {
        it->second = date::locate_zone(name);
      } catch (const std::exception&) {
      }
    }
    return it->second;
  }

 private:
  std::map<std::string, const date::time_zone*> zones_;
};

// The instant of a wall-clock time in seconds; none for a time that does not exist on the
// calendar or lies outside the range of stored times. A time skipped by a change to summer
// time is read with the offset before the gap; a repeated one as its first occurrence.
std::optional<std::int64_t> SecondsOf(const WallTime& w) {
  const icaltimetype& t = w.time;
  const date::year_month_day day{date::year(t.year), date::month(static_cast<unsigned>(t.month)),
                                 date::day(static_cast<unsigned>(t.day))};
  if (!day.ok() || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
    return std::nullopt;
  const std::int64_t wall = std::chrono::duration_cast<std::chrono::seconds>(date::sys_days(day).time_since_epoch()).count() +
                            (t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + t.second);
  if (wall > kMaxAbsSeconds || wall < -kMaxAbsSeconds) return std::nullopt;
  if (w.zone == nullptr) return wall;
  const date::local_seconds local{std::chrono::seconds(wall)};
  const date::local_info info = w.zone->get_info(local);
  // unique and ambiguous: the first offset; nonexistent: the offset before the gap (also first).
  return wall - info.first.offset.count();
}

std::optional<std::int64_t> NsOf(const WallTime& w) {
  const auto seconds = SecondsOf(w);
  if (!seconds) return std::nullopt;
  return *seconds * kNsPerSecond;
}

// What a document's dates are read against.
struct Zones {
  ZoneLookup lookup;
  const date::time_zone* local = nullptr;         // the server's zone
  const date::time_zone* defaultZone = nullptr;   // X-WR-TIMEZONE, when it names a zone
};

// The zone of a property's value: its TZID, else the default zone (when asked), else the local
// zone; a TZID that names no zone, or several, makes the value unreadable.
std::optional<const date::time_zone*> ZoneOf(icalproperty* p, Zones& zones, bool useDefault) {
  icalparameter* tzid = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  if (tzid != nullptr) {
    if (icalproperty_get_next_parameter(p, ICAL_TZID_PARAMETER) != nullptr) return std::nullopt;
    const char* name = icalparameter_get_tzid(tzid);
    if (name == nullptr) return std::nullopt;
    const std::string text(name);
    if (text.find(',') != std::string::npos) return std::nullopt;
    const date::time_zone* zone = zones.lookup.Find(text);
    if (zone == nullptr) return std::nullopt;
    return zone;
  }
  if (useDefault && zones.defaultZone != nullptr) return zones.defaultZone;
  return zones.local;
}

// A date or date-time value of the property read by the rules above.
std::optional<WallTime> ReadTime(icalproperty* p, const icaltimetype& value, Zones& zones, bool useDefault) {
  if (icaltime_is_null_time(value)) return std::nullopt;
  if (icaltime_is_utc(value)) return WallTime{value, nullptr};
  const auto zone = ZoneOf(p, zones, useDefault);
  if (!zone) return std::nullopt;
  WallTime w{value, *zone};
  w.time.zone = nullptr;
  return w;
}

// DTSTART, DTEND or RECURRENCE-ID of an event.
std::optional<WallTime> ReadEventTime(icalcomponent* event, icalproperty_kind kind, Zones& zones) {
  icalproperty* p = icalcomponent_get_first_property(event, kind);
  if (p == nullptr) return std::nullopt;
  icalvalue* value = icalproperty_get_value(p);
  if (value == nullptr) return std::nullopt;
  const icalvalue_kind valueKind = icalvalue_isa(value);
  if (valueKind != ICAL_DATETIME_VALUE && valueKind != ICAL_DATE_VALUE) return std::nullopt;
  const icaltimetype t = valueKind == ICAL_DATE_VALUE ? icalvalue_get_date(value) : icalvalue_get_datetime(value);
  return ReadTime(p, t, zones, true);
}

// Every value of the event's RDATE (or EXDATE) properties, in seconds; empty when one of them is
// unreadable.
std::vector<std::int64_t> ReadTimeList(icalcomponent* event, icalproperty_kind kind, Zones& zones) {
  std::vector<std::int64_t> out;
  for (icalproperty* p = icalcomponent_get_first_property(event, kind); p != nullptr;
       p = icalcomponent_get_next_property(event, kind)) {
    icaltimetype t;
    if (kind == ICAL_RDATE_PROPERTY) {
      const icaldatetimeperiodtype v = icalproperty_get_rdate(p);
      if (!icalperiodtype_is_null_period(v.period)) return {};
      t = v.time;
    } else {
      t = icalproperty_get_exdate(p);
    }
    const auto w = ReadTime(p, t, zones, false);
    const auto seconds = w ? SecondsOf(*w) : std::nullopt;
    if (!seconds) return {};
    out.push_back(*seconds);
  }
  return out;
}

bool IsAllDay(icalcomponent* event) {
  icalproperty* p = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
  if (p == nullptr) return false;
  icalparameter* v = icalproperty_get_first_parameter(p, ICAL_VALUE_PARAMETER);
  return v != nullptr && icalparameter_get_value(v) == ICAL_VALUE_DATE;
}

// The start and end of an event, with what its occurrences need.
struct EventSpan {
  WallTime start;
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;
  // All-day events without a date-time DTEND: each occurrence ends this many local days later.
  std::optional<int> days;
};

// Midnight of the date days after the wall-clock date, in its zone.
std::optional<std::int64_t> MidnightAfter(const WallTime& w, int days) {
  WallTime next = w;
  next.time.is_date = 1;
  icaltime_adjust(&next.time, days, 0, 0, 0);
  next.time.is_date = 1;
  return NsOf(next);
}

// The local days from one date to another.
int DaysBetween(const icaltimetype& from, const icaltimetype& to) {
  auto days = [](const icaltimetype& t) {
    return date::sys_days(date::year_month_day{date::year(t.year), date::month(static_cast<unsigned>(t.month)),
                                               date::day(static_cast<unsigned>(t.day))});
  };
  return static_cast<int>((days(to) - days(from)).count());
}

std::optional<EventSpan> ReadSpan(icalcomponent* event, Zones& zones) {
  const auto start = ReadEventTime(event, ICAL_DTSTART_PROPERTY, zones);
  const auto beginTs = start ? NsOf(*start) : std::nullopt;
  if (!beginTs) return std::nullopt;
  EventSpan span{*start, *beginTs, 0, std::nullopt};
  const auto end = ReadEventTime(event, ICAL_DTEND_PROPERTY, zones);
  // A plain value and a flag rather than an optional: g++ -O2 wrongly sees the optional's value
  // as possibly uninitialised here.
  std::int64_t endTs = 0;
  bool hasEndTs = false;
  if (end) {
    if (const auto ns = NsOf(*end)) {
      endTs = *ns;
      hasEndTs = true;
    }
  }
  if (IsAllDay(event)) {
    const bool endAfterStart = hasEndTs && endTs > *beginTs;
    if (endAfterStart && !end->time.is_date) {
      span.endTs = endTs;
    } else {
      span.days = endAfterStart ? DaysBetween(start->time, end->time) : 1;
      const auto midnight = MidnightAfter(*start, *span.days);
      if (!midnight) return std::nullopt;
      span.endTs = *midnight;
    }
  } else {
    if (!hasEndTs) return std::nullopt;
    span.endTs = endTs;
  }
  if (span.endTs <= span.beginTs) return std::nullopt;
  return span;
}

// The local date of an instant, as a date value in the zone.
WallTime LocalDate(std::int64_t seconds, const date::time_zone* zone) {
  const date::sys_seconds at{std::chrono::seconds(seconds)};
  const auto days = zone != nullptr ? date::floor<date::days>(zone->to_local(at)).time_since_epoch()
                                    : date::floor<date::days>(at).time_since_epoch();
  const date::year_month_day d{date::sys_days{days}};
  WallTime w{icaltime_null_date(), zone};
  w.time.year = static_cast<int>(d.year());
  w.time.month = static_cast<int>(static_cast<unsigned>(d.month()));
  w.time.day = static_cast<int>(static_cast<unsigned>(d.day()));
  return w;
}

struct Override {
  std::int64_t recurrenceIdS = 0;
  IcalPeriod period;
};

class Expander {
 public:
  Expander(std::int64_t nowNs, const IcalLimits& limits, Zones& zones) : limits_(limits), zones_(zones) {
    windowStartS_ = nowNs / kNsPerSecond - kWindowBeforeNowS;
    const std::int64_t nowS = nowNs / kNsPerSecond;
    const date::sys_days today = date::floor<date::days>(date::sys_seconds(std::chrono::seconds(nowS)));
    const std::int64_t timeOfDay = nowS - std::chrono::duration_cast<std::chrono::seconds>(today.time_since_epoch()).count();
    const date::sys_days later{date::year_month_day(today) + date::years(kWindowYearsAfterNow)};
    windowEndS_ = std::chrono::duration_cast<std::chrono::seconds>(later.time_since_epoch()).count() + timeOfDay;
  }

  void Read(icalcomponent* calendar) {
    std::vector<std::pair<icalcomponent*, std::string>> masters;
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e != nullptr;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      const char* uidText = icalcomponent_get_uid(e);
      std::string uid = uidText != nullptr ? uidText : "";
      if (icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
        const auto rid = ReadEventTime(e, ICAL_RECURRENCEID_PROPERTY, zones_);
        const auto ridS = rid ? SecondsOf(*rid) : std::nullopt;
        if (!ridS) continue;
        if (const auto span = ReadSpan(e, zones_))
          overrides_[uid].push_back(Override{*ridS, IcalPeriod{span->beginTs, span->endTs}});
      } else {
        masters.emplace_back(e, std::move(uid));
      }
    }
    for (const auto& [event, uid] : masters) ReadMaster(event, uid);
  }

  std::vector<IcalPeriod> periods;

 private:
  void Add(const IcalPeriod& p) {
    if (periods.size() >= limits_.maxPeriods)
      throw Error("Calendar has too many periods: more than " + std::to_string(limits_.maxPeriods));
    periods.push_back(p);
  }

  void ReadMaster(icalcomponent* event, const std::string& uid) {
    const auto span = ReadSpan(event, zones_);
    if (!span) return;
    icalrecurrencetype rule;
    bool hasRule = false;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p != nullptr;
         p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
      const icalrecurrencetype r = icalproperty_get_rrule(p);
      if (r.freq == ICAL_NO_RECURRENCE) continue;
      rule = r;
      hasRule = true;
    }
    icalerror_clear_errno();
    const std::vector<std::int64_t> rdates = ReadTimeList(event, ICAL_RDATE_PROPERTY, zones_);
    const bool hasRdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
    const auto overrides = overrides_.find(uid);
    if (!hasRule && !hasRdate) {
      Add(IcalPeriod{span->beginTs, span->endTs});
    } else {
      std::set<std::int64_t> skipped;
      for (std::int64_t s : ReadTimeList(event, ICAL_EXDATE_PROPERTY, zones_)) skipped.insert(s);
      if (overrides != overrides_.end())
        for (const Override& o : overrides->second) skipped.insert(o.recurrenceIdS);
      std::set<std::int64_t> occurrences;  // seconds; a set holds each instant once
      auto take = [&](std::int64_t s) {
        if (s < windowStartS_ || s > windowEndS_ || skipped.contains(s)) return;
        if (occurrences.insert(s).second && occurrences.size() > limits_.maxPeriodsPerEvent)
          throw Error("Calendar event repeats too often: more than " + std::to_string(limits_.maxPeriodsPerEvent) +
                      " occurrences");
      };
      if (hasRule) Iterate(rule, span->start, take);
      for (std::int64_t s : rdates) take(s);
      for (std::int64_t s : occurrences) {
        const std::int64_t beginTs = s * kNsPerSecond;
        std::int64_t endTs = beginTs + (span->endTs - span->beginTs);
        if (span->days) {
          const auto midnight = MidnightAfter(LocalDate(s, span->start.zone), *span->days);
          if (!midnight) continue;
          endTs = *midnight;
        }
        if (endTs > beginTs) Add(IcalPeriod{beginTs, endTs});
      }
    }
    if (overrides != overrides_.end())
      for (const Override& o : overrides->second) Add(o.period);
  }

  // Walks the rule's occurrences from the event's start in its zone's wall-clock time and gives
  // each instant (seconds) up to the window's end.
  template <class Take>
  void Iterate(icalrecurrencetype rule, const WallTime& start, Take&& take) {
    std::optional<std::int64_t> untilS;
    if (!icaltime_is_null_time(rule.until)) {
      WallTime until{rule.until, icaltime_is_utc(rule.until) ? nullptr : start.zone};
      if (until.time.is_date) {
        until.time.is_date = 0;
        until.time.hour = 23, until.time.minute = 59, until.time.second = 59;
      }
      until.time.zone = nullptr;
      untilS = SecondsOf(until);
      if (!untilS) return;
      rule.until = icaltime_null_time();
    }
    icaltimetype first = start.time;
    first.zone = nullptr;
    std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> it(icalrecur_iterator_new(rule, first),
                                                                           icalrecur_iterator_free);
    icalerror_clear_errno();
    if (!it) return;
    if (rule.count == 0) {
      // Skip to a day before the window (a wall-clock time in the zone is within a day of UTC).
      const std::int64_t from = windowStartS_ - 86'400;
      if (const auto startS = SecondsOf(start); startS && *startS < from) {
        icaltimetype jump = icaltime_from_timet_with_zone(static_cast<time_t>(from), 0, nullptr);
        jump.is_date = first.is_date;
        icalrecur_iterator_set_start(it.get(), jump);
        icalerror_clear_errno();
      }
    }
    for (icaltimetype t = icalrecur_iterator_next(it.get()); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it.get())) {
      if (++steps_ > limits_.maxSteps)
        throw Error("Calendar repeats too often: more than " + std::to_string(limits_.maxSteps) + " recurrence steps");
      const auto s = SecondsOf(WallTime{t, start.zone});
      if (!s) break;
      if (untilS && *s > *untilS) break;
      if (*s > windowEndS_) break;
      take(*s);
    }
    icalerror_clear_errno();
  }

  const IcalLimits& limits_;
  Zones& zones_;
  std::int64_t windowStartS_ = 0;
  std::int64_t windowEndS_ = 0;
  std::size_t steps_ = 0;
  std::map<std::string, std::vector<Override>> overrides_;
};

}  // namespace

std::vector<IcalPeriod> ReadIcalPeriods(std::string_view document, std::int64_t nowNs, std::string_view localZone,
                                        const IcalLimits& limits) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { icalerror_set_errors_are_fatal(0); });

  if (document.find('\0') != std::string_view::npos) throw InvalidContent("the document holds a NUL byte");
  std::string text;
  text.reserve(document.size());
  for (std::size_t i = 0; i < document.size(); ++i)
    if (!(document[i] == '\r' && i + 1 < document.size() && document[i + 1] == '\n')) text.push_back(document[i]);

  ComponentPtr root(icalparser_parse_string(text.c_str()));
  icalerror_clear_errno();
  if (!root) throw InvalidContent("no calendar found");
  if (icalcomponent_isa(root.get()) != ICAL_VCALENDAR_COMPONENT) throw InvalidContent("the document is not a VCALENDAR");

  Zones zones;
  try {
    zones.local = localZone.empty() ? date::current_zone() : zones.lookup.Find(std::string(localZone));
  } catch (const std::exception&) {
  }
  if (zones.local == nullptr) zones.local = date::locate_zone("UTC");
  icalproperty* wrZone = icalcomponent_get_first_property(root.get(), ICAL_X_PROPERTY);
  for (; wrZone != nullptr; wrZone = icalcomponent_get_next_property(root.get(), ICAL_X_PROPERTY)) {
    const char* name = icalproperty_get_x_name(wrZone);
    if (name != nullptr && std::string_view(name) == "X-WR-TIMEZONE") {
      const char* value = icalproperty_get_x(wrZone);
      if (value != nullptr) zones.defaultZone = zones.lookup.Find(value);
      break;
    }
  }

  Expander expander(nowNs, limits, zones);
  expander.Read(root.get());
  return std::move(expander.periods);
}

std::vector<IcalPeriod> MergePeriods(std::vector<IcalPeriod> periods) {
  std::sort(periods.begin(), periods.end(), [](const IcalPeriod& a, const IcalPeriod& b) { return a.beginTs < b.beginTs; });
  std::vector<IcalPeriod> merged;
  for (const IcalPeriod& p : periods) {
    if (!merged.empty() && p.beginTs <= merged.back().endTs) merged.back().endTs = std::max(merged.back().endTs, p.endTs);
    else merged.push_back(p);
  }
  return merged;
}

std::vector<IcalPeriod> DropPeriodsEndingBefore(std::vector<IcalPeriod> periods, std::int64_t limitTs) {
  std::erase_if(periods, [limitTs](const IcalPeriod& p) { return p.endTs < limitTs; });
  return periods;
}

}  // namespace quarvel::service
