#pragma once
// The REST API under "/api/v1": the route table, the one wrapper around every matched route
// (recovery, client-version check, caller resolution unless the route is public, the route's
// error mapping), the administrator and demo checks, and the not-found and method-not-allowed
// answers.
//
// Each resource file lists its routes (path, method, public flag, the service errors it maps)
// and keeps its handlers thin: check the caller, read the body, call one service operation,
// write the answer. A failure that the route does not map is logged at ERROR as "Unable to
// <operation>: <cause>" and answered 500 internal_error.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/api_error.h"
#include "apiV1/modelV1/identity.h"
#include "internal/srv/apisrvV1/json_response.h"
#include "internal/docs/docs.h"
#include "internal/http/router.h"
#include "internal/service/node_path.h"
#include "internal/service/service.h"
#include "internal/service/serviceerror/error.h"
#include "internal/srv/apisrvV1/event_stream.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::apisrvV1 {

// The authenticated caller, kept in the request's context by the wrapper.
struct Caller {
  model::BackendUser user;
  // The login token the request came with; empty for a personal access token.
  std::string loginToken;
};

// An id that names a file: only ASCII letters and digits, so that it cannot leave its folder.
bool IsFileNameId(std::string_view id);

class ApiServer;
using ApiHandler = std::function<void(ApiServer& api, http::Request& r, http::ResponseWriter& w)>;

struct ApiRoute {
  std::string method{};     // GET, POST, PUT or DELETE
  std::string path{};       // under "/api/v1", with "{name}" variables
  std::string operation{};  // "read users": logged as "Read users", a failure as "Unable to read users: ..."
  ApiHandler handler{};
  // A list read: GET, and POST with the header "x-http-method-override: GET".
  bool list = false;
  // Only the POST twin of a list read (method POST): registered with the header alone.
  bool overrideOnly = false;
  // Runs without a caller (the client-version check still applies).
  bool isPublic = false;
  // The service errors the route answers with their code; the others are internal errors.
  std::vector<const Sentinel*> errors{};
  // For the API document (internal/docs): the record names of the request body (of the POST
  // form of a list read) and of the success answer (or its media type), and the success status.
  std::string body{};
  std::string answer{};
  int status = 200;
};

// The routes of each resource file.
std::vector<ApiRoute> TokenRoutes();
std::vector<ApiRoute> VersionRoutes();
std::vector<ApiRoute> UserRoutes();
std::vector<ApiRoute> ProfileRoutes();
std::vector<ApiRoute> PersonalAccessTokenRoutes();
std::vector<ApiRoute> TeamRoutes();
std::vector<ApiRoute> AuthProviderRoutes();
std::vector<ApiRoute> ProjectMemberRoutes();
std::vector<ApiRoute> ProjectRoutes();
std::vector<ApiRoute> TaskRoutes();
std::vector<ApiRoute> WebhookRoutes();
std::vector<ApiRoute> CalendarRoutes();
std::vector<ApiRoute> SettingsRoutes();
std::vector<ApiRoute> ExecutionRoutes();
std::vector<ApiRoute> ExecutionEventRoutes();
std::vector<ApiRoute> ExecutionLogRoutes();
std::vector<ApiRoute> NodeRoutes();
std::vector<ApiRoute> NodeSourceRoutes();
std::vector<ApiRoute> CredentialRoutes();
std::vector<ApiRoute> DatabaseRoutes();
std::vector<ApiRoute> NotifierRoutes();
std::vector<ApiRoute> IntegrationPickListRoutes();
std::vector<ApiRoute> NodePathRoutes();
std::vector<ApiRoute> DocRoutes();

// One registration of the router, as a test sees it.
struct RegisteredRoute {
  std::string method;
  std::string path;  // with "{name}" variables
  bool overrideHeader = false;  // POST twin of a list read
  bool isPublic = false;
};

class ApiServer {
 public:
  // Registers every route on the "/api/v1" sub-router, with the API's own not-found and
  // method-not-allowed answers.
  static std::unique_ptr<ApiServer> New(const config::ServerConfig& config, service::Service& service, http::Router& router);

  // True for an administrator; otherwise answers 403 "Only administrator can perform this action".
  bool CheckAdmin(const http::Request& r, http::ResponseWriter& w) const;
  // True unless the caller is a demo user; otherwise answers 403 "Demo users cannot perform this action".
  bool CheckNotDemo(const http::Request& r, http::ResponseWriter& w) const;
  // The checks of an administrator-only write: CheckAdmin, then CheckNotDemo.
  bool CheckAdminWriter(const http::Request& r, http::ResponseWriter& w) const;
  // The caller of a route that is not public; throws (an internal error) on a public one.
  const Caller& GetCaller(const http::Request& r) const;
  // The caller's user id for a read that a non-administrator sees narrowed; none for an administrator.
  std::optional<model::UserId> CallerUnlessAdmin(const http::Request& r) const;

  const std::vector<RegisteredRoute>& Routes() const { return registered_; }
  // The API document of the registered routes, built once by New.
  const std::string& Document() const { return document_; }

  const config::ServerConfig& serverConfig;
  service::Service& service;
  const tool::Logger log;  // origin=api
  UserStreams userStreams;
  // The download links of node files, made by path reads.
  service::FileLinks fileLinks;

 private:
  ApiServer(const config::ServerConfig& config, service::Service& service);
  void Register(http::Router& router, const ApiRoute& route, std::string_view tag);
  http::Handler Wrap(const ApiRoute& route);
  // Resolves the bearer token into the caller; false when it answered instead.
  bool Authenticate(http::Request& r, http::ResponseWriter& w) const;

  std::vector<RegisteredRoute> registered_;
  std::vector<docs::Operation> documented_;
  std::string document_;
};

// Error answers: {"error": code} and {"error": code, "errorDescription": description}.
void apiErrorCodeResponse(http::ResponseWriter& w, std::string_view code);
void apiErrorResponse(http::ResponseWriter& w, std::string_view code, std::string_view description);

// The body read as a record; a missing body or one that is not JSON of the record's shape is a
// client error, answered 400 invalid_request.
template <class T>
T ReadBody(const http::Request& r);

// Raised by ReadBody.
inline const Sentinel ErrInvalidRequestBody{"Invalid request body"};

template <class T>
T ReadBody(const http::Request& r) {
  T value{};
  try {
    model::FromJson(r.body, value);
  } catch (const std::exception&) {
    throw Error(ErrInvalidRequestBody, std::current_exception());
  }
  return value;
}

}  // namespace quarvel::apisrvV1
