#pragma once
#include <cstddef>
#include <string_view>

namespace quarvel::tool {

// Decodes the UTF-8 character at text[pos]; gives its code point and byte length,
// or -1 and length 1 for an invalid byte.
char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length);

// The length of the longest prefix of text's first max bytes that does not end inside a UTF-8
// character, judged by the lead bytes: a character cut by the end of those bytes is left out.
std::size_t Utf8CutPoint(std::string_view text, std::size_t max);

// Unicode white space (the characters that Unicode marks as White_Space).
bool IsUnicodeSpace(char32_t c);

}  // namespace quarvel::tool
