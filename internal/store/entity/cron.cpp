/*
 * Turns cron texts into bitmask schedules and computes their next firing. Parse strips a zone
 * prefix and chooses between an interval, a descriptor and a field list; ParseField then sets one
 * bit for each allowed value, and bad input ends in Refuse. CronSchedule::Next works in two
 * layers: NextLocal searches calendar fields in local time without knowing the zone, and Next maps
 * each candidate to an instant and deals with gaps and repeated hours. The schedule keeps no view
 * of the text, so the caller's buffer may go after parsing.
 */
#include "internal/store/entity/cron.h"

#include <date/tz.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "internal/service/serviceerror/error.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/tool/tool.h"

namespace quarvel::entity {
namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;

[[noreturn]] void Refuse() { throw Error(serviceerror::ErrCronExpressionInvalid); }

constexpr std::string_view kBlanks = " \t\n\r\f\v";

// The words of a text separated by runs of blanks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t pos = text.find_first_not_of(kBlanks); pos != std::string_view::npos;) {
    const auto end = std::min(text.find_first_of(kBlanks, pos), text.size());
    words.push_back(text.substr(pos, end - pos));
    pos = text.find_first_not_of(kBlanks, end);
  }
  return words;
}

// Every piece between separators, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = text.find(separator);
    // Without a separator pos is npos and substr takes the whole rest, so there is always a first
    // piece for ParseField to read. "1," gives "1" and "", and ParseNumber refuses the empty one.
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal digits, at most nine of them.
int ParseNumber(std::string_view text) {
  // Nine digits fit in an int and leave room for ParseField to add a step to a value without
  // overflow. The empty text also arises from "-1", which is split at its dash.
  if (text.empty() || text.size() > 9) Refuse();
  int value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) Refuse();
    value = value * 10 + (c - '0');
  }
  return value;
}

constexpr std::string_view kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
// The position is the value, so Sunday must stay first: DayMatches tests these bits with
// c_encoding, which also counts Sunday as 0.
constexpr std::string_view kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// The values of one field; names[i], when the field has names, stands for min + i.
struct Bounds {
  int min;
  int max;
  std::span<const std::string_view> names;
};
constexpr Bounds kSecondBounds{0, 59, {}};
constexpr Bounds kMinuteBounds{0, 59, {}};
constexpr Bounds kHourBounds{0, 23, {}};
constexpr Bounds kDayOfMonthBounds{1, 31, {}};
constexpr Bounds kMonthBounds{1, 12, kMonthNames};
constexpr Bounds kDayOfWeekBounds{0, 6, kDayNames};

bool EqualsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// Names must match whole: "JAN" gives 1 + 0 = 1, while "MONDAY" matches nothing, goes on to
// ParseNumber and is refused there.
int ParseValue(std::string_view text, const Bounds& bounds) {
  for (std::size_t i = 0; i < bounds.names.size(); ++i) {
    if (EqualsIgnoringCase(text, bounds.names[i])) return bounds.min + static_cast<int>(i);
  }
  const int value = ParseNumber(text);
  if (value < bounds.min || value > bounds.max) Refuse();
  return value;
}

// A comma list of "*", "?", "a", "a-b", each optionally followed by "/step".
std::uint64_t ParseField(std::string_view field, const Bounds& bounds) {
  std::uint64_t mask = 0;
  for (const auto part : Split(field, ',')) {
    const auto rangeAndStep = Split(part, '/');
    if (rangeAndStep.size() > 2) Refuse();
    const auto range = rangeAndStep[0];
    int start = bounds.min;
    int end = bounds.max;
    bool single = false;
    if (range != "*" && range != "?") {
      const auto lowAndHigh = Split(range, '-');
      if (lowAndHigh.size() > 2) Refuse();
      start = ParseValue(lowAndHigh[0], bounds);
      single = lowAndHigh.size() == 1;
      end = single ? start : ParseValue(lowAndHigh[1], bounds);
    }
    int step = 1;
    if (rangeAndStep.size() == 2) {
      step = ParseNumber(rangeAndStep[1]);
      // A zero step would keep the loop below from ending.
      if (step == 0) Refuse();
      // For hours, "1/10" gives 1, 11 and 21, whereas "1" gives just 1.
      if (single) end = bounds.max;  // "a/n" runs from a to the last value
    }
    if (start > end) Refuse();
    for (int value = start; value <= end; value += step) mask |= std::uint64_t{1} << value;
  }
  return mask;
}

