#pragma once
// The SCIM 2.0 provisioning server under "/scim/v2".
//
// Every route, and every other path below "/scim/v2/", first checks the bearer token
// "<providerId>:<secret>" of a SCIM-enabled provider (401 with "WWW-Authenticate" otherwise);
// the handlers then act for that provider alone. A path that is not routed answers 405 with
// "Allow" when a resource of that name takes other methods, 501 for "/Bulk", else 404. Every
// answer is "application/scim+json" in SCIM's error form when it fails; an exception escaping a
// handler answers 500 "Internal error". The server holds no state of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "internal/http/router.h"
#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"
#include "internal/srv/scimsrv/filter.h"
#include "internal/srv/scimsrv/wire.h"

namespace quarvel::scimsrv {

class ScimServer {
 public:
  static std::unique_ptr<ScimServer> New(const config::ServerConfig& config, service::Service& service, http::Router& router);

  // The external URL of the global settings without its trailing "/", then "/scim/v2"; read
  // anew for each answer, so that a change of the setting shows at once.
  std::string BaseUrl() const;

 private:
  ScimServer(const config::ServerConfig& config, service::Service& service);
  const config::ServerConfig& config_;

 public:
  service::Service& service;
  const tool::Logger log;  // origin=scim
};

// The provider that the request's token authenticated.
const model::AuthProvider& AuthProviderFromContext(const http::Request& r);

// "startIndex" (from 1; 1 when absent, not a number or below 1) and "count" (0 to 199 as given,
// else 200) of a list request.
struct Paging {
  std::int64_t startIndex = 1;
  std::int64_t count = 200;
};
Paging ParsePagination(const http::Request& r);
// Sets the store's limit and offset of the page.
void SetPage(model::ListPage& filter, const Paging& paging);

// The terms of the request's "filter" (trimmed); none, after answering 400 invalidFilter, when
// the text is not a filter this server reads.
std::optional<std::vector<FilterTerm>> ReadFilter(const http::Request& r, http::ResponseWriter& w);
// A list answer without resources: the filter names an attribute that no row can match.
void WriteEmptyList(http::ResponseWriter& w, const Paging& paging);

// A PATCH holds at most this many operations; more answer 400 invalidValue kTooManyOperations.
inline constexpr std::size_t kMaxPatchOperations = 1000;
inline constexpr std::string_view kTooManyOperations = "Too many operations: at most 1000 per request";

// The body read by `read`; none after answering 400 invalidSyntax "Unable to parse request body".
template <class T>
std::optional<T> DecodeBody(const http::Request& r, http::ResponseWriter& w, T (*read)(const model::JsonIn&)) {
  try {
    const ScimBody body(r.body);
    return read(body.Root());
  } catch (const Error&) {
    ScimError(w, 400, "invalidSyntax", "Unable to parse request body");
    return std::nullopt;
  }
}

// A PATCH body, whose values are read as its operations are applied.
struct PatchRequest {
  ScimBody body;
  std::vector<PatchOperation> operations;
};
// None after answering 400 (unreadable, or more than kMaxPatchOperations operations).
std::optional<PatchRequest> DecodePatch(const http::Request& r, http::ResponseWriter& w);

using ScimHandler = void (*)(const ScimServer& server, http::Request& r, http::ResponseWriter& w);
void AddRoute(http::Router& router, const ScimServer& server, std::string method, std::string_view path, ScimHandler handler);

// The routes of "/Users" and "/Groups" (scim_users.cpp, scim_groups.cpp).
void RegisterUserRoutes(http::Router& router, const ScimServer& server);
void RegisterGroupRoutes(http::Router& router, const ScimServer& server);

// Answers a failure that no table maps: logs it at ERROR on the server's logger, then 500 with detail.
void InternalFailure(const ScimServer& server, http::ResponseWriter& w, std::string_view detail);

}  // namespace quarvel::scimsrv
