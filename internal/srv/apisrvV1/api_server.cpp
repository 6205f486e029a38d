/*
 * Turns the route tables of the resources into router registrations and runs each matched request
 * through one wrapper. New registers the routes first, then builds the API document from what
 * Register gathered, and sets the fallback answers last. At request time the wrapper checks the
 * client version, has Authenticate store a Caller in the request's context, and calls the route's
 * handler. Handlers read that Caller back through GetCaller and the checks built on it. An
 * exception becomes either the mapped error answer or a logged internal error.
 */
#include "internal/srv/apisrvV1/api_server.h"

#include <algorithm>
#include <cctype>

#include "internal/service/login.h"
#include "internal/service/personal_access_token.h"
#include "internal/service/serviceerror/common.h"
#include "internal/srv/apisrvV1/error.h"
#include "internal/version/version.h"

namespace quarvel::apisrvV1 {
namespace {

constexpr std::string_view kVersionHeader = "x-quarvel-cli-version";
constexpr std::string_view kMethodOverrideHeader = "x-http-method-override";

// Changes the first character only: "read users" becomes "Read users". The cast matters because
// toupper is undefined for negative char values.
std::string Capitalised(std::string_view text) {
  std::string out(text);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// "personalAccessTokenId" -> "personal_access_token_id".
std::string SnakeCase(std::string_view name) {
  // Each capital gets its own underscore, so "userID" would become "user_i_d" and a leading
  // capital would give a leading underscore.
  std::string out;
  for (const char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Strips spaces only, not tabs. The result is a view into the caller's text and must not outlive
// it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The bearer token: from "Authorization" when the header is there (split at "Bearer": exactly
// two pieces, the second trimmed), else the first "bearer" query value; empty when none.
std::string BearerToken(const http::Request& r) {
  const std::string_view header = r.headers.Get("Authorization");
  // The query value counts only when the header is absent or empty. A header such as "Basic abc"
  // gives no token even if the query holds one.
  if (header.empty()) return r.Query("bearer").value_or("");
  constexpr std::string_view kScheme = "Bearer";
  const auto first = header.find(kScheme);
  if (first == std::string_view::npos) return {};
  // "Bearer abc" leaves " abc", trimmed to "abc". The scheme is matched case-sensitively, and a
  // second "Bearer" in the rest rejects the header.
  const std::string_view rest = header.substr(first + kScheme.size());
  if (rest.find(kScheme) != std::string_view::npos) return {};
  return std::string(Trim(rest));
}

// What a route logs: the operation, with its path variables under their snake-case names.
struct RouteLog {
  std::string debugLine;
  std::string failurePrefix;
  std::vector<std::pair<std::string, std::string>> vars;  // variable name, attribute name
};

// Adds one attribute per path variable to a copy of the logger, so the values of one request never
// reach the shared log.
tool::Logger RequestLogger(const tool::Logger& log, const RouteLog& routeLog, const http::Request& r) {
  tool::Logger out = log;
  for (const auto& [name, attribute] : routeLog.vars) out = out.With({attribute, r.Var(name)});
  return out;
}

// For "/users/{userId}" this gives the pair "userId" and "user_id": the first looks up the value
// in the request, the second names it in the log.
std::vector<std::pair<std::string, std::string>> PathVariables(std::string_view path) {
  std::vector<std::pair<std::string, std::string>> vars;
  std::size_t open = 0;
  while ((open = path.find('{', open)) != std::string_view::npos) {
    const auto close = path.find('}', open);
    const std::string name(path.substr(open + 1, close - open - 1));
    vars.emplace_back(name, SnakeCase(name));
    // The next search starts at the closing brace, so the same variable is not found again.
    open = close;
  }
  return vars;
}

}  // namespace

// The ranges are spelled out because isalnum depends on the locale. "a1B2" passes; an empty id,
// "a.b" and "../x" do not.
bool IsFileNameId(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

void apiErrorCodeResponse(http::ResponseWriter& w, std::string_view code) { apiErrorResponse(w, code, {}); }

void apiErrorResponse(http::ResponseWriter& w, std::string_view code, std::string_view description) {
  model::ApiError error;
  error.errorCode = std::string(code);
  error.errorDescription = std::string(description);
  // The HTTP status is derived from the code, so callers never choose one themselves.
  WriteJsonResponse(w, model::StatusCode(code), error);
}

// The config and the service are kept as references and must outlive the server.
ApiServer::ApiServer(const config::ServerConfig& config, service::Service& service)
    : serverConfig(config), service(service), log(tool::DefaultLogger().With({"origin", "api"})) {}

std::unique_ptr<ApiServer> ApiServer::New(const config::ServerConfig& config, service::Service& service,
                                          http::Router& router) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<ApiServer> api(new ApiServer(config, service));
  // Each resource file's routes, with the tag that groups them in the API document.
  const std::pair<std::vector<ApiRoute> (*)(), std::string_view> resources[] = {
      {TokenRoutes, "Authentication"},
      {VersionRoutes, "Support"},
      {UserRoutes, "Users"},
      {ProfileRoutes, "Profile"},
      {PersonalAccessTokenRoutes, "PersonalAccessTokens"},
      {TeamRoutes, "Teams"},
      {ProjectMemberRoutes, "Projects"},
      {ProjectRoutes, "Projects"},
      {TaskRoutes, "Tasks"},
      {WebhookRoutes, "Webhooks"},
      {CalendarRoutes, "Calendars"},
      {SettingsRoutes, "Global settings"},
      {ExecutionRoutes, "Executions"},
      {ExecutionEventRoutes, "Executions"},
      {ExecutionLogRoutes, "Executions"},
      {AuthProviderRoutes, "Authentication"},
      {NodeRoutes, "Nodes"},
      {NodePathRoutes, "Nodes"},
      {NodeSourceRoutes, "Nodes"},
      {CredentialRoutes, "Credentials"},
      {DatabaseRoutes, "Databases"},
      {NotifierRoutes, "Notifiers"},
      {IntegrationPickListRoutes, "Projects"},
      {DocRoutes, "Support"},
  };
  // The table's order is both the order of registration and the order in which the operations
  // reach the document. The handlers hold a bare pointer to this server, so it must live as long
  // as the router can call them.
  for (const auto& [routes, tag] : resources)
    for (const ApiRoute& route : routes()) api->Register(router, route, tag);
  // Built only now that all routes have been gathered; the gathered operations are dropped
  // afterwards.
  api->document_ = docs::Document(api->documented_);
  api->documented_.clear();
  router.NotFound([](http::Request&, http::ResponseWriter& w) { apiErrorCodeResponse(w, model::NotFoundErrorCode); });
  router.MethodNotAllowed(
      [](http::Request&, http::ResponseWriter& w) { apiErrorCodeResponse(w, model::MethodNotAllowedErrorCode); });
  return api;
}

// A plain route gets one registration. A list route at "/users" gets two, GET and a POST that
// matches only with the override header. An overrideOnly route gets just that POST. Both forms
// share one wrapped handler.
void ApiServer::Register(http::Router& router, const ApiRoute& route, std::string_view tag) {
  const http::Handler handler = Wrap(route);
  docs::Operation doc{.method = route.method, .path = route.path, .tag = std::string(tag),
                      .summary = Capitalised(route.operation), .body = route.body, .answer = route.answer,
                      .status = route.status, .isPublic = route.isPublic};
  // A list read takes its filter only in its POST form.
  const auto listForm = [&] {
    router.Handle("POST", route.path, handler).Header(std::string(kMethodOverrideHeader), "GET");
    registered_.push_back({"POST", route.path, true, route.isPublic});
    docs::Operation post = doc;
    post.method = "POST";
    post.overrideHeader = true;
    documented_.push_back(std::move(post));
  };
  if (route.overrideOnly) return listForm();
  router.Handle(route.method, route.path, handler);
  registered_.push_back({route.method, route.path, false, route.isPublic});
  if (route.list) doc.body.clear();
  documented_.push_back(doc);
  if (route.list) listForm();
}

http::Handler ApiServer::Wrap(const ApiRoute& route) {
  // Computed once at registration and shared, so copies of the handler and later requests don't
  // rebuild the texts.
  auto routeLog = std::make_shared<RouteLog>(
      RouteLog{Capitalised(route.operation), "Unable to " + route.operation + ": ", PathVariables(route.path)});
  // The route is captured by value because the vector it comes from is a temporary that is gone
  // after registration.
  return [this, route, routeLog](http::Request& r, http::ResponseWriter& w) {
    try {
      const std::string_view clientVersion = r.headers.Get(kVersionHeader);
      // A version starting with "v" must equal the server's exactly, older or newer alike. A
      // missing header or another form is only noted in the debug log and let through.
      if (!clientVersion.empty() && clientVersion.front() == 'v') {
        if (clientVersion != version::Version()) return apiErrorCodeResponse(w, model::ObsoleteClientErrorCode);
      } else {
        log.Debug("Unknown client version");
      }
      // Authenticate has already written the answer when it returns false, so nothing more may be
      // sent.
      if (!route.isPublic && !Authenticate(r, w)) return;
      // The level is tested first to spare the building of the request's logger when debug lines
      // are off.
      if (log.Enabled(tool::LogLevel::Debug)) RequestLogger(log, *routeLog, r).Debug(routeLog->debugLine);
      try {
        route.handler(*this, r, w);
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Errors the route expects are answered here and not logged as failures.
        if (auto mapped = MapError(error, route.errors)) return apiErrorResponse(w, mapped->code, mapped->description);
        // The client went away and its request was stopped: no failure of ours.
        if (r.ctx.Done() && !w.Streaming()) {
          RequestLogger(log, *routeLog, r).Debug(routeLog->failurePrefix + "the client went away");
          return apiErrorCodeResponse(w, model::InternalErrorCode);
        }
        RequestLogger(log, *routeLog, r).Error(routeLog->failurePrefix + ErrorText(error));
        // Goes to the outer catch, which answers. An unmapped failure of "read users" is thus
        // logged twice: as the error "Unable to read users: ..." and as the warning below.
        throw;
      }
    } catch (...) {
      // Also reached when something outside the handler throws, such as the authentication or the
      // writing of an error answer.
      log.Warn("Recovering API Call...", {{"error", std::current_exception()}});
      // A stream has already sent its status: all that is left is to end it.
      if (w.Streaming()) w.GetStream()->Close();
      else apiErrorCodeResponse(w, model::InternalErrorCode);
    }
  };
}

bool ApiServer::Authenticate(http::Request& r, http::ResponseWriter& w) const {
  const std::string token = BearerToken(r);
  if (token.empty()) {
    apiErrorCodeResponse(w, model::InvalidTokenErrorCode);
    return false;
  }
  const bool debug = log.Enabled(tool::LogLevel::Debug);
  if (debug) log.Debug("Authenticated request", {{"path", r.path}});
  // The prefix alone decides which lookup is used; a token without it is taken for a login token.
  const bool personal = token.starts_with(service::kPersonalAccessTokenPrefix);
  Caller caller;
  try {
    caller.user = personal ? service::ReadBackendUserFromPersonalAccessToken(service, token)
                           : service::ReadBackendUserFromTokenId(service, token);
  } catch (const std::exception& e) {
    // An unknown token gets the same answer as a missing one. Other failures of the lookup are
    // answered by their mapping, or as an internal error when there is none.
    if (Is(e, serviceerror::ErrItemNotFound)) apiErrorCodeResponse(w, model::InvalidTokenErrorCode);
    else if (auto mapped = MapError(std::current_exception(), {})) apiErrorResponse(w, mapped->code, mapped->description);
    else apiErrorCodeResponse(w, model::InternalErrorCode);
    return false;
  }
  if (debug) log.Debug("User: " + caller.user.fullName);
  if (!caller.user.effectiveEnabledFg) {
    apiErrorCodeResponse(w, model::ForbiddenErrorCode);
    return false;
  }
  if (!personal) caller.loginToken = token;
  // Stored only after all checks have passed, so GetCaller never yields a disabled user.
  r.context = std::move(caller);
  return true;
}

// The pointer form of any_cast returns null instead of throwing when no Caller is stored. The
// reference points into the request's context and is valid only as long as that is kept unchanged.
const Caller& ApiServer::GetCaller(const http::Request& r) const {
  const Caller* caller = std::any_cast<Caller>(&r.context);
  if (caller == nullptr) throw Error("No caller in the request context");
  return *caller;
}

// An empty result means that nothing is narrowed, not that the user is unknown; a request without
// a caller throws instead.
std::optional<model::UserId> ApiServer::CallerUnlessAdmin(const http::Request& r) const {
  const model::BackendUser& user = GetCaller(r).user;
  if (user.adminFg) return std::nullopt;
  return user.userId;
}

// On false the 403 has been written, so the handler must return without writing again.
bool ApiServer::CheckAdmin(const http::Request& r, http::ResponseWriter& w) const {
  if (GetCaller(r).user.adminFg) return true;
  apiErrorResponse(w, model::ForbiddenErrorCode, "Only administrator can perform this action");
  return false;
}

bool ApiServer::CheckNotDemo(const http::Request& r, http::ResponseWriter& w) const {
  if (!GetCaller(r).user.demoFg) return true;
  apiErrorResponse(w, model::ForbiddenErrorCode, "Demo users cannot perform this action");
  return false;
}

// The second check is skipped when the first fails, so at most one answer is written: a demo user
// who is no administrator gets only the administrator message.
bool ApiServer::CheckAdminWriter(const http::Request& r, http::ResponseWriter& w) const {
  return CheckAdmin(r, w) && CheckNotDemo(r, w);
}

}  // namespace quarvel::apisrvV1
