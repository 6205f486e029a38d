/*
 * Decodes single UTF-8 characters, classifies code points as white space and finds where a byte
 * string can be cut. DecodeUtf8 sets length to 1 up front, so a caller that adds it steps past a
 * bad byte.
 */
#include "internal/tool/utf8.h"

#include <algorithm>

namespace quarvel::tool {

char32_t DecodeUtf8(std::string_view text, std::size_t pos, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The caller must pass pos below text.size(), since this byte is read before any bound is
  // checked.
  const unsigned char b0 = byte(pos);
  length = 1;
  if (b0 < 0x80) return b0;
  std::size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) { n = 2; c = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { n = 3; c = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { n = 4; c = b0 & 0x07; min = 0x10000; }
  else return static_cast<char32_t>(-1);
  if (pos + n > text.size()) return static_cast<char32_t>(-1);
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return static_cast<char32_t>(-1);
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  // min refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates are refused
  // too.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return static_cast<char32_t>(-1);
  length = n;
  return c;
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t Utf8CutPoint(std::string_view text, std::size_t max) {
  // A character whose last bytes are not before the cut moves past it.
  std::size_t cut = std::min(max, text.size());
  for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
    const auto byte = static_cast<unsigned char>(text[cut - back]);
    if ((byte & 0xC0) == 0x80) continue;
    // With "é" (C3 A9) and max 1, back is 1 and length 2, so the cut moves to 0.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) cut -= back;
    break;
  }
  return cut;
}

}  // namespace quarvel::tool
