#pragma once
// Reading an iCalendar document (RFC 5545, parsed by libical) into the periods its events
// occupy, by this server's own reading rules where they differ from the library's:
// - Only VEVENT components count; an event needs a readable DTSTART, and a readable DTEND unless
//   it is all-day (its first DTSTART has VALUE=DATE). DURATION is not examined.
// - A date-time ending in Z is UTC; one with TZID is a wall-clock time in that IANA zone
//   (VTIMEZONE components are not consulted); one without either is in the calendar's default
//   zone (its first X-WR-TIMEZONE, when the zone exists), else in the server's local zone. RDATE
//   and EXDATE values ignore the default zone; one unreadable value voids all values of that name.
// - An all-day event ends at its DTEND when that is after its start, else at the next local
//   midnight; each occurrence of a recurring all-day event spans as many local days.
// - Of several RRULEs the last one that parses counts. An UNTIL without Z is read in DTSTART's
//   zone. DTSTART is an occurrence only when the rule or an RDATE yields it.
// - Occurrences are taken from now - 90 days to now + 10 years (both included); a RECURRENCE-ID
//   override replaces the occurrence at its instant (same UID) and counts whatever the window.
//
// Bad input is answered with an Error "Invalid iCal content: <reason>" that never quotes the
// document. Expansion is bounded (IcalLimits); past a bound the reading fails with a message that
// names it. Pure: no I/O, any thread.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quarvel::service {

// [beginTs, endTs) in nanoseconds since the Unix epoch.
struct IcalPeriod {
  std::int64_t beginTs = 0;
  std::int64_t endTs = 0;
  friend bool operator==(const IcalPeriod&, const IcalPeriod&) = default;
};

struct IcalLimits {
  std::size_t maxPeriodsPerEvent = 50'000;    // occurrences of one recurring event in the window
  std::size_t maxPeriods = 200'000;           // periods of the whole document, before merging
  std::size_t maxSteps = 1'000'000;           // recurrence steps of the whole document, before the window too
};

// The periods of the document's events, in document order, not merged. localZone names the
// server's IANA zone; empty: the zone of the system.
std::vector<IcalPeriod> ReadIcalPeriods(std::string_view document, std::int64_t nowNs, std::string_view localZone,
                                        const IcalLimits& limits = {});

// Sorted by begin, overlapping and touching periods joined.
std::vector<IcalPeriod> MergePeriods(std::vector<IcalPeriod> periods);

// Without the periods that end before limitTs (one ending exactly at it stays).
std::vector<IcalPeriod> DropPeriodsEndingBefore(std::vector<IcalPeriod> periods, std::int64_t limitTs);

}  // namespace quarvel::service
