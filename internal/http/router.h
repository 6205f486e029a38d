#pragma once
// Routes requests by path, method and header values.
//
// A router holds, checked in this order:
//   - prefixes: a plain text prefix of the path ("/wh" also takes "/whatever") hands the request
//     to a sub-router, which matches the rest of the path after the prefix;
//   - routes: patterns such as "/tasks/{taskId}" whose "{name}" segments match any one non-empty
//     segment; a literal segment wins over a variable one;
//   - its not-found handler; a path that matches a route but none of its methods gets the
//     method-not-allowed handler instead. A sub-router without its own uses its parent's.
// Middleware wraps the handlers of the router's routes and of its sub-routers' routes, outermost
// first, but not the not-found and method-not-allowed handlers.
// Build the router completely before serving; it is only read afterwards.
#include <map>
#include <memory>
#include <mutex>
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

 private:
  friend class Router;
  bool nonBlocking_ = false;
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
  void Use(Middleware middleware);

  void Serve(Request& request, ResponseWriter& w) const;
  // True when the request goes to a route marked NonBlocking (see ServerOptions::runsInline).
  bool RunsInline(const Request& request) const;

 private:
  struct Node;
  struct Match;
  void Build(const std::vector<Middleware>& outer, const Handler* notFound, const Handler* notAllowed) const;
  Match Select(const Request& request, std::string_view rest) const;

  std::vector<std::pair<std::string, std::unique_ptr<Router>>> prefixes_;
  std::unique_ptr<Node> root_;
  std::vector<Middleware> middleware_;
  Handler notFound_;
  Handler methodNotAllowed_;

  // Filled once, on the first request.
  mutable std::once_flag built_;
  mutable const Handler* effectiveNotFound_ = nullptr;
  mutable const Handler* effectiveNotAllowed_ = nullptr;
};

}  // namespace quarvel::http
