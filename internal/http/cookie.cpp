/*
 * Reads one cookie out of a request's header fields and writes the text of a cookie to be set.
 * Reading walks every matching field pair by pair and stops at the first hit; writing joins the
 * attributes in a fixed order. Neither keeps state between calls.
 */
#include "internal/http/cookie.h"

#include <cctype>

#include "internal/tool/tool.h"

namespace quarvel::http {
namespace {

bool IsCookieField(std::string_view field) {
  static constexpr std::string_view kName = "cookie";
  if (field.size() != kName.size()) return false;
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (std::size_t i = 0; i < field.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(field[i]))) != kName[i]) return false;
  return true;
}

}  // namespace

std::optional<std::string> RequestCookie(const Headers& headers, std::string_view name) {
  for (const auto& [field, text] : headers.Fields()) {
    if (!IsCookieField(field)) continue;
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view pair = tool::TrimSpace(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const auto eq = pair.find('=');
      // Only the first '=' splits, so "t=a=b" yields "a=b". Pairs without one are skipped, and
      // names must match in letter case.
      if (eq == std::string_view::npos || tool::TrimSpace(pair.substr(0, eq)) != name) continue;
      std::string_view value = tool::TrimSpace(pair.substr(eq + 1));
      // The size test keeps a value that is a single quote character as it is.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// With the defaults, name "sid" and value "x" give "sid=x; Path=/; HttpOnly; SameSite=Lax".
std::string SetCookieText(const SetCookie& cookie) {
  std::string text = cookie.name + "=" + cookie.value + "; Path=" + cookie.path;
  if (cookie.expired) text += "; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0";
  if (cookie.httpOnly) text += "; HttpOnly";
  if (cookie.secure) text += "; Secure";
  if (!cookie.sameSite.empty()) text += "; SameSite=" + cookie.sameSite;
  return text;
}

}  // namespace quarvel::http
