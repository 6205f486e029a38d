// Fuzzes the cron parsers (five fields, or six with the seconds; descriptors and "@every"; the
// "TZ=" and "CRON_TZ=" prefixes) and the next firing times. A refusal with the empty or invalid
// expression sentinel is an expected answer; any other exception, a crash, a sanitizer report, or
// a next firing that is not after the time it was asked from is a fault.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/service/serviceerror/workspace.h"
#include "internal/store/entity/cron.h"

namespace {

using Clock = std::chrono::system_clock;

// Next firings asked from: a daylight-saving change in Europe, and close to the clock's end.
const Clock::time_point kFrom[] = {
    Clock::time_point(std::chrono::seconds(1'742'691'600)),  // 2025-03-23 01:00 UTC
    Clock::time_point(std::chrono::seconds(1'761'440'400)),  // 2025-10-26 01:00 UTC
    Clock::time_point::max() - std::chrono::hours(1),
};

void Check(const quarvel::entity::CronSchedule& schedule) {
  for (const Clock::time_point from : kFrom) {
    const auto next = schedule.Next(from);
    if (!next) continue;
    if (*next <= from) std::abort();
    const auto after = schedule.Next(*next);
    if (after && *after <= *next) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto parse : {quarvel::entity::ParseStandardCron, quarvel::entity::ParseCronWithOptionalSeconds}) {
    try {
      Check(parse(text));
    } catch (const quarvel::Error& e) {
      if (!quarvel::Is(e, quarvel::serviceerror::ErrCronExpressionInvalid) &&
          !quarvel::Is(e, quarvel::serviceerror::ErrCronExpressionEmpty))
        std::abort();
    }
  }
  return 0;
}
