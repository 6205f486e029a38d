/*
 * Keeps routes in a tree of path segments and picks one for each request by prefix, path, headers
 * and method. Handle grows the tree and Prefix adds sub-routers; the first Serve or BodyLimitOf
 * then builds everything once, wrapping handlers in middleware and resolving inherited fallback
 * handlers and limits. Select finds the answering router and route, and Serve runs the wrapped
 * handler or a fallback. A route added after the build has no wrapped handler, so setup must be
 * finished by then.
 */
#include "internal/http/router.h"

#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

// One position in the tree. Patterns that differ only in variable names share a node, as
// "/tasks/{id}" and "/tasks/{taskId}" do, which is why the names are kept with each entry.
struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literal;
  std::unique_ptr<Node> variable;
  struct Entry {
    // Held by pointer, so that the reference Handle returns stays valid when entries grows.
    std::unique_ptr<Route> route;
    std::vector<std::string> varNames;  // one per variable segment of its pattern, in order
  };
  std::vector<Entry> entries;
  std::string allow;  // the methods of the entries, for a 405; set when the router is built
};

namespace {

const Handler kNotFound = [](Request&, ResponseWriter& w) { WriteTextError(w, 404, "404 page not found"); };
const Handler kMethodNotAllowed = [](Request&, ResponseWriter& w) { w.status = 405; };
const Handler kBodyTooLarge = [](Request&, ResponseWriter& w) { WriteTextError(w, 413, "413 request entity too large"); };

// Adds a method to an "Allow" list ("GET, POST") unless it is there already.
void AddAllowed(std::string& allow, std::string_view method) {
  std::string_view rest = allow;
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    if (rest.substr(0, comma) == method) return;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  allow.append(allow.empty() ? "" : ", ").append(method);
}

// "{}" has no name and counts as a literal segment, and so does "{id}.json".
bool IsVariable(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Splits "a/b/c" into its segments one by one.
struct Segments {
  std::string_view rest;
  bool done;
  std::string_view Next() {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // After a trailing slash rest is empty but done is still false, so "/a/" gives "a" and then
    // "", and does not match the pattern "/a".
    if (slash == std::string_view::npos) done = true;
    else rest.remove_prefix(slash + 1);
    return segment;
  }
};

// Where the path's segments begin: "/a/b" gives "a/b", "" gives no segment at all.
bool StartSegments(std::string_view path, Segments& segments) {
  // The pattern "" thus ends at the root, where a sub-router answers a path equal to its prefix.
  if (path.empty()) {
    segments = {{}, true};
    return true;
  }
  // Prefix "/wh" on "/whatever" leaves "atever", which no pattern can match.
  if (path.front() != '/') return false;
  segments = {path.substr(1), false};
  return true;
}

// Searches depth first and backtracks: if the literal child leads nowhere, the variable one is
// tried. With "/a/b" and "/{id}/c", the path "/a/c" enters "a", finds no "c" there, then matches
// with id = "a". Segments go by value, so both branches go on from the same place. It is a
// template because Router::Node is private and cannot be named here.
template <class Node>
const Node* Find(const Node& node, Segments segments, std::vector<std::string_view>& values) {
  // A node without entries is only a step towards longer patterns.
  if (segments.done) return node.entries.empty() ? nullptr : &node;
  const std::string_view segment = segments.Next();
  if (const auto it = node.literal.find(segment); it != node.literal.end())
    if (const Node* found = Find(*it->second, segments, values)) return found;
  if (node.variable && !segment.empty()) {
    values.push_back(segment);
    if (const Node* found = Find(*node.variable, segments, values)) return found;
    // Undone on failure, so that values holds just the variables of the path that matches in the
    // end.
    values.pop_back();
  }
  return nullptr;
}

}  // namespace

Route& Route::Header(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Route& Route::NonBlocking() {
  nonBlocking_ = true;
  return *this;
}

Route& Route::BodyLimit(std::size_t bytes) {
  bodyLimit_ = bytes;
  return *this;
}

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

// Walks the tree along the pattern, adding missing nodes. Entries of one node are tried in the
// order added, so a route with required headers must come before a general one for the same path
// and method.
Route& Router::Handle(std::string method, std::string_view pattern, Handler handler) {
  Segments segments;
  if (!StartSegments(pattern, segments)) throw Error("Route pattern must begin with '/': " + std::string(pattern));
  Node* node = root_.get();
  std::vector<std::string> varNames;
  while (!segments.done) {
    const std::string_view segment = segments.Next();
    if (IsVariable(segment)) {
      varNames.emplace_back(segment.substr(1, segment.size() - 2));
      if (!node->variable) node->variable = std::make_unique<Node>();
      node = node->variable.get();
    } else {
      auto& child = node->literal[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  auto route = std::make_unique<Route>();
  route->method_ = std::move(method);
  route->handler_ = std::move(handler);
  Route& ref = *route;
  node->entries.push_back({std::move(route), std::move(varNames)});
  return ref;
}

Router& Router::Prefix(std::string prefix) {
  for (auto& [p, router] : prefixes_)
    if (p == prefix) return *router;
  prefixes_.emplace_back(std::move(prefix), std::make_unique<Router>());
  return *prefixes_.back().second;
}

void Router::NotFound(Handler handler) { notFound_ = std::move(handler); }
void Router::MethodNotAllowed(Handler handler) { methodNotAllowed_ = std::move(handler); }
void Router::BodyTooLarge(Handler handler) { bodyTooLarge_ = std::move(handler); }
void Router::BodyLimit(std::size_t bytes) { bodyLimit_ = bytes; }
void Router::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

void Router::EnsureBuilt() const {
  // Concurrent first requests wait here until the build is complete.
  std::call_once(built_, [this] { Build({}, &kNotFound, &kMethodNotAllowed, &kBodyTooLarge, kDefaultBodyLimit); });
}

void Router::Build(const std::vector<Middleware>& outer, const Handler* notFound, const Handler* notAllowed,
                   const Handler* tooLarge, std::size_t bodyLimit) const {
  std::vector<Middleware> chain = outer;
  chain.insert(chain.end(), middleware_.begin(), middleware_.end());
  effectiveNotFound_ = notFound_ ? &notFound_ : notFound;
  effectiveNotAllowed_ = methodNotAllowed_ ? &methodNotAllowed_ : notAllowed;
  effectiveTooLarge_ = bodyTooLarge_ ? &bodyTooLarge_ : tooLarge;
  effectiveBodyLimit_ = bodyLimit_.value_or(bodyLimit);

  std::vector<Node*> pending{root_.get()};
  while (!pending.empty()) {
    Node* node = pending.back();
    pending.pop_back();
    for (const auto& entry : node->entries) {
      AddAllowed(node->allow, entry.route->method_);
      Handler h = entry.route->handler_;
      // Wrapping from last to first leaves the first middleware outermost: outer A and own B give
      // A(B(handler)).
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) h = (*it)(std::move(h));
      entry.route->wrapped_ = std::move(h);
    }
    for (const auto& [segment, child] : node->literal) pending.push_back(child.get());
    if (node->variable) pending.push_back(node->variable.get());
  }
  for (const auto& prefix : prefixes_) {
    const Router& sub = *prefix.second;
    // Uses up the sub-router's own flag, so that its EnsureBuilt cannot later replace the
    // inherited values with defaults.
    std::call_once(sub.built_, [&] {
      sub.Build(chain, effectiveNotFound_, effectiveNotAllowed_, effectiveTooLarge_, effectiveBodyLimit_);
    });
  }
}

// Points into the tree and views request.path, so it is valid only while both stay unchanged.
struct Router::Match {
  const Router* router = nullptr;  // the router, or sub-router, that answers
  const Node* node = nullptr;  // of the path, if one matches
  const Node::Entry* entry = nullptr;  // the route, if one matches
  // A route of the path takes the request's headers but another method: 405 rather than 404.
  bool otherMethod = false;
  std::vector<std::string_view> values;  // of the path variables
};

Router::Match Router::Select(const Request& request, std::string_view rest) const {
  // The first prefix that fits decides, with no return to this router's own routes. "/api/v2" must
  // be added before "/api", or it gets no requests.
  for (const auto& [prefix, router] : prefixes_)
    if (rest.starts_with(prefix)) return router->Select(request, rest.substr(prefix.size()));

  Match match;
  match.router = this;
  Segments segments;
  const Node* node = StartSegments(rest, segments) ? Find(*root_, segments, match.values) : nullptr;
  if (!node) return match;
  match.node = node;
  for (const auto& entry : node->entries) {
    const Route& route = *entry.route;
    bool headersMatch = true;
    for (const auto& [name, value] : route.headers_) {
      // Get gives "" for an absent field and an empty one alike, so presence is asked separately.
      const bool present = request.headers.Has(name);
      if (!present || (!value.empty() && request.headers.Get(name) != value)) {
        headersMatch = false;
        break;
      }
    }
    if (!headersMatch) continue;
    if (!route.method_.empty() && route.method_ != request.method) {
      // A later entry may still take the method; otherMethod then no longer counts.
      match.otherMethod = true;
      continue;
    }
    match.entry = &entry;
    return match;
  }
  return match;
}

void Router::Serve(Request& request, ResponseWriter& w) const {
  EnsureBuilt();
  const Match match = Select(request, request.path);
  // Comes before the route check, so it also answers for a path without a route.
  if (request.bodyTooLarge) return (*match.router->effectiveTooLarge_)(request, w);
  if (!match.entry) {
    const Router& r = *match.router;
    const bool notAllowed = match.otherMethod;
    if (notAllowed) w.headers.Set("Allow", match.node->allow);
    return (*(notAllowed ? r.effectiveNotAllowed_ : r.effectiveNotFound_))(request, w);
  }
  request.vars.clear();
  // Both lists have the same length and order: Handle stores a name, and Find a value, for each
  // variable node on the way.
  for (std::size_t i = 0; i < match.values.size(); ++i)
    request.vars.emplace_back(match.entry->varNames[i], match.values[i]);
  match.entry->route->wrapped_(request, w);
}

std::size_t Router::BodyLimitOf(const Request& request) const {
  EnsureBuilt();
  const Match match = Select(request, request.path);
  // Without a matching route, the limit is that of the router where Select ended.
  const std::optional<std::size_t> own = match.entry ? match.entry->route->bodyLimit_ : std::nullopt;
  return own.value_or(match.router->effectiveBodyLimit_);
}

bool Router::RunsInline(const Request& request) const {
  // Needs no build: Select and the flag use only what was stored during setup.
  const Match match = Select(request, request.path);
  return match.entry && match.entry->route->nonBlocking_;
}

}  // namespace quarvel::http