bool IsStar(std::string_view field) { return field.front() == '*' || field.front() == '?'; }

// Six fields: second, minute, hour, day of month, month, day of week.
CronSchedule FromFields(std::span<const std::string_view, 6> f) {
  CronSchedule s;
  s.Seconds = ParseField(f[0], kSecondBounds);
  s.Minutes = ParseField(f[1], kMinuteBounds);
  s.Hours = ParseField(f[2], kHourBounds);
  s.DaysOfMonth = ParseField(f[3], kDayOfMonthBounds);
  s.Months = ParseField(f[4], kMonthBounds);
  s.DaysOfWeek = ParseField(f[5], kDayOfWeekBounds);
  // The masks cannot tell "*" from "1-31", yet DayMatches treats the two differently, so the flags
  // come from the text.
  s.DayOfMonthStar = IsStar(f[3]);
  s.DayOfWeekStar = IsStar(f[5]);
  return s;
}

struct Descriptor {
  std::string_view name;
  std::array<std::string_view, 6> fields;
};
// The fields stand in FromFields order, seconds first. "@weekly" has a star day of month, so both
// day fields must match and it fires on Sundays only.
constexpr Descriptor kDescriptors[] = {
    {"@yearly", {"0", "0", "0", "1", "1", "*"}},  {"@annually", {"0", "0", "0", "1", "1", "*"}},
    {"@monthly", {"0", "0", "0", "1", "*", "*"}}, {"@weekly", {"0", "0", "0", "*", "*", "0"}},
    {"@daily", {"0", "0", "0", "*", "*", "*"}},   {"@midnight", {"0", "0", "0", "*", "*", "*"}},
    {"@hourly", {"0", "0", "*", "*", "*", "*"}},
};

