/*
 * Checks the cron parsers and the search for the next firing against tables of expressions and UTC
 * instants. Outcome reduces a parse to one word, so a row can hold the expected result of both
 * parsers, while Utc and Format convert between readable text and clock values. The
 * daylight-saving cases rest on the 2024 rules of Europe/Paris and so need a time zone database.
 * The last test also depends on the zone the process is started in.
 */
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/entity/cron.h"

#include <date/date.h>
#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "internal/service/serviceerror/error.h"

namespace quarvel::entity {
namespace {

using Clock = std::chrono::system_clock;

// "valid", "empty" or "invalid".
std::string Outcome(bool withSeconds, const std::string& text) {
  try {
    // The parsed schedule is dropped; what counts is whether the call throws, and which error.
    withSeconds ? ParseCronWithOptionalSeconds(text) : ParseStandardCron(text);
    return "valid";
  } catch (const Error& e) {
    if (Is(e, serviceerror::ErrCronExpressionEmpty)) return "empty";
    if (Is(e, serviceerror::ErrCronExpressionInvalid)) return "invalid";
    // Another Error becomes a text that no expected outcome equals, so the failed comparison shows
    // what was thrown.
    return std::string("unexpected error: ") + e.what();
  }
}

TEST(Cron, Validation) {
  struct Case {
    const char* text;
    const char* standard;
    const char* withSeconds;
  };
  const Case cases[] = {
      {"* * * * *", "valid", "valid"},
      {"  0 0 1 1 *\t", "valid", "valid"},
      {"59 23 31 12 6", "valid", "valid"},
      {"*/5 1-5/2 1/10 * *", "valid", "valid"},
      {"0 0 ? * ?", "valid", "valid"},
      {"0 0 * JAN-dec sun-SAT", "valid", "valid"},
      {"0,30 8,12-14 * * 0,6", "valid", "valid"},
      {"0 0 * * 1-1", "valid", "valid"},
      {"*/99 * * * *", "valid", "valid"},
      {"@yearly", "valid", "valid"},
      {"@annually", "valid", "valid"},
      {"@monthly", "valid", "valid"},
      {"@weekly", "valid", "valid"},
      {"@daily", "valid", "valid"},
      {"@midnight", "valid", "valid"},
      {"@hourly", "valid", "valid"},
      {"@every 1h30m", "valid", "valid"},
      {"@every 1.5s", "valid", "valid"},
      {"@every 500ms", "valid", "valid"},
      {"@every 0", "valid", "valid"},
      {"TZ=Europe/Paris 0 0 * * *", "valid", "valid"},
      {"CRON_TZ=UTC @hourly", "valid", "valid"},
      {"*/10 * * * * *", "invalid", "valid"},
      {"60 * * * * *", "invalid", "invalid"},
      {"TZ=UTC 0 0 0 * * *", "invalid", "valid"},
      {"", "empty", "empty"},
      {" \t ", "empty", "empty"},
      {"* * * *", "invalid", "invalid"},
      {"* * * * * * *", "invalid", "invalid"},
      {"60 * * * *", "invalid", "invalid"},
      {"* 24 * * *", "invalid", "invalid"},
      {"* * 0 * *", "invalid", "invalid"},
      {"* * 32 * *", "invalid", "invalid"},
      {"* * * 0 *", "invalid", "invalid"},
      {"* * * 13 *", "invalid", "invalid"},
      {"* * * * 7", "invalid", "invalid"},
      {"-1 * * * *", "invalid", "invalid"},
      {"+1 * * * *", "invalid", "invalid"},
      {"*/0 * * * *", "invalid", "invalid"},
      {"5-1 * * * *", "invalid", "invalid"},
      {"1-2-3 * * * *", "invalid", "invalid"},
      {"*/5/2 * * * *", "invalid", "invalid"},
      {"1, * * * *", "invalid", "invalid"},
      {"1,,2 * * * *", "invalid", "invalid"},
      {"a * * * *", "invalid", "invalid"},
      {"1000000000000 * * * *", "invalid", "invalid"},
      {"* * * foo *", "invalid", "invalid"},
      {"* * * * MONDAY", "invalid", "invalid"},
      {"* * MON * *", "invalid", "invalid"},
      {"* * * * JAN", "invalid", "invalid"},
      {"@yearl", "invalid", "invalid"},
      {"@daily extra", "invalid", "invalid"},
      {"@every", "invalid", "invalid"},
      {"@every 5", "invalid", "invalid"},
      {"@every 5x", "invalid", "invalid"},
      {"@every -5m", "invalid", "invalid"},
      {"@every 1h 30m", "invalid", "invalid"},
      {"@every 999999999h", "invalid", "invalid"},
      {"TZ=Nowhere/City 0 0 * * *", "invalid", "invalid"},
      {"TZ=../../etc/passwd 0 0 * * *", "invalid", "invalid"},
      {"TZ=Europe/Paris", "invalid", "invalid"},
      {"TZ=Europe/Paris   ", "invalid", "invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(false, c.text), c.standard) << "standard: \"" << c.text << '"';
    EXPECT_EQ(Outcome(true, c.text), c.withSeconds) << "with seconds: \"" << c.text << '"';
  }
}

// "YYYY-MM-DD hh:mm:ss" in UTC. (date::parse is not used here: at -O2 GCC 12 warns inside it of a
// variable that may be used uninitialized.)
Clock::time_point Utc(const std::string& text) {
  // The zeros keep the values defined when sscanf stops early, because EXPECT_EQ records the
  // failure and carries on.
  unsigned month = 0, day = 0;
  int year = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d-%u-%u %d:%d:%d", &year, &month, &day, &hour, &minute, &second), 6) << text;
  return date::sys_days(date::year{year} / date::month{month} / date::day{day}) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

std::string Format(const std::optional<Clock::time_point>& t) {
  // At millisecond precision %T prints three decimals. That is why the expected texts end in
  // ".000", and a firing off the whole second would show up.
  return t ? date::format("%F %T", std::chrono::floor<std::chrono::milliseconds>(*t)) : "none";
}

TEST(Cron, Next) {
  struct Case {
    const char* expression;  // without a zone prefix the case runs in UTC
    const char* from;        // UTC
    const char* expected;    // UTC, or "none"
  };
  // "10/20" means minutes 10, 30 and 50, so 00:31 leads to 00:50. 2024-03-01 is a Friday, and a
  // firing at `from` itself does not count, so "0 9 * * MON-FRI" moves on to Monday the 4th. From
  // March 2096 no 29 February is found: 2100 is not a leap year and the search ends with 2101. In
  // Paris "30 2" is 00:30 UTC on 27 October, at two hours' offset, and 01:30 UTC the day after, at
  // one.
  const Case cases[] = {
      {"* * * * *", "2024-01-01 00:00:00", "2024-01-01 00:01:00.000"},
      {"* * * * *", "2024-01-01 00:00:59.999", "2024-01-01 00:01:00.000"},
      {"0 0 * * *", "2024-01-01 00:00:00", "2024-01-02 00:00:00.000"},
      {"0 0 1 1 *", "2024-12-31 23:59:59.5", "2025-01-01 00:00:00.000"},
      {"*/15 * * * *", "2024-01-01 10:07:00", "2024-01-01 10:15:00.000"},
      {"5-20/5 3 * * *", "2024-01-01 03:15:00", "2024-01-01 03:20:00.000"},
      {"5-20/5 3 * * *", "2024-01-01 03:20:00", "2024-01-02 03:05:00.000"},
      {"10/20 * * * *", "2024-01-01 00:31:00", "2024-01-01 00:50:00.000"},
      {"0 9 * * MON-FRI", "2024-03-01 09:00:00", "2024-03-04 09:00:00.000"},
      {"0 0 1 jan,Jul *", "2024-02-10 00:00:00", "2024-07-01 00:00:00.000"},
      // Both day fields restricted: the 13th or a Friday.
      {"0 12 13 * 5", "2024-09-01 00:00:00", "2024-09-06 12:00:00.000"},
      {"0 12 13 * *", "2024-09-01 00:00:00", "2024-09-13 12:00:00.000"},
      // A day field from "*" or "?": both must match (odd days that are Fridays).
      {"0 12 */2 * 5", "2024-09-01 00:00:00", "2024-09-13 12:00:00.000"},
      {"0 12 ? * fri", "2024-09-01 00:00:00", "2024-09-06 12:00:00.000"},
      // Month ends and leap years.
      {"0 0 31 * *", "2024-04-01 00:00:00", "2024-05-31 00:00:00.000"},
      {"0 0 29 2 *", "2024-03-01 00:00:00", "2028-02-29 00:00:00.000"},
      {"0 0 30 2 *", "2024-01-01 00:00:00", "none"},
      {"0 0 29 2 *", "2096-03-01 00:00:00", "none"},
      // Descriptors.
      {"@yearly", "2024-05-05 00:00:00", "2025-01-01 00:00:00.000"},
      {"@annually", "2024-05-05 00:00:00", "2025-01-01 00:00:00.000"},
      {"@monthly", "2024-01-31 10:00:00", "2024-02-01 00:00:00.000"},
      {"@weekly", "2024-09-01 00:00:00", "2024-09-08 00:00:00.000"},
      {"@daily", "2024-09-01 00:00:00", "2024-09-02 00:00:00.000"},
      {"@midnight", "2024-09-01 23:59:59", "2024-09-02 00:00:00.000"},
      {"@hourly", "2024-09-01 10:59:59", "2024-09-01 11:00:00.000"},
      {"@every 1h30m", "2024-01-01 10:00:00.500", "2024-01-01 11:30:00.000"},
      {"@every 90s", "2024-01-01 10:00:00", "2024-01-01 10:01:30.000"},
      {"@every 2.9s", "2024-01-01 10:00:00", "2024-01-01 10:00:02.000"},
      {"@every 500ms", "2024-01-01 10:00:00.700", "2024-01-01 10:00:01.000"},
      // Zones.
      {"TZ=Europe/Paris 0 9 * * *", "2024-07-01 00:00:00", "2024-07-01 07:00:00.000"},
      {"CRON_TZ=America/New_York 0 9 * * *", "2024-01-15 00:00:00", "2024-01-15 14:00:00.000"},
      // Europe/Paris, 2024-03-31: 02:00-03:00 does not exist; 02:30 fires when the gap ends.
      {"TZ=Europe/Paris 30 2 * * *", "2024-03-30 12:00:00", "2024-03-31 01:00:00.000"},
      {"TZ=Europe/Paris 30 2 * * *", "2024-03-31 01:00:00", "2024-04-01 00:30:00.000"},
      {"TZ=Europe/Paris */15 2 * * *", "2024-03-31 00:50:00", "2024-03-31 01:00:00.000"},
      {"TZ=Europe/Paris */15 2 * * *", "2024-03-31 01:00:00", "2024-04-01 00:00:00.000"},
      // Europe/Paris, 2024-10-27: 02:00-03:00 happens twice; it fires on the first pass only.
      {"TZ=Europe/Paris 30 2 * * *", "2024-10-26 12:00:00", "2024-10-27 00:30:00.000"},
      {"TZ=Europe/Paris 30 2 * * *", "2024-10-27 00:30:00", "2024-10-28 01:30:00.000"},
      {"TZ=Europe/Paris */30 * * * *", "2024-10-27 01:00:00", "2024-10-27 02:00:00.000"},
      // A leading seconds field.
      {"*/10 * * * * *", "2024-01-01 10:00:05", "2024-01-01 10:00:10.000"},
      {"*/10 * * * * *", "2024-01-01 10:59:50", "2024-01-01 11:00:00.000"},
      {"30 0 0 * * *", "2024-01-01 00:00:30", "2024-01-02 00:00:30.000"},
      {"TZ=Europe/Paris * 30 2 31 3 *", "2024-03-31 00:00:00", "2024-03-31 01:00:00.000"},
  };
  for (const auto& c : cases) {
    std::string expression = c.expression;
    // An explicit zone keeps the expected values independent of the zone in which the tests run.
    if (!expression.starts_with("TZ=") && !expression.starts_with("CRON_TZ=")) expression = "TZ=UTC " + expression;
    // Five fields read the same with both parsers; six only with the seconds one.
    EXPECT_EQ(Format(ParseCronWithOptionalSeconds(expression).Next(Utc(c.from))), c.expected)
        << c.expression << " from " << c.from;
    // Without this condition a six-field row would throw from ParseStandardCron and end the whole
    // loop.
    if (Outcome(false, expression) == "valid") {
      EXPECT_EQ(Format(ParseStandardCron(expression).Next(Utc(c.from))), c.expected)
          << c.expression << " from " << c.from;
    }
  }
}

// Feeds each firing back into Next, so a result that failed to move on would show. In March the
// skipped 02:00 fires at 01:00 UTC, the same instant as 03:00 local, and the steps stay at one
// hour. In October 02:00 local falls at both 00:00 and 01:00 UTC; the second is left out, so 00:00
// is followed by 02:00 UTC.
TEST(Cron, HourlyThroughAYearOfDaylightSavingChanges) {
  // Every firing follows the previous by one hour, except across the repeated hour in October.
  const auto schedule = ParseStandardCron("TZ=Europe/Paris 0 * * * *");
  // Midnight of 1 January 2024 in Paris, one hour ahead of UTC; the loop ends at the same local
  // moment a year later.
  auto t = Utc("2023-12-31 23:00:00");
  int twoHourSteps = 0;
  while (t < Utc("2024-12-31 23:00:00")) {
    const auto next = schedule.Next(t);
    // An ASSERT, because the optional is dereferenced next.
    ASSERT_TRUE(next);
    const auto step = *next - t;
    ASSERT_TRUE(step == std::chrono::hours(1) || step == std::chrono::hours(2)) << Format(t);
    if (step == std::chrono::hours(2)) {
      ++twoHourSteps;
      EXPECT_EQ(Format(t), "2024-10-27 00:00:00.000");
    }
    t = *next;
  }
  // Also catches a long step that never comes, which the check inside the loop would not notice.
  EXPECT_EQ(twoHourSteps, 1);
}

// The test binary runs under TZ=Asia/Kolkata (UTC+05:30, see CMakeLists.txt), so that the server
// zone differs from UTC.
TEST(Cron, DefaultsToTheServerTimeZone) {
  // Stops the test in another zone, where the first expectation below would not hold.
  // ServerTimeZone keeps its first answer for the life of the process, so TZ has to be set before
  // the binary starts.
  ASSERT_EQ(ServerTimeZone()->name(), "Asia/Kolkata") << "run the test under TZ=Asia/Kolkata";
  const auto from = Utc("2024-07-01 00:00:00");
  // 12:30 at UTC+05:30 is 07:00 UTC. With the prefix the same fields mean 12:30 UTC, which shows
  // that it overrides the server's zone.
  EXPECT_EQ(ParseStandardCron("30 12 * * *").Next(from), Utc("2024-07-01 07:00:00"));
  EXPECT_EQ(ParseStandardCron("TZ=UTC 30 12 * * *").Next(from), Utc("2024-07-01 12:30:00"));
}

}  // namespace
}  // namespace quarvel::entity
