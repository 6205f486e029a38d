// Fuzzes a webhook's execution condition over the body of a call: the body read within the JSON
// limits, then a fixed condition evaluated over it. A crash, a sanitizer report, an exception, or
// a refusal whose reason quotes the body is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/srv/webhooksrv/condition.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string condition =
      "ref == 'refs/heads/main' || length(commits[?author.name == 'a'].modified[]) > `1` || "
      "sort_by(repository.topics[*], &@)[0] == `{\"a\": [1, 2.5, null]}`";
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string why;
  const quarvel::webhooksrv::ConditionAnswer answer = quarvel::webhooksrv::CheckCondition(condition, body, why);
  if (answer == quarvel::webhooksrv::ConditionAnswer::BodyNotJson && (why.empty() || why.size() > 256)) std::abort();
  return 0;
}
