// Fuzzes the JMESPath compiler and evaluator: the input is an expression, optionally followed by
// a NUL byte and a JSON document (a fixed document when absent or not JSON). A jmespath::Error is
// an expected answer; any other exception, a crash, a sanitizer report or a result that is not
// valid JSON text (dump throws on bad UTF-8) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/tool/jmespath.h"
#include "internal/tool/jmespath_eval.h"
#include "internal/tool/json_parse.h"

namespace jp = quarvel::tool::jmespath;

namespace {

const nlohmann::json& FixedDocument() {
  static const nlohmann::json document = quarvel::tool::ParseJson(R"({
    "a": {"b": [1, 2.5, -3, "x", null, true, {"c": "d"}, [4, [5, 6]]]},
    "foo": [{"bar": 1, "baz": "s"}, {"bar": 2, "baz": "t"}, {"bar": "3"}],
    "s": "h\u00e9llo \ud83d\ude00", "n": 0, "big": 18446744073709551615, "neg": -9223372036854775808,
    "f": 1e300, "e": [], "o": {}, "t": true, "z": null
  })");
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  nlohmann::json parsed;
  bool given = nul != std::string_view::npos;
  try {
    if (given) parsed = quarvel::tool::ParseJson(input.substr(nul + 1));
  } catch (const quarvel::Error&) {
    given = false;
  }
  try {
    const jp::Expression expression = jp::Compile(text);
    const nlohmann::json result = jp::Evaluate(expression, given ? parsed : FixedDocument());
    static_cast<void>(result.dump());
  } catch (const jp::Error&) {
  }
  return 0;
}
