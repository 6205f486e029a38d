// Fuzzes the iCalendar reading of calendar imports and URL syncs: parsing, zones, recurrence
// expansion with its bounds, merging and dropping. An Error is an expected answer (a document that
// cannot be read, or one past a bound); any other exception, a crash, a sanitizer report, a period
// that does not end after it begins, or a merge that leaves periods unsorted, overlapping or
// touching is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/service/calendar_ical.h"
#include "internal/service/serviceerror/error.h"

namespace {

constexpr std::int64_t kNow = 1'767'225'600'000'000'000;  // 2026-01-01 00:00 UTC

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarvel::service;
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  try {
    const auto periods = ReadIcalPeriods(document, kNow, "Europe/Paris");
    for (const IcalPeriod& p : periods)
      if (p.endTs <= p.beginTs) std::abort();
    const auto merged = DropPeriodsEndingBefore(MergePeriods(periods), kNow);
    for (std::size_t i = 1; i < merged.size(); ++i)
      if (merged[i].beginTs <= merged[i - 1].endTs) std::abort();
  } catch (const quarvel::Error&) {
  }
  return 0;
}
