/*
 * Splits and decodes URL-encoded text and checks a Content-Type value against the media type
 * grammar. ParseForm cuts at the raw separators first and decodes the two halves of a pair
 * afterwards through Unescape, so an encoded separator stays data. IsFormContentType walks the
 * whole value, parameters included, before it compares the type, so a malformed parameter throws
 * even behind another type.
 */
#include "internal/srv/webhooksrv/form.h"

#include "internal/http/request.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::webhooksrv {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False on a malformed percent escape.
bool Unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Both digits must be there: for "%4" i is 0 and the size 2, so 0 + 2 >= 2 refuses it.
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return true;
}

// RFC 7230 token characters.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

}  // namespace

std::optional<FormValues> ParseForm(std::string_view text) {
  FormValues values;
  std::string key, value;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    // After the last pair the text becomes empty, which ends the loop.
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Tested before decoding, so that "%3B" passes.
    if (pair.find(';') != std::string_view::npos) return std::nullopt;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Without "=" eq is npos, and substr then gives the whole pair as the key.
    if (!Unescape(pair.substr(0, eq), key)) return std::nullopt;
    if (!Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), value)) return std::nullopt;
    values.emplace_back(key, value);
  }
  return values;
}

bool IsFormContentType(std::string_view contentType) {
  const std::size_t semicolon = contentType.find(';');
  const std::string_view mediaType = tool::TrimSpace(contentType.substr(0, semicolon));
  const std::size_t slash = mediaType.find('/');
  // A type without a slash, such as "text", passes; "application/" fails on its empty second
  // token.
  if (!IsToken(mediaType.substr(0, slash)) || (slash != std::string_view::npos && !IsToken(mediaType.substr(slash + 1))))
    throw Error("Invalid media type: " + std::string(mediaType));
  // Each parameter: a token, "=", then a token or a quoted string.
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : contentType.substr(semicolon + 1);
  while (!(rest = tool::TrimSpace(rest)).empty()) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !IsToken(tool::TrimSpace(rest.substr(0, eq))))
      throw Error("Invalid media type parameter");
    rest = tool::TrimSpace(rest.substr(eq + 1));
    std::size_t end = 0;
    if (!rest.empty() && rest[0] == '"') {
      // A backslash skips the next character, so an escaped quote does not end the string. An
      // unclosed string leaves end at or past the size, which the check below refuses.
      for (end = 1; end < rest.size() && rest[end] != '"'; ++end)
        if (rest[end] == '\\') ++end;
      if (end >= rest.size()) throw Error("Invalid media type parameter");
      ++end;
    } else {
      while (end < rest.size() && IsTokenChar(rest[end])) ++end;
      if (end == 0) throw Error("Invalid media type parameter");
    }
    rest = tool::TrimSpace(rest.substr(end));
    if (!rest.empty() && rest[0] != ';') throw Error("Invalid media type parameter");
    // A trailing ";" is accepted: nothing is left after it and the loop ends.
    if (!rest.empty()) rest.remove_prefix(1);
  }
  return http::EqualsIgnoreCase(mediaType, "application/x-www-form-urlencoded");
}

}  // namespace quarvel::webhooksrv
