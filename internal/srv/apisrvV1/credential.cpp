// Credentials, for administrators only; their secrets are accepted and never answered.
#include "internal/service/credential.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Makes an owned string from the path variable for the handlers that address one credential.
std::string CredentialIdOf(const http::Request& r) { return std::string(r.Var("credentialId")); }

// Reading handlers pass CheckAdmin and writing ones CheckAdminWriter, which is stricter. On false
// the handler must return at once, as the check has already dealt with the answer.
void readCredentialReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  // ReadBody sits inside the call, yet still runs after the check above, so a refused caller's
  // filter is never parsed. It comes in the body of a GET.
  WriteJsonResponse(w, 200, service::ReadCredentialReportBundle(api.service, r.ctx, ReadBody<model::CredentialFilter>(r)));
}

void readCredentialReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadCredentialReport(api.service, r.ctx, CredentialIdOf(r)));
}

// Unlike the report handler above, this one returns the Credential itself; both identify it by the
// same path variable.
void readCredential(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadCredential(api.service, r.ctx, CredentialIdOf(r)));
}

// The body may carry a secret, so it is read only once the caller has been accepted as a writer.
// The 201 here has to match the status in the route table.
void createCredential(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 201, service::CreateCredential(api.service, ReadBody<model::CredentialNew>(r)));
}

// The credential to change is taken from the path, while the body supplies only the edit.
void updateCredential(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200,
                          service::UpdateCredential(api.service, CredentialIdOf(r), ReadBody<model::CredentialEdit>(r)));
}

// Needs no body; what the service returns for the deleted credential becomes the answer.
void deleteCredential(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteCredential(api.service, CredentialIdOf(r)));
}

}  // namespace

// Pairs each path with its handler and names the refusals that belong to it. No route here is
// public or open to project managers, so the check at the top of each handler must stay.
std::vector<ApiRoute> CredentialRoutes() {
  using namespace serviceerror;
  // ErrEncryptSecret is on both lists because creating and updating can each bring a secret that
  // has to be encrypted before it is stored.
  const std::vector<const Sentinel*> create = {&ErrCredentialNameEmpty, &ErrCredentialContentEmpty, &ErrUnknownCredentialType,
                                               &ErrInvalidKeyContent, &ErrEncryptSecret};
  // Written out in full and not derived from the creation list: an unknown type is a refusal of
  // creation only, and a missing credential one of update only. A new content check that concerns
  // both has to be added to both lists.
  const std::vector<const Sentinel*> update = {&ErrCredentialNameEmpty, &ErrCredentialContentEmpty, &ErrInvalidKeyContent,
                                               &ErrEncryptSecret, &ErrItemNotFound};
  // Only the single-item routes list ErrItemNotFound, since the report list and the creation
  // address no existing credential.
  return {
      {.method = "GET", .path = "/credentialReports", .operation = "read credential reports",
       .handler = readCredentialReports, .list = true, .body = "CredentialFilter", .answer = "CredentialReportBundle"},
      {.method = "GET", .path = "/credentialReports/{credentialId}", .operation = "read credential report",
       .handler = readCredentialReport, .errors = {&ErrItemNotFound}, .answer = "CredentialReport"},
      {.method = "GET", .path = "/credentials/{credentialId}", .operation = "read credential", .handler = readCredential,
       .errors = {&ErrItemNotFound}, .answer = "Credential"},
      {.method = "POST", .path = "/credentials", .operation = "create the credential", .handler = createCredential,
       .errors = create, .body = "CredentialNew", .answer = "Credential", .status = 201},
      {.method = "PUT", .path = "/credentials/{credentialId}", .operation = "update the credential",
       .handler = updateCredential, .errors = update, .body = "CredentialEdit", .answer = "Credential"},
      {.method = "DELETE", .path = "/credentials/{credentialId}", .operation = "delete credential",
       .handler = deleteCredential, .errors = {&ErrItemNotFound}, .answer = "Credential"},
  };
}

}  // namespace quarvel::apisrvV1
