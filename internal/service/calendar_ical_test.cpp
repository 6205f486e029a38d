/*
 * Expands calendar documents against a fixed current time and compares the resulting periods, in
 * order, with hand-written expectations. Documents come from fixture files, which a Python script
 * expands as a second opinion, or are put together as text inside the tests. Both sides use
 * nanoseconds since the epoch, so expected times are written as UTC text and converted by one
 * helper. Failures are checked through the exact text of the thrown Error. Merging and dropping
 * are tested on small bare numbers, since they only compare begin and end.
 */
#include "internal/service/calendar_ical.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "internal/service/serviceerror/error.h"

namespace quarvel::service {
namespace {

constexpr std::int64_t kNs = 1'000'000'000;
const std::filesystem::path kFixtures = QUARVEL_CALENDAR_FIXTURES;

// "2026-01-01T00:00:00Z" in nanoseconds.
std::int64_t At(const char* utc) {
  // Zeroed first because get_time fills only the fields its format names; the rest, such as
  // tm_isdst, would otherwise be indeterminate. The text must match the format exactly, as the
  // stream's state is not examined.
  std::tm tm{};
  std::istringstream(utc) >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%SZ");
  // timegm reads the fields as UTC, so the result does not depend on the time zone of the machine;
  // mktime would shift it by the local offset.
  return static_cast<std::int64_t>(timegm(&tm)) * kNs;
}

// With this value the window for recurring events runs from 2025-10-03T00:00:00Z (90 days earlier)
// to 2036-01-01T00:00:00Z. The expected dates below depend on it.
const std::int64_t kNow = At("2026-01-01T00:00:00Z");

// Binary mode hands the line endings to the reader as stored, so its own CRLF handling is what
// gets used. A file that cannot be opened gives an empty string, which the reader then rejects
// with an Error.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(kFixtures / name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the order of the pairs. The comparisons are on whole vectors, so expectations must be
// listed in the order the reader emits periods, not by time.
std::vector<IcalPeriod> Periods(std::initializer_list<std::pair<const char*, const char*>> spans) {
  std::vector<IcalPeriod> out;
  for (const auto& [b, e] : spans) out.push_back({At(b), At(e)});
  return out;
}

// The same fixture expanded by python-dateutil (expand.py), in nanoseconds.
std::vector<IcalPeriod> ExpandInPython(const std::string& name, const char* localZone) {
  // The script gets the current time in whole seconds (1767225600 here) and the same local zone as
  // the reader, so both expand over the same inputs.
  const std::string command = "/usr/bin/python3 " + (kFixtures / "expand.py").string() + " " + (kFixtures / name).string() +
                              " " + std::to_string(kNow / kNs) + " " + localZone;
  std::vector<IcalPeriod> out;
  // When the pipe cannot be opened the result is empty, which still fails the test because each
  // fixture expects at least one period.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // The script prints begin and end as pairs of whole seconds; the loop scales them to nanoseconds
  // and ends at the first pair it cannot read in full.
  long long b = 0, e = 0;
  while (std::fscanf(pipe, "%lld %lld", &b, &e) == 2) out.push_back({b * kNs, e * kNs});
  // A script that breaks off after printing some lines is reported here by its exit status, with
  // the command to rerun. EXPECT is needed because ASSERT returns without a value and cannot be
  // used in a function that returns one.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

// Returns the text of the Error thrown by the call, or an empty string when nothing is thrown, so
// a missing error shows up as a mismatch. Exceptions of other types pass through and fail the
// test.
std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.Text();
  }
  return "";
}

TEST(CalendarIcal, FixturesGiveTheirPeriodsAndAgreeWithAnIndependentExpansion) {
  // Within one event the occurrences come in time order and its overrides follow, which is why a
  // moved 20 January is listed after 2 February.
  const struct {
    const char* file;
    std::vector<IcalPeriod> periods;
  } cases[] = {
      // Midnight to the next local midnight on the day summer time starts: 23 hours.
      {"all_day.ics", Periods({{"2026-03-28T23:00:00Z", "2026-03-29T22:00:00Z"}})},
      // The EXDATE and the overridden Monday are gone; the moved occurrence comes last.
      {"weekly_exdate_override.ics", Periods({{"2026-01-05T08:00:00Z", "2026-01-05T10:00:00Z"},
                                              {"2026-01-26T08:00:00Z", "2026-01-26T10:00:00Z"},
                                              {"2026-02-02T08:00:00Z", "2026-02-02T10:00:00Z"},
                                              {"2026-01-20T13:00:00Z", "2026-01-20T14:00:00Z"}})},
      // Only the second rule counts.
      {"two_rrules.ics", Periods({{"2026-01-05T08:00:00Z", "2026-01-05T08:30:00Z"},
                                  {"2026-01-08T08:00:00Z", "2026-01-08T08:30:00Z"},
                                  {"2026-01-12T08:00:00Z", "2026-01-12T08:30:00Z"}})},
      // Floating times in New York; the UTC one unchanged.
      {"x_wr_timezone.ics", Periods({{"2026-02-10T14:00:00Z", "2026-02-10T22:00:00Z"},
                                     {"2026-02-11T14:00:00Z", "2026-02-11T22:00:00Z"},
                                     {"2026-03-01T12:00:00Z", "2026-03-01T13:00:00Z"}})},
      // 09:00 in Paris stays 09:00 across the change to summer time (the VTIMEZONE is not consulted).
      {"dst_paris.ics", Periods({{"2026-03-27T08:00:00Z", "2026-03-27T09:00:00Z"},
                                 {"2026-03-28T08:00:00Z", "2026-03-28T09:00:00Z"},
                                 {"2026-03-29T07:00:00Z", "2026-03-29T08:00:00Z"},
                                 {"2026-03-30T07:00:00Z", "2026-03-30T08:00:00Z"},
                                 {"2026-03-31T07:00:00Z", "2026-03-31T08:00:00Z"}})},
      // UNTIL 09:00 without Z is 09:00 in New York, so 4 March is the last occurrence.
      {"until_local.ics", Periods({{"2026-03-02T14:00:00Z", "2026-03-02T14:30:00Z"},
                                   {"2026-03-03T14:00:00Z", "2026-03-03T14:30:00Z"},
                                   {"2026-03-04T14:00:00Z", "2026-03-04T14:30:00Z"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The server's own zone must not matter to any of them.
    EXPECT_EQ(ReadIcalPeriods(ReadFixture(c.file), kNow, "Asia/Tokyo"), c.periods);
    // Checks the expectations themselves against a separate implementation, so a misreading shared
    // by the reader and the table would still show. Tokyo is nine hours ahead of UTC, so a time
    // wrongly read in the local zone would be visibly shifted.
    EXPECT_EQ(ExpandInPython(c.file, "Asia/Tokyo"), c.periods);
  }
}

// Each non-empty argument must end in a newline, or its last line would run into the next one.
// Only one event is made, so cases with an override or with lines after the event spell out their
// whole document.
std::string Calendar(const std::string& calendarLines, const std::string& eventLines) {
  return "BEGIN:VCALENDAR\nVERSION:2.0\n" + calendarLines + "BEGIN:VEVENT\nUID:e\n" + eventLines + "END:VEVENT\nEND:VCALENDAR\n";
}

// Paris is one hour ahead of UTC on the winter dates used here, so a floating 09:00 is expected as
// 08:00Z and a local midnight as 23:00Z of the day before.
TEST(CalendarIcal, ReadingRules) {
  const struct {
    const char* name;
    std::string document;
    // Empty means that the document is read without an error but its event is left out.
    std::vector<IcalPeriod> periods;
  } cases[] = {
      {"floating time in the server's zone",
       Calendar("", "DTSTART:20260210T090000\nDTEND:20260210T100000\n"),
       Periods({{"2026-02-10T08:00:00Z", "2026-02-10T09:00:00Z"}})},
      {"unknown X-WR-TIMEZONE leaves the server's zone",
       Calendar("X-WR-TIMEZONE:Mars/Olympus\n", "DTSTART:20260210T090000\nDTEND:20260210T100000\n"),
       Periods({{"2026-02-10T08:00:00Z", "2026-02-10T09:00:00Z"}})},
      {"X-WR-TIMEZONE after the first component still counts",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20260210T090000\nDTEND:20260210T100000\nEND:VEVENT\n"
       "X-WR-TIMEZONE:UTC\nEND:VCALENDAR\n",
       Periods({{"2026-02-10T09:00:00Z", "2026-02-10T10:00:00Z"}})},
      {"DURATION without DTEND yields nothing", Calendar("", "DTSTART:20260210T090000Z\nDURATION:PT1H\n"), {}},
      {"unknown TZID yields nothing",
       Calendar("", "DTSTART;TZID=Nowhere/City:20260210T090000\nDTEND:20260210T100000Z\n"), {}},
      {"end before start yields nothing", Calendar("", "DTSTART:20260210T100000Z\nDTEND:20260210T090000Z\n"), {}},
      {"all-day with a two-day DTEND",
       Calendar("", "DTSTART;VALUE=DATE:20260210\nDTEND;VALUE=DATE:20260212\n"),
       Periods({{"2026-02-09T23:00:00Z", "2026-02-11T23:00:00Z"}})},
      {"start not matching the rule is no occurrence",
       Calendar("", "DTSTART:20260106T090000Z\nDTEND:20260106T100000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2\n"),
       Periods({{"2026-01-12T09:00:00Z", "2026-01-12T10:00:00Z"}, {"2026-01-19T09:00:00Z", "2026-01-19T10:00:00Z"}})},
      {"RDATE adds, EXDATE removes",
       Calendar("", "DTSTART:20260105T090000Z\nDTEND:20260105T100000Z\nRDATE:20260107T090000Z,20260109T090000Z\n"
                    "EXDATE:20260109T090000Z\n"),
       Periods({{"2026-01-07T09:00:00Z", "2026-01-07T10:00:00Z"}})},
      {"one unreadable EXDATE voids them all",
       Calendar("", "DTSTART:20260105T090000Z\nDTEND:20260105T100000Z\nRRULE:FREQ=DAILY;COUNT=2\n"
                    "EXDATE:20260105T090000Z\nEXDATE;TZID=Nowhere/City:20260106T090000\n"),
       Periods({{"2026-01-05T09:00:00Z", "2026-01-05T10:00:00Z"}, {"2026-01-06T09:00:00Z", "2026-01-06T10:00:00Z"}})},
      {"an override whose event has no end keeps the occurrence",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nDTSTART:20260105T090000Z\nDTEND:20260105T100000Z\n"
       "RRULE:FREQ=DAILY;COUNT=1\nEND:VEVENT\nBEGIN:VEVENT\nUID:a\nRECURRENCE-ID:20260105T090000Z\n"
       "DTSTART:20260105T120000Z\nEND:VEVENT\nEND:VCALENDAR\n",
       Periods({{"2026-01-05T09:00:00Z", "2026-01-05T10:00:00Z"}})},
      {"an override moved past the window still counts",
       "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:a\nDTSTART:20260105T090000Z\nDTEND:20260105T100000Z\n"
       "RRULE:FREQ=DAILY;COUNT=1\nEND:VEVENT\nBEGIN:VEVENT\nUID:a\nRECURRENCE-ID:20260105T090000Z\n"
       "DTSTART:20400105T120000Z\nDTEND:20400105T130000Z\nEND:VEVENT\nEND:VCALENDAR\n",
       Periods({{"2040-01-05T12:00:00Z", "2040-01-05T13:00:00Z"}})},
      {"a single event outside the window stays",
       Calendar("", "DTSTART:20200105T090000Z\nDTEND:20200105T100000Z\n"),
       Periods({{"2020-01-05T09:00:00Z", "2020-01-05T10:00:00Z"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadIcalPeriods(c.document, kNow, "Europe/Paris"), c.periods);
  }
}

// The rule starts in 2020 and has no COUNT, so the reader may jump close to the window instead of
// walking from the start.
TEST(CalendarIcal, RecurrenceWithoutEndIsBoundedByTheWindow) {
  const auto periods = ReadIcalPeriods(
      Calendar("", "DTSTART:20200106T090000Z\nDTEND:20200106T100000Z\nRRULE:FREQ=WEEKLY\n"), kNow, "UTC");
  // Must stop the test on failure, since front() and back() are undefined on an empty vector.
  ASSERT_FALSE(periods.empty());
  EXPECT_GE(periods.front().beginTs, kNow - 90LL * 86400 * kNs);
  // A weekly rule has to hit the first seven days of the window: the first Monday is 2025-10-06,
  // 87 days before the current time.
  EXPECT_LT(periods.front().beginTs, kNow - 83LL * 86400 * kNs);
  EXPECT_LE(periods.back().beginTs, At("2036-01-01T00:00:00Z"));
  EXPECT_GT(periods.back().beginTs, At("2035-12-24T00:00:00Z"));
  // From Monday 2025-10-06 to Monday 2035-12-31 are 3738 days, or 534 weeks, which makes 535
  // occurrences with both ends counted.
  EXPECT_EQ(periods.size(), 535u);  // ten years and three months of Mondays
}

TEST(CalendarIcal, BadDocumentsGiveAClearErrorWithoutTheirContent) {
  const struct {
    const char* name;
    // The NUL case passes its length of 31 explicitly; built from the bare literal, the string
    // would end at the NUL and never reach that check.
    std::string document;
    const char* message;
  } cases[] = {
      {"HTML page", "<html><body>Secret internal page</body></html>", "Invalid iCal content: no calendar found"},
      {"empty", "", "Invalid iCal content: no calendar found"},
      {"a NUL byte", std::string("BEGIN:VCALENDAR\n\0END:VCALENDAR\n", 31), "Invalid iCal content: the document holds a NUL byte"},
      {"unterminated calendar", "BEGIN:VCALENDAR\nBEGIN:VEVENT\n", "Invalid iCal content: no calendar found"},
      {"an event alone", "BEGIN:VEVENT\nEND:VEVENT\n", "Invalid iCal content: the document is not a VCALENDAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole message, not a part of it, also proves that nothing from the document is
    // quoted.
    EXPECT_EQ(Message([&] { ReadIcalPeriods(c.document, kNow, "UTC"); }), c.message);
  }
}

TEST(CalendarIcal, ExpansionIsBounded) {
  // Every second for ten years: stopped at the cap with a message, not after 300 million periods.
  const std::string secondly = Calendar("", "DTSTART:20260101T000000Z\nDTEND:20260101T000001Z\nRRULE:FREQ=SECONDLY\n");
  // The start equals the current time, so each step falls inside the window and the cap per event
  // is hit at occurrence 50001, long before the step limit.
  EXPECT_EQ(Message([&] { ReadIcalPeriods(secondly, kNow, "UTC"); }),
            "Calendar event repeats too often: more than 50000 occurrences");
  // A COUNT rule that starts long before the window walks from its start: bounded in steps.
  const std::string old = Calendar("", "DTSTART:19900101T000000Z\nDTEND:19900101T000001Z\nRRULE:FREQ=MINUTELY;COUNT=900000000\n");
  // COUNT is counted from the first occurrence, so the reader cannot jump ahead. A million minutes
  // from 1990 reach only late 1991, where nothing is in the window yet, so only the step limit can
  // stop it.
  EXPECT_EQ(Message([&] { ReadIcalPeriods(old, kNow, "UTC"); }),
            "Calendar repeats too often: more than 1000000 recurrence steps");
  // Many events together.
  IcalLimits small;
  small.maxPeriods = 2;
  const std::string three = "BEGIN:VCALENDAR\n"
                            "BEGIN:VEVENT\nDTSTART:20260101T000000Z\nDTEND:20260101T010000Z\nEND:VEVENT\n"
                            "BEGIN:VEVENT\nDTSTART:20260102T000000Z\nDTEND:20260102T010000Z\nEND:VEVENT\n"
                            "BEGIN:VEVENT\nDTSTART:20260103T000000Z\nDTEND:20260103T010000Z\nEND:VEVENT\nEND:VCALENDAR\n";
  // None of these events recurs, so only the document-wide limit applies: two periods are added
  // and the third attempt throws.
  EXPECT_EQ(Message([&] { ReadIcalPeriods(three, kNow, "UTC", small); }), "Calendar has too many periods: more than 2");
}

TEST(CalendarIcal, MergeJoinsOverlappingAndTouchingPeriodsAndDropKeepsTheLimit) {
  // The input is unsorted on purpose. 0-10, 10-20 and 20-30 touch and become one; 45-47 lies
  // within 40-50 and must not pull the end back to 47.
  EXPECT_EQ(MergePeriods({{20, 30}, {0, 10}, {10, 20}, {40, 50}, {45, 47}}), (std::vector<IcalPeriod>{{0, 30}, {40, 50}}));
  // The period ending exactly at 20 stays, because only an end below the limit is dropped; the
  // order of the rest is unchanged.
  EXPECT_EQ(DropPeriodsEndingBefore({{0, 10}, {5, 20}, {30, 40}}, 20), (std::vector<IcalPeriod>{{5, 20}, {30, 40}}));
}

}  // namespace
}  // namespace quarvel::service
