// Fuzzes the JSON re-indenter: a crash or sanitizer report is a fault, and so is an answer that
// disagrees with nlohmann/json on valid UTF-8 input, or an indented text that does not indent to
// itself again.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/tool/json_indent.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t kMaxOutput = 1 << 22;
  std::string out;
  const bool indented = quarvel::tool::IndentJson(input, out, kMaxOutput);
  bool valid = false;
  bool utf8 = true;
  // nlohmann/json takes a NUL byte for the end of its input: those texts are compared with nothing.
  bool comparable = input.find('\0') == std::string_view::npos;
  try {
    [[maybe_unused]] const nlohmann::json parsed = nlohmann::json::parse(input);
    valid = true;
  } catch (const nlohmann::json::parse_error& e) {
    utf8 = std::string_view(e.what()).find("UTF-8") == std::string_view::npos &&
           std::string_view(e.what()).find("utf-8") == std::string_view::npos;
  } catch (const nlohmann::json::exception&) {
    comparable = false;  // a number beyond a double's range stops nlohmann before the rest is read
  }
  // nlohmann refuses bad UTF-8; below 2,000 bytes neither the depth nor the output bound applies.
  if (comparable && valid && !indented && size < 2'000) std::abort();
  if (comparable && indented && !valid && utf8) std::abort();
  if (indented) {
    std::string again;
    if (!quarvel::tool::IndentJson(out, again, kMaxOutput) || again != out) std::abort();
  }
  return 0;
}