struct DurationUnit {
  std::string_view name;
  std::int64_t nanoseconds;
};
constexpr DurationUnit kDurationUnits[] = {
    {"ns", 1},
    {"us", 1'000},
    {"\u00b5s", 1'000},  // micro sign
    {"\u03bcs", 1'000},  // Greek mu
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
};

// A sequence of decimal numbers, each with an optional fraction and a unit ("1h30m", "1.5s",
// "500ms"); "0" alone is zero. The interval is whole seconds, at least one.
seconds ParseEvery(std::string_view text) {
  // 128 bits hold even kMax times the largest unit, about 9.2e18 * 3.6e12 = 3.3e31, so the checks
  // see the true value before it is narrowed.
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  __int128 total = 0;
  if (text != "0") {
    std::size_t i = 0;
    while (i < text.size()) {
      bool digits = false;
      __int128 whole = 0;
      for (; i < text.size() && IsDigit(text[i]); ++i, digits = true) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > kMax) Refuse();
      }
      __int128 fraction = 0;
      __int128 scale = 1;
      if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i, digits = true) {
          if (scale >= 1'000'000'000'000'000'000) continue;  // digits past 10^-18 change nothing
          fraction = fraction * 10 + (text[i] - '0');
          scale *= 10;
        }
      }
      if (!digits) Refuse();
      const auto unitStart = i;
      while (i < text.size() && !IsDigit(text[i]) && text[i] != '.') ++i;
      // The name runs to the next digit or dot: "1h30m" yields "h", then "m". A bare "5" yields an
      // empty name, which is refused.
      const auto unitName = text.substr(unitStart, i - unitStart);
      const DurationUnit* unit = nullptr;
      for (const auto& u : kDurationUnits) {
        if (u.name == unitName) unit = &u;
      }
      if (unit == nullptr) Refuse();
      // "1.5s" has whole 1, fraction 5 and scale 10: 1e9 + 5 * 1e9 / 10 = 1.5e9. Dividing first
      // would lose the fraction.
      total += whole * unit->nanoseconds + fraction * unit->nanoseconds / scale;
      if (total > kMax) Refuse();
    }
  }
  // Seconds are cut, not rounded: "2.9s" gives 2, while "0" and "500ms" are lifted to 1. Next
  // takes a zero Every for a field schedule, so an interval must never be zero.
  return std::max(seconds(static_cast<std::int64_t>(total / 1'000'000'000)), seconds(1));
}

CronSchedule Parse(std::string_view text, bool optionalSeconds) {
  text = tool::TrimSpace(text);
  if (text.empty()) throw Error(serviceerror::ErrCronExpressionEmpty);

  const date::time_zone* zone = nullptr;
  if (text.starts_with("TZ=") || text.starts_with("CRON_TZ=")) {
    const auto nameStart = text.find('=') + 1;
    const auto nameEnd = text.find_first_of(kBlanks);
    // The text is already trimmed, so a prefix with nothing after it contains no blank and is
    // refused here.
    if (nameEnd == std::string_view::npos) Refuse();
    try {
      zone = date::locate_zone(text.substr(nameStart, nameEnd - nameStart));
    } catch (const std::exception&) {
      Refuse();
    }
    text = text.substr(nameEnd);
  }

  auto words = Words(text);
  if (words.empty()) Refuse();
  CronSchedule schedule;
  if (words[0].front() == '@') {
    if (words[0] == "@every" && words.size() == 2) {
      schedule.Every = ParseEvery(words[1]);
    } else {
      // "@every" with a missing or extra word also lands here and matches no descriptor.
      const Descriptor* descriptor = nullptr;
      for (const auto& d : kDescriptors) {
        if (d.name == words[0]) descriptor = &d;
      }
      if (descriptor == nullptr || words.size() != 1) Refuse();
      schedule = FromFields(descriptor->fields);
    }
  } else if (words.size() == 6 && optionalSeconds) {
    schedule = FromFields(std::span<const std::string_view, 6>(words));
  } else if (words.size() == 5) {
    // Supplies second 0 and brings the list to the six words that the fixed-size span requires.
    words.insert(words.begin(), "0");
    schedule = FromFields(std::span<const std::string_view, 6>(words));
  } else {
    Refuse();
  }
  schedule.Zone = zone;
  return schedule;
}

// The smallest set bit of mask at or above `from`, or -1.
int NextBit(std::uint64_t mask, int from) {
  // Shifting by 64 or more is undefined. Callers do pass one past the last value, such as hour 24
  // or minute 60, and get -1.
  if (from > 63) return -1;
  const std::uint64_t rest = mask & (~std::uint64_t{0} << from);
  return rest == 0 ? -1 : std::countr_zero(rest);
}

int DaysInMonth(int year, int month) {
  const auto last = date::year{year} / date::month(static_cast<unsigned>(month)) / date::last;
  return static_cast<int>(static_cast<unsigned>(last.day()));
}

bool DayMatches(const CronSchedule& s, int year, int month, int day) {
  const date::year_month_day ymd{date::year{year}, date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  const bool domMatch = (s.DaysOfMonth >> day) & 1;
  const bool dowMatch = (s.DaysOfWeek >> date::weekday{date::sys_days{ymd}}.c_encoding()) & 1;
  if (s.DayOfMonthStar || s.DayOfWeekStar) return domMatch && dowMatch;
  return domMatch || dowMatch;
}

// The first local time at or after `from` that the fields allow, looking no further than the
// end of lastYear. Jumps from allowed value to allowed value, so it never steps minute by minute.
std::optional<date::local_seconds> NextLocal(const CronSchedule& s, date::local_seconds from, int lastYear) {
  const auto fromDay = std::chrono::floor<date::days>(from);
  const date::year_month_day ymd{fromDay};
  const date::hh_mm_ss<seconds> time{from - fromDay};
  int year = static_cast<int>(ymd.year());
  int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  int day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  int hour = static_cast<int>(time.hours().count());
  int minute = static_cast<int>(time.minutes().count());
  int second = static_cast<int>(time.seconds().count());
  // Each pass settles the fields from month down to second. Raising one resets the smaller ones,
  // or earlier matches in the new period would be missed. For "5-20/5 3 * * *" from 03:20:01,
  // second 1 finds nothing, minute 21 neither, nor hour 4; the next day then gives 03:05:00.
  for (;;) {
    if (year > lastYear) return std::nullopt;
    const int nextMonth = NextBit(s.Months, month);
    if (nextMonth < 0) {
      ++year;
      month = day = 1;
      hour = minute = second = 0;
      continue;
    }
    if (nextMonth != month) {
      month = nextMonth;
      day = 1;
      hour = minute = second = 0;
    }
    if (day > DaysInMonth(year, month)) {
      // A carry may leave month at 13, day past the month's end or hour at 24. The next pass finds
      // no match there and carries into the larger field.
      ++month;
      day = 1;
      hour = minute = second = 0;
      continue;
    }
    if (!DayMatches(s, year, month, day)) {
      ++day;
      hour = minute = second = 0;
      continue;
    }
    const int nextHour = NextBit(s.Hours, hour);
    if (nextHour < 0) {
      ++day;
      hour = minute = second = 0;
      continue;
    }
    if (nextHour != hour) {
      hour = nextHour;
      minute = second = 0;
    }
    const int nextMinute = NextBit(s.Minutes, minute);
    if (nextMinute < 0) {
      ++hour;
      minute = second = 0;
      continue;
    }
    if (nextMinute != minute) {
      minute = nextMinute;
      second = 0;
    }
    const int nextSecond = NextBit(s.Seconds, second);
    if (nextSecond < 0) {
      ++minute;
      second = 0;
      continue;
    }
    const date::year_month_day found{date::year{year}, date::month(static_cast<unsigned>(month)),
                                     date::day(static_cast<unsigned>(day))};
    return date::local_days{found} + std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(nextSecond);
  }
}

date::local_seconds AsLocal(date::sys_seconds t, seconds offset) {
  return date::local_seconds{t.time_since_epoch() + offset};
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> CronSchedule::Next(
    std::chrono::system_clock::time_point after) const {
  const auto afterSecond = std::chrono::floor<seconds>(after);
  // Nothing past the last instant the clock can hold.
  const auto last = std::chrono::floor<seconds>(std::chrono::system_clock::time_point::max());
  // Counts from the whole second at or before `after`: 10:00:00.5 plus 90 minutes gives 11:30:00.
  // With at least one second added, the result is still later than `after`.
  if (Every > 0s) {
    if (afterSecond > last - Every) return std::nullopt;
    return afterSecond + Every;
  }
  if (afterSecond >= last) return std::nullopt;
  const auto* zone = Zone != nullptr ? Zone : ServerTimeZone();
  auto cursor = zone->to_local(afterSecond + 1s);
  const auto yearOf = [](auto t) {
    return static_cast<int>(date::year_month_day{std::chrono::floor<date::days>(t)}.year());
  };
  // Five years reach the next 29 February except around a skipped leap year such as 2100. The
  // other bound keeps candidates clear of the clock's last, partial year.
  const int lastYear = std::min(yearOf(cursor) + 5, yearOf(last) - 1);
  for (;;) {
    const auto local = NextLocal(*this, cursor, lastYear);
    if (!local) return std::nullopt;
    const auto info = zone->get_info(*local);
    switch (info.result) {
      case date::local_info::unique:
      case date::local_info::ambiguous: {
        // A repeated hour fires once, on its first pass.
        const date::sys_seconds t{local->time_since_epoch() - info.first.offset};
        if (t > after) return t;
        // When `after` is in the second pass, the first-pass instant is over. The cursor then
        // jumps to the local end of the repeated stretch: in Paris 01:00 UTC at the old offset of
        // two hours, which is 03:00.
        cursor = info.result == date::local_info::unique ? *local + 1s : AsLocal(info.second.begin, info.first.offset);
        break;
      }
      case date::local_info::nonexistent:
        // Skipped by a gap: fires when the gap ends.
        if (info.second.begin > after) return info.second.begin;
        cursor = AsLocal(info.second.begin, info.second.offset);
        break;
    }
  }
}

CronSchedule ParseStandardCron(std::string_view text) { return Parse(text, false); }

CronSchedule ParseCronWithOptionalSeconds(std::string_view text) { return Parse(text, true); }

const date::time_zone* ServerTimeZone() {
  // Chosen on first use and kept, so a later change of TZ has no effect.
  static const date::time_zone* const zone = [] {
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
      try {
        return date::locate_zone(std::string_view(tz).substr(*tz == ':' ? 1 : 0));
      } catch (const std::exception&) {
      }
    }
    // Reached when TZ is unset, empty or names an unknown zone; UTC is the last resort.
    try {
      return date::current_zone();
    } catch (const std::exception&) {
      return date::locate_zone("UTC");
    }
  }();
  return zone;
}

}  // namespace quarvel::entity
