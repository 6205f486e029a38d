#pragma once
// An HTTP request as handlers see it: plain values, no network types.
#include <any>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/tool/context.h"

namespace quarvel::http {

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of the field, "" when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name with one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);

  const std::vector<Field>& Fields() const { return fields_; }
  void Reserve(std::size_t n) { fields_.reserve(n); }

 private:
  std::vector<Field> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// The largest request body a route accepts unless it sets its own limit.
constexpr std::size_t kDefaultBodyLimit = 4 << 20;

struct Request {
  std::string method;         // as sent, e.g. "GET"
  std::string target;         // as sent, e.g. "/api/v1/tasks?limit=10"
  std::string path;           // percent-decoded, e.g. "/api/v1/tasks"
  std::string rawQuery;       // without the '?', e.g. "limit=10"
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  Headers headers;
  std::string body;
  std::string remoteAddress;  // "127.0.0.1:51234", "[::1]:51234"
  std::vector<std::pair<std::string, std::string>> vars;   // path variables, set by the router
  std::any context;           // set by middleware for the handlers behind it (e.g. the caller)
  // Ends when the client goes away while a worker handles the request (see Server): handlers
  // pass it to what they wait for (a query), so that a client that leaves stops its work.
  // Requests handled on a network thread (they never wait) get the context that never ends.
  tool::Context ctx = tool::Context::Background();
  // The body was over the route's limit and was not read (body is empty): the router answers
  // with its body-too-large handler.
  bool bodyTooLarge = false;

  // The first value of a query parameter.
  std::optional<std::string> Query(std::string_view name) const;
  std::vector<std::string> QueryAll(std::string_view name) const;
  // A path variable of the matched route, "" when absent.
  std::string_view Var(std::string_view name) const;
};

// Fills target, path, rawQuery and query from a request target in origin form ("/path?query").
// Throws quarvel::Error for anything else.
void SetTarget(Request& request, std::string target);

// True when the path holds a "." or ".." segment (also percent-encoded) or an encoded "/": such
// a path would not mean to the router what it means to the client, and is refused before routing.
bool IsAmbiguousPath(const Request& request);

}  // namespace quarvel::http
