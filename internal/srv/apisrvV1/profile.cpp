// The caller's own profile: every route acts on the caller's record, whoever the caller is.
#include "internal/service/profile.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Reads and updates the profile of the authenticated caller. No path holds a user id: each handler
// takes it from GetCaller, so a request cannot address another user's record. Updates are closed
// to demo users and also pass the caller's login token to the service.
void readProfileReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadProfileReport(api.service, r.ctx, api.GetCaller(r).user.userId));
}

void readProfile(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadProfile(api.service, r.ctx, api.GetCaller(r).user.userId));
}

void updateProfile(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // Demo users may read their profile but not change it, and are turned away before the body is
  // decoded.
  if (!api.CheckNotDemo(r, w)) return;
  const auto edit = ReadBody<model::ProfileEdit>(r);
  const Caller& caller = api.GetCaller(r);
  // The login token tells the service which login the change comes from, something the user id
  // alone cannot show.
  WriteJsonResponse(w, 200, service::UpdateProfile(api.service, caller.user.userId, edit, caller.loginToken));
}

}  // namespace

std::vector<ApiRoute> ProfileRoutes() {
  using namespace serviceerror;
  // ErrItemNotFound is declared even without an id in the path, since the caller's record itself
  // may be missing. The password limit counts bytes, not characters: 40 letters of two bytes each
  // make 80 bytes and are too long.
  return {
      {.method = "GET", .path = "/profileReport", .operation = "read profile report", .handler = readProfileReport,
       .errors = {&ErrItemNotFound}, .answer = "ProfileReport"},
      {.method = "GET", .path = "/profile", .operation = "read profile", .handler = readProfile, .errors = {&ErrItemNotFound}, .answer = "Profile"},
      // A password longer than 72 bytes is the client's error.
      {.method = "PUT", .path = "/profile", .operation = "update profile", .handler = updateProfile,
       .errors = {&ErrItemNotFound, &ErrPasswordTooLong}, .body = "ProfileEdit", .answer = "Profile"},
  };
}

}  // namespace quarvel::apisrvV1
