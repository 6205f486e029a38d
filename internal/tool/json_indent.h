#pragma once
// Re-indents a JSON text for reading: every element of an object or array on a line of its own,
// one tab per level of nesting, ": " after each key, "{}" and "[]" kept whole. Keys, their order,
// strings and numbers stay byte for byte as written (bytes that are not UTF-8 included); white
// space before the value is dropped, after it kept.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::tool {

// False, with out unspecified, when the text is not one JSON value, nests deeper than
// kMaxJsonDepth (json_parse.h), or its indented form would exceed maxOutput bytes (deep nesting
// grows quadratically).
bool IndentJson(std::string_view text, std::string& out, std::size_t maxOutput);

}  // namespace quarvel::tool
