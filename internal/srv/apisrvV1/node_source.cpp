// Node sources: every caller lists them; administrators read, write and synchronise them. A
// synchronisation answers 200 with its report whether it succeeded or not.
#include "internal/service/node_source.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Turns HTTP requests into node source service calls and lists the routes that lead to them. Each
// handler that needs an administrator checks the caller first, and only then takes the id from the
// path or decodes the body, calls the service once and writes the result as JSON. Handlers catch
// nothing, so a service exception leaves them before an answer is written. NodeSourceRoutes ties
// each handler to its method and path, and to the errors its route declares.
std::string NodeSourceIdOf(const http::Request& r) { return std::string(r.Var("nodeSourceId")); }

void readNodeSourceReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // No role check stands before the two report reads, unlike the read of the source itself, which
  // is for administrators.
  WriteJsonResponse(w, 200, service::ReadNodeSourceReportBundle(api.service, r.ctx, ReadBody<model::NodeSourceFilter>(r)));
}

void readNodeSourceReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadNodeSourceReport(api.service, r.ctx, NodeSourceIdOf(r)));
}

void readNodeSource(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The check gets the writer because it answers a refusal itself. The handler must return at
  // once, or a second answer would follow the refusal.
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadNodeSource(api.service, r.ctx, NodeSourceIdOf(r)));
}

void createNodeSource(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The check comes before ReadBody, so a refused caller gets the refusal whatever the body holds.
  if (!api.CheckAdminWriter(r, w)) return;
  // The 201 is repeated as .status in this route's entry below; change the two together.
  WriteJsonResponse(w, 201, service::CreateNodeSource(api.service, ReadBody<model::NodeSourceNew>(r)));
}

void updateNodeSource(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // C++ does not fix whether the id or the body is read first. Either order works, as
  // NodeSourceIdOf leaves the request unchanged and returns a string of its own.
  WriteJsonResponse(w, 200,
                    service::UpdateNodeSource(api.service, NodeSourceIdOf(r), ReadBody<model::NodeSourceEdit>(r)));
}

void deleteNodeSource(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteNodeSource(api.service, NodeSourceIdOf(r)));
}

void syncNodeSource(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // A source that cannot be read still ends here with 200 and an errorMessage in the report. Only
  // an exception, such as the one for an unknown id, leads to another status.
  WriteJsonResponse(w, 200, service::SyncNodeSource(api.service, NodeSourceIdOf(r)));
}

}  // namespace

std::vector<ApiRoute> NodeSourceRoutes() {
  using namespace serviceerror;
  // A new source names its type, so the protocol check is declared here only. The update list has
  // ErrItemNotFound instead, because only an update names an existing id.
  const std::vector<const Sentinel*> create = {&ErrNodeSourceNameEmpty,   &ErrInvalidConnectionProtocol,
                                               &ErrCronExpressionInvalid, &ErrCronExpressionEmpty,
                                               &ErrURLEmpty,              &ErrFilePathEmpty};
  const std::vector<const Sentinel*> update = {&ErrNodeSourceNameEmpty, &ErrCronExpressionInvalid, &ErrCronExpressionEmpty,
                                               &ErrURLEmpty,            &ErrFilePathEmpty,         &ErrItemNotFound};
  const std::vector<const Sentinel*> sync = {&ErrNodeSourceUnreachable, &ErrUnableParseNodeSource,
                                             &ErrNodeSourceURLContainsDuplicateNodeNames, &ErrItemNotFound};
  // Designated initialisers must follow the order in which ApiRoute declares its fields. A field
  // left out keeps its default.
  return {
      {.method = "GET", .path = "/nodeSourceReports", .operation = "read node source reports",
       .handler = readNodeSourceReports, .list = true, .body = "NodeSourceFilter", .answer = "NodeSourceReportBundle"},
      {.method = "GET", .path = "/nodeSourceReports/{nodeSourceId}", .operation = "read node source report",
       .handler = readNodeSourceReport, .errors = {&ErrItemNotFound}, .answer = "NodeSourceReport"},
      {.method = "GET", .path = "/nodeSources/{nodeSourceId}", .operation = "read node source", .handler = readNodeSource,
       .errors = {&ErrItemNotFound}, .answer = "NodeSource"},
      {.method = "POST", .path = "/nodeSources", .operation = "create the node source", .handler = createNodeSource,
       .errors = create, .body = "NodeSourceNew", .answer = "NodeSource", .status = 201},
      {.method = "PUT", .path = "/nodeSources/{nodeSourceId}", .operation = "update the node source",
       .handler = updateNodeSource, .errors = update, .body = "NodeSourceEdit", .answer = "NodeSource"},
      {.method = "DELETE", .path = "/nodeSources/{nodeSourceId}", .operation = "delete the node source",
       .handler = deleteNodeSource, .errors = {&ErrItemNotFound}, .answer = "NodeSource"},
      {.method = "POST", .path = "/nodeSources/{nodeSourceId}/sync", .operation = "sync the node source",
       .handler = syncNodeSource, .errors = sync, .answer = "NodeSourceSyncReport"},
  };
}

}  // namespace quarvel::apisrvV1
