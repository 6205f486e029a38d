// Target databases: read by every signed-in user, written by administrators who are not demo
// users, pinged by administrators. The password is accepted and never answered.
#include "internal/service/database.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Serves the target database routes: handlers take the id from the path and a typed record from
// the body, call the service, and write what it returns as JSON. The three write handlers and the
// ping put a permission check first, while the reads pass the request's context on instead.
// Failures are left to travel as exceptions, matched against the errors the route table lists; the
// ping also answers one of them itself.
std::string DatabaseIdOf(const http::Request& r) { return std::string(r.Var("databaseId")); }

void readDatabaseReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadDatabaseReportBundle(api.service, r.ctx, ReadBody<model::DatabaseFilter>(r)));
}

void readDatabaseReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadDatabaseReport(api.service, r.ctx, DatabaseIdOf(r)));
}

void readDatabase(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadDatabase(api.service, r.ctx, DatabaseIdOf(r)));
}

void createDatabase(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The check comes before ReadBody, so a refused caller's body is not parsed and the service is
  // not reached. It gets the writer because the handler adds no answer of its own after a refusal.
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 201, service::CreateDatabase(api.service, ReadBody<model::DatabaseNew>(r)));
}

void updateDatabase(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // The id comes from the path, the new values from the body.
  WriteJsonResponse(w, 200, service::UpdateDatabase(api.service, DatabaseIdOf(r), ReadBody<model::DatabaseEdit>(r)));
}

void deleteDatabase(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteDatabase(api.service, DatabaseIdOf(r)));
}

// Allowed to a demo administrator: it changes nothing.
void pingDatabase(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  try {
    // The call's result is not used: returning without a throw is what counts as a successful
    // ping.
    service::PingDatabase(api.service, DatabaseIdOf(r));
  } catch (const serviceerror::ErrNotPingableDatabase& e) {
    // Answered here with the text of this very exception; an error mapped through the route's list
    // would normally carry its sentinel's fixed text. The return keeps the success body from being
    // written after it.
    return apiErrorResponse(w, model::InvalidRequestErrorCode, e.what());
  }
  http::WriteJsonText(w, 200, "{}");
}

}  // namespace

std::vector<ApiRoute> DatabaseRoutes() {
  using namespace serviceerror;
  // None of these eleven has its own row in the code table, so CodeOf gives invalid_request for
  // them, with the sentinel's text as description.
  const std::vector<const Sentinel*> create = {
      &ErrDatabaseNameEmpty,           &ErrDatabaseNameCannotContainSpacesOrStart, &ErrDatabaseHostEmpty,
      &ErrDatabasePortEmpty,           &ErrDatabaseUserEmpty,                      &ErrDatabasePasswordUndefined,
      &ErrMissingMySQLDatabaseDetails, &ErrMissingMariaDBDatabaseDetails,          &ErrMissingPostgreSQLDatabaseDetails,
      &ErrMissingOracleDatabaseDetails, &ErrMissingMicrosoftSQLServerDatabaseDetails};
  // An update can fail in the same ways as a create, and also on an unknown id, so it lists twelve
  // errors. Add a new validation error to create and both routes answer it.
  std::vector<const Sentinel*> update = create;
  update.push_back(&ErrItemNotFound);
  // The status in a route entry and the one its handler writes are set apart: the 201 of the POST
  // must be changed in both places.
  return {
      {.method = "GET", .path = "/databaseReports", .operation = "read database reports", .handler = readDatabaseReports,
       .list = true, .body = "DatabaseFilter", .answer = "DatabaseReportBundle"},
      {.method = "GET", .path = "/databaseReports/{databaseId}", .operation = "read database report",
       .handler = readDatabaseReport, .errors = {&ErrItemNotFound}, .answer = "DatabaseReport"},
      {.method = "GET", .path = "/databases/{databaseId}", .operation = "read database", .handler = readDatabase,
       .errors = {&ErrItemNotFound}, .answer = "Database"},
      {.method = "POST", .path = "/databases", .operation = "create the database", .handler = createDatabase,
       .errors = create, .body = "DatabaseNew", .answer = "Database", .status = 201},
      {.method = "PUT", .path = "/databases/{databaseId}", .operation = "update the database", .handler = updateDatabase,
       .errors = update, .body = "DatabaseEdit", .answer = "Database"},
      {.method = "DELETE", .path = "/databases/{databaseId}", .operation = "delete database", .handler = deleteDatabase,
       .errors = {&ErrItemNotFound}, .answer = "Database"},
      {.method = "POST", .path = "/databases/{databaseId}/ping", .operation = "ping database", .handler = pingDatabase,
       .errors = {&ErrItemNotFound, &ErrDecryptSecret}},
  };
}

}  // namespace quarvel::apisrvV1
