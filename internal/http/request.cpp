/*
 * Implements header fields and the parsed form of a request target. Header lookups scan the fields
 * in order and ignore ASCII letter case, while query parameters and path variables must match
 * exactly. SetTarget splits the raw target into the decoded path and query that Query, QueryAll
 * and IsAmbiguousPath then read, so it has to run before them.
 */
#include "internal/http/request.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (EqualsIgnoreCase(n, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& field : fields_)
    if (EqualsIgnoreCase(field.first, name)) return true;
  return false;
}

// The new field goes to the end of the list, wherever the old ones stood. Del runs first, so value
// must not be a view into a field it removes.
void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [name](const Field& f) { return EqualsIgnoreCase(f.first, name); });
}

std::optional<std::string> Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> Request::QueryAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : query)
    if (k == name) values.push_back(v);
  return values;
}

std::string_view Request::Var(std::string_view name) const {
  for (const auto& [k, v] : vars)
    if (k == name) return v;
  return {};
}

void SetTarget(Request& request, std::string target) {
  const auto parsed = boost::urls::parse_origin_form(target);
  // Thrown before any member of request has changed.
  if (!parsed) throw Error("Invalid request target: " + parsed.error().message());
  const boost::urls::url_view url = *parsed;
  request.path = url.path();
  request.rawQuery = std::string(url.encoded_query());
  request.query.clear();
  if (url.has_query())
    for (const auto& param : url.params()) request.query.emplace_back(param.key, param.value);
  // Moved last: url only views target, which must stay unchanged until the parts have been copied
  // out.
  request.target = std::move(target);
}

bool IsAmbiguousPath(const Request& request) {
  const std::string_view raw = std::string_view(request.target).substr(0, request.target.find('?'));
  if (raw.find("%2f") != std::string_view::npos || raw.find("%2F") != std::string_view::npos) return true;
  // The decoded path also shows dots sent encoded: "/a/%2e%2e/b" has become "/a/../b", with the
  // segments "", "a", ".." and "b".
  std::string_view rest = request.path;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return true;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return false;
}

}  // namespace quarvel::http
