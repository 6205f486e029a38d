// User accounts, for administrators: being an administrator is the whole permission, so no
// route hands the caller to the service. Demo administrators may read but not write.
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/user.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

using namespace serviceerror;

// CheckAdmin writes the refusal itself, so the handler only has to return. It stands before
// ReadBody, which means a caller without the right is refused whatever the body holds.
void readUserReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  const auto filter = ReadBody<model::UserFilter>(r);
  WriteJsonResponse(w, 200, service::ReadUserReportBundle(api.service, r.ctx, filter));
}

void readUserReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadUserReport(api.service, r.ctx, std::string(r.Var("userId"))));
}

void readUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadUser(api.service, r.ctx, std::string(r.Var("userId"))));
}

// CheckAdminWriter takes the place of CheckAdmin in the handlers that change something, which is
// what keeps demo administrators to reading. A new writing route needs the same call, as the route
// table does not add it.
void createInternalUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto edit = ReadBody<model::UserEdit>(r);
  // The 201 is written here and stated again as .status in the route table; the two must be
  // changed together.
  WriteJsonResponse(w, 201, service::CreateInternalUser(api.service, edit));
}

// The user to change is taken from the path, while the body supplies only the new values.
void updateUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto edit = ReadBody<model::UserEdit>(r);
  // A password changed by its own user keeps the login token that changed it.
  const auto& caller = api.GetCaller(r);
  WriteJsonResponse(w, 200, service::UpdateUser(api.service, std::string(r.Var("userId")), edit, caller.loginToken));
}

void deleteUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // The service returns the user it deleted, so the client gets the account's last state as the
  // answer.
  WriteJsonResponse(w, 200, service::DeleteUser(api.service, std::string(r.Var("userId"))));
}

void disableUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DisableUser(api.service, std::string(r.Var("userId"))));
}

}  // namespace

// Builds the table that ties each path to its handler and names the service errors that count as
// the client's own.
std::vector<ApiRoute> UserRoutes() {
  // A refused password (longer than 72 bytes) and a missing internal block are the client's errors.
  const std::vector<const Sentinel*> edit = {&ErrUserNameEmpty, &ErrUserFullNameEmpty, &ErrAnotherInternalUserSameName,
                                             &ErrMissingInternalUserDetails, &ErrPasswordTooLong};
  // Creation and update share the checks of an edit and differ in the rest, so each gets its own
  // copy. An empty password is listed for creation only.
  std::vector<const Sentinel*> create = edit;
  create.push_back(&ErrPasswordEmpty);
  std::vector<const Sentinel*> update = edit;
  // Update, delete and disable can each take away the last enabled administrator, so all three
  // list that error, together with the one for users managed by SCIM.
  update.insert(update.end(), {&ErrLastEnabledAdmin, &ErrUserManagedByScim, &ErrItemNotFound});
  const std::vector<const Sentinel*> remove = {&ErrLastEnabledAdmin, &ErrUserManagedByScim, &ErrItemNotFound};
  return {
      {.method = "GET", .path = "/userReports", .operation = "read user reports", .handler = readUserReports, .list = true, .body = "UserFilter", .answer = "UserReportBundle"},
      {.method = "GET", .path = "/userReports/{userId}", .operation = "read user report", .handler = readUserReport,
       .errors = {&ErrItemNotFound}, .answer = "UserReport"},
      {.method = "GET", .path = "/users/{userId}", .operation = "read user", .handler = readUser, .errors = {&ErrItemNotFound}, .answer = "User"},
      {.method = "POST", .path = "/users", .operation = "create user", .handler = createInternalUser, .errors = create, .body = "UserEdit", .answer = "User", .status = 201},
      {.method = "PUT", .path = "/users/{userId}", .operation = "update user", .handler = updateUser, .errors = update, .body = "UserEdit", .answer = "User"},
      {.method = "DELETE", .path = "/users/{userId}", .operation = "delete user", .handler = deleteUser, .errors = remove, .answer = "User"},
      {.method = "POST", .path = "/users/{userId}/disable", .operation = "disable user", .handler = disableUser,
       .errors = remove, .answer = "User"},
  };
}

}  // namespace quarvel::apisrvV1
