/*
 * Wraps a handler so that browsers on other origins may call it. A preflight is checked against
 * two fixed lists and answered on the spot; other requests get their headers and go on to the
 * wrapped handler. The wrapper keeps nothing between requests but that handler.
 */
#include "internal/http/cors.h"

#include <array>

namespace quarvel::http {

namespace {

constexpr std::array<std::string_view, 6> kAllowedHeaders = {
    "Authorization", "Content-Type", "x-http-method-override", "Cache-Control", "Connection", "x-quarvel-cli-version"};
constexpr std::array<std::string_view, 5> kAllowedMethods = {"GET", "POST", "PUT", "DELETE", "OPTIONS"};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool MethodAllowed(std::string_view method) {
  for (const auto allowed : kAllowedMethods)
    if (EqualsIgnoreCase(method, allowed)) return true;
  return false;
}

// Access-Control-Request-Headers is a comma-separated list.
bool HeadersAllowed(std::string_view list) {
  // One unlisted name refuses the whole list. An empty list passes, as do empty items such as the
  // middle one in "Authorization,,Connection".
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view name = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (name.empty()) continue;
    bool allowed = false;
    for (const auto header : kAllowedHeaders) allowed = allowed || EqualsIgnoreCase(name, header);
    if (!allowed) return false;
  }
  return true;
}

void AnswerPreflight(const Request& r, ResponseWriter& w) {
  w.status = 204;
  // Added before the checks, so a refusal carries it too and a cache does not reuse one
  // preflight's answer for a different one.
  w.headers.Add("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
  const std::string_view method = r.headers.Get("Access-Control-Request-Method");
  const std::string_view headers = r.headers.Get("Access-Control-Request-Headers");
  // A missing method header reads as a refusal here, and the status stays 204 either way.
  if (!r.headers.Has("Origin") || !MethodAllowed(method) || !HeadersAllowed(headers)) return;
  w.headers.Set("Access-Control-Allow-Origin", "*");
  std::string upper(method);
  // The check ignores letter case, so "put" passes and is answered as "PUT".
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  w.headers.Set("Access-Control-Allow-Methods", upper);
  // Echoes the list the browser sent, not the full table.
  if (!headers.empty()) w.headers.Set("Access-Control-Allow-Headers", headers);
}

}  // namespace

Handler Cors(Handler next) {
  return [next = std::move(next)](Request& r, ResponseWriter& w) {
    // An OPTIONS request without Access-Control-Request-Method is no preflight and goes on to
    // next.
    if (r.method == "OPTIONS" && r.headers.Has("Access-Control-Request-Method")) return AnswerPreflight(r, w);
    w.headers.Set("Access-Control-Allow-Origin", "*");
    w.headers.Add("Vary", "Origin");
    next(r, w);
  };
}

}  // namespace quarvel::http
