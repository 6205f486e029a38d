// The caller's personal access tokens: created for the caller, listed for the caller (every
// user's for an administrator), deleted only by their owner.
#include "internal/service/personal_access_token.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Lists, creates and deletes personal access tokens for the calling user. The owner comes from the
// authenticated caller and is passed to the service beside the request data. Only the list treats
// administrators differently: CallerUnlessAdmin is empty for them, which lifts the restriction to
// one user. Creation and deletion turn demo users away before anything else is read.
void readPersonalAccessTokenReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::PersonalAccessTokenFilter>(r);
  WriteJsonResponse(w, 200, service::ReadPersonalAccessTokenReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void createPersonalAccessToken(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  const auto pat = ReadBody<model::PersonalAccessTokenNew>(r);
  // The answer to a creation has a type of its own, PersonalAccessTokenCreated, apart from the
  // PersonalAccessToken that a deletion returns.
  WriteJsonResponse(w, 201, service::CreatePersonalAccessToken(api.service, pat, api.GetCaller(r).user.userId));
}

// Administrators too delete only their own tokens.
void deletePersonalAccessToken(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  // GetCaller is used here, not CallerUnlessAdmin, since an empty user would lift the limit to the
  // caller's own tokens.
  WriteJsonResponse(
      w, 200,
      service::DeletePersonalAccessToken(api.service, std::string(r.Var("personalAccessTokenId")), api.GetCaller(r).user.userId));
}

}  // namespace

std::vector<ApiRoute> PersonalAccessTokenRoutes() {
  using namespace serviceerror;
  // Creation declares two checks of its input, an empty name and an expiry in the past. Deletion
  // declares only ErrItemNotFound and has no separate error for a token of someone else.
  return {
      {.method = "GET", .path = "/personalAccessTokenReports", .operation = "read personal access token reports",
       .handler = readPersonalAccessTokenReports, .list = true, .body = "PersonalAccessTokenFilter", .answer = "PersonalAccessTokenReportBundle"},
      {.method = "POST", .path = "/personalAccessTokens", .operation = "create personal access token",
       .handler = createPersonalAccessToken, .errors = {&ErrPatNameEmpty, &ErrPatExpirationInPast}, .body = "PersonalAccessTokenNew", .answer = "PersonalAccessTokenCreated", .status = 201},
      {.method = "DELETE", .path = "/personalAccessTokens/{personalAccessTokenId}", .operation = "delete personal access token",
       .handler = deletePersonalAccessToken, .errors = {&ErrItemNotFound}, .answer = "PersonalAccessToken"},
  };
}

}  // namespace quarvel::apisrvV1
