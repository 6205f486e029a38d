#pragma once
// The one way the process reads a JSON text (request and webhook bodies, stored values, the
// configuration file, answers of outside services), so that no parsed value nests deeper than
// kMaxJsonDepth: the limit holds while the text is read, before the deeper levels exist, and every
// later walk of a parsed value (writing, copying, comparing, evaluating) recurses no further.
//
// A text that is not one JSON value, or that is over a limit, throws quarvel::Error. Its text
// never quotes the input (which may be huge): the library's message up to the position and reason
// ("[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing
// value - invalid literal"), "JSON syntax error: a NUL byte at byte N", "JSON nested deeper than
// 256 levels", or "JSON value too large to hold: over N bytes once parsed".
#include <cstddef>
#include <limits>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarvel::tool {

// Objects and arrays inside one another (a scalar is at depth 0, "[]" and "[1]" at depth 1).
inline constexpr std::size_t kMaxJsonDepth = 256;

// With a memory budget, the parse also refuses a text whose parsed value would take more than
// about that many bytes: each value is counted as it is read, before it is built, at an estimate
// of its cost kept above what the library allocates for it.
inline constexpr std::size_t kNoMemoryBudget = std::numeric_limits<std::size_t>::max();

// The budget for a text of outside origin that is parsed whole: eight times its size plus 8 MiB,
// so that a wide text of tiny values ("[[],[],...]") is refused instead of taking thirty times
// its size, while any usual document (members and texts of a few bytes or more) fits.
std::size_t MemoryBudgetFor(std::size_t textSize);

nlohmann::json ParseJson(std::string_view text, std::size_t memoryBudget = kNoMemoryBudget);
nlohmann::ordered_json ParseOrderedJson(std::string_view text);

}  // namespace quarvel::tool
