// libFuzzer target: arbitrary "Range" headers against arbitrary body sizes. Any crash, sanitizer
// report, or range outside the body, reversed, or adding up to more than the body is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "internal/http/file_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the body's size.
  const std::size_t bodySize = static_cast<std::size_t>(data[0]) << 8 | data[1];
  const std::string_view header(reinterpret_cast<const char*>(data + 2), size - 2);
  std::vector<quarvel::http::ByteRange> ranges;
  const auto result = quarvel::http::ParseRanges(header, bodySize, ranges);
  std::size_t total = 0;
  for (const auto& r : ranges) {
    if (r.first > r.last || r.last >= bodySize) std::abort();
    total += r.last - r.first + 1;
  }
  if (total > bodySize) std::abort();
  if ((result == quarvel::http::RangeResult::Part) != !ranges.empty()) std::abort();
  return 0;
}
