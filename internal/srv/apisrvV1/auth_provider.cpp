// Auth providers, for administrators (demo administrators may read but not write), and the
// login page's provider list, open to anybody: it gives the browser its login binding value in
// the cookie oidcLoginState (kept when the browser already holds a well-formed one).
#include "internal/http/cookie.h"
#include "internal/service/auth_provider.h"
#include "internal/service/global.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Both report and single reads pass CheckAdmin first. When it returns false the handler leaves at
// once and adds nothing to w, so the refusal has to be written by the check itself.
void readAuthProviderReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  // The filter travels in the body even though this is a GET; it is read only after the caller has
  // passed the check.
  const auto filter = ReadBody<model::AuthProviderFilter>(r);
  WriteJsonResponse(w, 200, service::ReadAuthProviderReportBundle(api.service, r.ctx, filter));
}

void readAuthProvider(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadAuthProvider(api.service, r.ctx, std::string(r.Var("authProviderId"))));
}

// The three writing handlers use CheckAdminWriter where the reads use CheckAdmin. That is what
// keeps demo administrators out, so a new writing route needs the same check before it touches its
// body or the service.
void createAuthProvider(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto record = ReadBody<model::AuthProviderNew>(r);
  WriteJsonResponse(w, 201, service::CreateAuthProvider(api.service, std::nullopt, record));
}

void updateAuthProvider(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto edit = ReadBody<model::AuthProviderEdit>(r);
  WriteJsonResponse(w, 200, service::UpdateAuthProvider(api.service, std::string(r.Var("authProviderId")), edit));
}

// The service's answer is the provider just deleted, so a caller can still show its name after it
// is gone.
void deleteAuthProvider(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteAuthProvider(api.service, std::string(r.Var("authProviderId"))));
}

// Reads no body: the login page calls it without one.
void readLoginAuthProviders(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // A missing cookie becomes an empty string and goes through the same form check as a malformed
  // one, so both cases end in a new value.
  std::string binding = http::RequestCookie(r.headers, "oidcLoginState").value_or("");
  if (!service::IsLoginBindingValue(binding)) binding = service::NewLoginBindingValue();
  // The binding must be settled before this call: the service builds it into the authorization
  // URLs, and the cookie below has to carry the same value. Choosing it later would leave the URL
  // and the browser holding different values.
  const auto providers = service::ReadLoginAuthProviders(api.service, binding);
  http::SetCookie cookie{.name = "oidcLoginState", .value = binding};
  // Browsers don't send a Secure cookie back over plain http, so the flag follows the configured
  // external URL and not the connection of this request.
  cookie.secure = service::ReadGlobalReport(api.service)->externalUrl.starts_with("https:");
  // The cookie goes out with each successful answer, also when the browser's own value was kept.
  w.headers.Add("Set-Cookie", http::SetCookieText(cookie));
  WriteJsonResponse(w, 200, providers);
}

}  // namespace

// Builds the route table that ties paths to the handlers above. The error lists hold pointers to
// the sentinels, not copies, so those objects must outlive the returned table.
std::vector<ApiRoute> AuthProviderRoutes() {
  using namespace serviceerror;
  const std::vector<const Sentinel*> common = {&ErrAuthProviderNameEmpty, &ErrAuthProviderClientIDEmpty,
                                               &ErrAuthProviderDiscoveryEndpointEmpty,
                                               &ErrAuthProviderDiscoveryEndpointUnreachable};
  std::vector<const Sentinel*> create = common;
  // The client secret and the matching claim are refused as such on creation only; the update list
  // names neither.
  create.insert(create.end(), {&ErrAuthProviderClientSecretEmpty, &ErrInvalidExternalIdMatchingClaim,
                               &ErrInternalAuthProviderCreationForbidden});
  std::vector<const Sentinel*> update = common;
  update.insert(update.end(), {&ErrInternalAuthProviderNotUpdatable, &ErrItemNotFound});
  // The login list is the one route marked isPublic, and its handler makes no caller check. The
  // status of a 201 route is written twice, here and in its handler's WriteJsonResponse call, so
  // change both together. Designated initializers must follow the field order of ApiRoute, or the
  // table doesn't compile.
  return {
      {.method = "GET", .path = "/loginAuthProviders", .operation = "read login auth providers",
       .handler = readLoginAuthProviders, .list = true, .isPublic = true, .answer = "LoginAuthProvider[]"},
      {.method = "GET", .path = "/authProviderReports", .operation = "read auth provider reports",
       .handler = readAuthProviderReports, .list = true, .body = "AuthProviderFilter", .answer = "AuthProviderReportBundle"},
      {.method = "GET", .path = "/authProviders/{authProviderId}", .operation = "read the auth provider",
       .handler = readAuthProvider, .errors = {&ErrItemNotFound}, .answer = "AuthProvider"},
      {.method = "POST", .path = "/authProviders", .operation = "create the auth provider", .handler = createAuthProvider,
       .errors = create, .body = "AuthProviderNew", .answer = "AuthProvider", .status = 201},
      {.method = "PUT", .path = "/authProviders/{authProviderId}", .operation = "update the auth provider",
       .handler = updateAuthProvider, .errors = update, .body = "AuthProviderEdit", .answer = "AuthProvider"},
      {.method = "DELETE", .path = "/authProviders/{authProviderId}", .operation = "delete the auth provider",
       .handler = deleteAuthProvider, .errors = {&ErrInternalAuthProviderNotDeletable, &ErrItemNotFound}, .answer = "AuthProvider"},
  };
}

}  // namespace quarvel::apisrvV1
