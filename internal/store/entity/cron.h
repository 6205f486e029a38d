#pragma once
// Cron expressions of scheduled tasks, node-source and calendar syncs and the housekeeping jobs:
// five fields (minute, hour, day of month, month, day of week), or six with a leading seconds
// field where the caller allows it, or a descriptor ("@daily", "@every 1h30m", ...); an optional
// prefix "TZ=<zone> " or "CRON_TZ=<zone> " moves one expression to another time zone.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace date {
class time_zone;
}

namespace quarvel::entity {

// A parsed expression. Each field is a bitmask of its allowed values (bit n set: value n allowed).
struct CronSchedule {
  std::uint64_t Seconds = 0;      // 0-59
  std::uint64_t Minutes = 0;      // 0-59
  std::uint64_t Hours = 0;        // 0-23
  std::uint64_t DaysOfMonth = 0;  // 1-31
  std::uint64_t Months = 0;       // 1-12
  std::uint64_t DaysOfWeek = 0;   // 0-6, 0 = Sunday
  // A day field written from "*" or "?". When neither day field is, a day matches when either
  // field matches; otherwise both must.
  bool DayOfMonthStar = false;
  bool DayOfWeekStar = false;
  // "@every": a fixed interval in whole seconds (at least one); the fields above are unused.
  std::chrono::seconds Every{0};
  // The zone of a "TZ=" prefix; null for the server's time zone.
  const date::time_zone* Zone = nullptr;

  // The first firing strictly after `after`, or nullopt when none comes within about five years.
  // A time that a daylight-saving gap skips fires at the end of the gap; a repeated hour fires once.
  std::optional<std::chrono::system_clock::time_point> Next(std::chrono::system_clock::time_point after) const;
};

// Five fields or a descriptor. Throws Error(serviceerror::ErrCronExpressionEmpty) for an empty or
// blank text and Error(serviceerror::ErrCronExpressionInvalid) for any other refusal.
CronSchedule ParseStandardCron(std::string_view text);
// The same, and six fields when the first is the seconds (five fields fire at second 0).
CronSchedule ParseCronWithOptionalSeconds(std::string_view text);

// The server's time zone: the one that the TZ variable names when it is known, else the system's.
const date::time_zone* ServerTimeZone();

}  // namespace quarvel::entity
