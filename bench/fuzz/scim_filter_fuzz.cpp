// Fuzzes the SCIM list filter, the member selector of group patches and the attribute names.
// A refusal is an expected answer; a crash, a sanitizer report, an exception, or an answer that
// could not have come from the text is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/srv/scimsrv/filter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace quarvel::scimsrv;
  if (const auto terms = ParseScimFilter(input)) {
    if (terms->empty()) std::abort();
    for (const FilterTerm& t : *terms) {
      // Values are taken as written between quotes, attributes are bare names.
      if (input.find("\"" + t.value + "\"") == std::string_view::npos) std::abort();
      if (t.attribute.empty() || t.attribute.find(':') != std::string::npos) std::abort();
      for (const char c : t.attribute)
        if (c >= 'A' && c <= 'Z') std::abort();
    }
  }
  if (const auto id = ParseMemberSelector(input))
    if (id->find('"') != std::string::npos || input.find(*id) == std::string_view::npos) std::abort();
  // Cut after its last ":" and lower-cased (the cut may leave blanks at its start).
  const std::string name = NormalizeScimAttr(input);
  if (name.size() > input.size() || name.find(':') != std::string::npos) std::abort();
  for (const char c : name)
    if (c >= 'A' && c <= 'Z') std::abort();
  return 0;
}
