/*
 * Turns names into upper case and checks them, working on whole UTF-8 characters first and on
 * plain bytes afterwards.
 */
#include "internal/service/upper_case_name.h"

#include "internal/tool/utf8.h"

namespace quarvel::service {

std::string ToUpperCaseName(std::string_view name) {
  std::string upper;
  upper.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t length = 1;
    const char32_t c = tool::DecodeUtf8(name, pos, length);
    if (c >= U'a' && c <= U'z') upper += static_cast<char>(c - U'a' + U'A');
    else if (c == U'\u0131') upper += 'I';  // dotless i
    else if (c == U'\u017F') upper += 'S';  // long s
    else upper.append(name.substr(pos, length));
    pos += length;
  }
  return upper;
}

bool IsUpperCaseName(std::string_view name) {
  // The empty case must be excluded before front() is called.
  if (name.empty() || name.size() > kMaxUpperCaseNameLength) return false;
  if (name.front() < 'A' || name.front() > 'Z') return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace quarvel::service
