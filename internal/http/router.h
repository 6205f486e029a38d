#pragma once
// Routes requests by path, method and header values.
//
// A router holds, checked in this order:
//   - prefixes: a plain text prefix of the path ("/wh" also takes "/whatever") hands the request
//     to a sub-router, which matches the rest of the path after the prefix;
//   - routes: patterns such as "/tasks/{taskId}" whose "{name}" segments match any one non-empty
//     segment; a literal segment wins over a variable one;
//   - its not-found handler; a request that a route of its path would take but for its method
//     (the route's required headers present) gets the method-not-allowed handler instead.
//     It carries the header "Allow" listing the methods of the path. A sub-router without its own
//     uses its parent's.
// Body limits: a route may set its own; the others take their router's (BodyLimit), else the
// parent's, else kDefaultBodyLimit. A request whose body was refused for its size
// (Request::bodyTooLarge) gets the body-too-large handler of its router (413 by default), which,
// like the not-found one, must never block.
// Middleware wraps the handlers of the router's routes and of its sub-routers' routes, outermost
// first, but not the not-found and method-not-allowed handlers.
// Build the router completely before serving; it is only read afterwards.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/http/response.h"

namespace quarvel::http {

class Route {
 public:
  // Matches only when the request has this header with exactly this value (any value when empty).
  Route& Header(std::string name, std::string value);
  // The handler (and the middleware around it) never blocks: no database, file or outside call.
  // The server may then run it on its network thread rather than hand it to a worker.
  Route& NonBlocking();
  // The largest body this route accepts.
  Route& BodyLimit(std::size_t bytes);

 private:
  friend class Router;
  bool nonBlocking_ = false;
  std::optional<std::size_t> bodyLimit_;
  std::string method_;  // empty: any method
  std::vector<std::pair<std::string, std::string>> headers_;
  Handler handler_;
  Handler wrapped_;  // handler_ inside the middleware
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // method "" matches every method.
  Route& Handle(std::string method, std::string_view pattern, Handler handler);
  // The sub-router of a path prefix; the same prefix gives the same sub-router.
  Router& Prefix(std::string prefix);
  void NotFound(Handler handler);
  void MethodNotAllowed(Handler handler);
  void BodyTooLarge(Handler handler);
  // The body limit of the routes of this router and of its sub-routers that set none.
  void BodyLimit(std::size_t bytes);
  void Use(Middleware middleware);

  void Serve(Request& request, ResponseWriter& w) const;
  // True when the request goes to a route marked NonBlocking (see ServerOptions::runsInline).
  bool RunsInline(const Request& request) const;
  // The largest body for a request, from its head (method, path, headers).
  std::size_t BodyLimitOf(const Request& request) const;

 private:
  struct Node;
  struct Match;
  void EnsureBuilt() const;
  void Build(const std::vector<Middleware>& outer, const Handler* notFound, const Handler* notAllowed,
             const Handler* tooLarge, std::size_t bodyLimit) const;
  Match Select(const Request& request, std::string_view rest) const;

  std::vector<std::pair<std::string, std::unique_ptr<Router>>> prefixes_;
  std::unique_ptr<Node> root_;
  std::vector<Middleware> middleware_;
  Handler notFound_;
  Handler methodNotAllowed_;
  Handler bodyTooLarge_;
  std::optional<std::size_t> bodyLimit_;

  // Filled once, on the first request.
  mutable std::once_flag built_;
  mutable const Handler* effectiveNotFound_ = nullptr;
  mutable const Handler* effectiveNotAllowed_ = nullptr;
  mutable const Handler* effectiveTooLarge_ = nullptr;
  mutable std::size_t effectiveBodyLimit_ = kDefaultBodyLimit;
};

}  // namespace quarvel::http
