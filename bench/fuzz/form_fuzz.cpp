// Fuzzes the URL-encoded form parser and the Content-Type check of the webhook server. A refusal
// (no values, quarvel::Error) is an expected answer; a crash, a sanitizer report, another
// exception, or a parse whose values could not have come from the text is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/service/serviceerror/error.h"
#include "internal/srv/webhooksrv/form.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto values = quarvel::webhooksrv::ParseForm(input)) {
    std::size_t decoded = 0;
    for (const auto& [key, value] : *values) decoded += key.size() + value.size();
    if (decoded > input.size()) std::abort();  // decoding never grows a text
  }
  try {
    static_cast<void>(quarvel::webhooksrv::IsFormContentType(input));
  } catch (const quarvel::Error&) {
  }
  return 0;
}
