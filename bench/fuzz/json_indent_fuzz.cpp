// Fuzzes the JSON re-indenter: a crash or sanitizer report is a fault, and so is an answer that
// disagrees with the JSON parser (json_parse.h) on valid UTF-8 input, or an indented text that
// does not indent to itself again.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/json_indent.h"
#include "internal/tool/json_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMaxOutput = 1 << 22;
  std::string out;
  const bool indented = quarvel::tool::IndentJson(input, out, kMaxOutput);
  bool valid = false;
  bool utf8 = true;
  bool comparable = true;
  try {
    static_cast<void>(quarvel::tool::ParseJson(input));
    valid = true;
  } catch (const quarvel::Error& e) {
    const std::string_view error = e.what();
    utf8 = error.find("UTF-8") == std::string_view::npos && error.find("utf-8") == std::string_view::npos;
    // a number beyond a double's range stops nlohmann before the rest is read
    if (error.starts_with("[json.exception.out_of_range")) comparable = false;
  }
  // nlohmann refuses bad UTF-8; below 2,000 bytes the output bound does not apply, and both
  // refuse the same nesting.
  if (comparable && valid && !indented && size < 2'000) std::abort();
  if (comparable && indented && !valid && utf8) std::abort();
  if (indented) {
    std::string again;
    if (!quarvel::tool::IndentJson(out, again, kMaxOutput) || again != out) std::abort();
  }
  return 0;
}
