// Executions: lists and reads narrowed to the caller's projects, create-and-run, abort and delete
// checked by the service against the caller's role, the execution data and the response body of
// an HTTP request run, the sub-execution list and the chart data of SQL report items.
#include <chrono>

#include "internal/http/content_type.h"
#include "internal/http/file_response.h"
#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/sub_execution.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Serves executions from listing to download, with handlers that hand the caller's identity to the
// service in one of two ways. Reads pass CallerUnlessAdmin, which narrows what they find, while
// create, abort and delete pass the caller's user id for the service to judge. Two handlers do
// more than one call: the body download and the chart data first read the execution as the caller,
// because the steps that follow take no caller. Service failures leave as exceptions and are
// matched against the errors in the route table.
std::string ExecutionIdOf(const http::Request& r) { return std::string(r.Var("executionId")); }

void readExecutionReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // Read into a local first, so a body that cannot be read ends the request before the service is
  // called.
  const auto filter = ReadBody<model::ExecutionFilter>(r);
  WriteJsonResponse(
      w, 200, service::ReadExecutionReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void readExecutionReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadExecutionReport(api.service, r.ctx, ExecutionIdOf(r), api.CallerUnlessAdmin(r)));
}

void readExecution(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadExecution(api.service, r.ctx, ExecutionIdOf(r), api.CallerUnlessAdmin(r)));
}

void createExecution(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  model::InternalExecutionNew request;
  // Assigns only the ExecutionNew part of the record. Whatever InternalExecutionNew adds keeps its
  // initial value, so a client cannot set it through the body. Reading the body straight into the
  // internal type would open those fields to the client.
  static_cast<model::ExecutionNew&>(request) = ReadBody<model::ExecutionNew>(r);
  WriteJsonResponse(w, 201,
                          service::CreateAndRunExecution(api.service, request, api.GetCaller(r).user.userId, std::nullopt));
}

void abortExecution(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // Unlike delete, abort has no demo check here; whether this user may abort the execution is left
  // to the service.
  WriteJsonResponse(w, 200, service::AbortActiveExecution(api.service, ExecutionIdOf(r), api.GetCaller(r).user.userId));
}

void deleteExecution(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // Comes before the service call, so a demo user is turned away whatever role they hold in the
  // project.
  if (!api.CheckNotDemo(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteExecution(api.service, ExecutionIdOf(r), api.GetCaller(r).user.userId));
}

void readExecutionData(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadExecutionData(api.service, r.ctx, ExecutionIdOf(r), api.CallerUnlessAdmin(r)));
}

// The stored body under the file name execution-<id>-body<extension of its content type>.
void downloadExecutionHttpRequestResponseBody(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const std::string executionId = ExecutionIdOf(r);
  // Must stay ahead of the file access: this read applies the caller's narrowing, while
  // executionFilePath is given only the id and would build a path for anyone.
  const model::ExecutionData data = service::ReadExecutionData(api.service, r.ctx, executionId, api.CallerUnlessAdmin(r));
  // Covers both an execution without HTTP request data and one whose request got no response; the
  // next line dereferences both.
  if (!data.httpRequest || !data.httpRequest->response) throw Error("The execution holds no response");
  // A reference into data, used until the last line of the handler, so data has to live that long.
  const std::string& contentType = data.httpRequest->response->contentType;
  // Kept as a local to the end of the handler, because ServeFile works from its descriptor.
  const http::OpenFile file(service::executionFilePath(api.service, executionId, "responseBody.bin"));
  // Passing the saved errno on keeps the system's reason, such as a missing file or a refused
  // permission, in the exception.
  if (!file.IsOpen()) throw std::system_error(file.Errno(), std::generic_category(), "Unable to open the response body");
  // For id "e1" and a content type whose extension is ".json", the name is execution-e1-body.json.
  // The extension follows the stored content type, since the file on disk is named
  // responseBody.bin for all of them.
  const std::string fileName = "execution-" + executionId + "-body" + std::string(http::ExtensionByContentType(contentType));
  w.headers.Set("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
  http::ServeFile(r, w, file.Fd(), contentType, std::chrono::system_clock::now());
}

void readSubExecutionReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The filter comes from the request body even though the route is a GET.
  const auto filter = ReadBody<model::SubExecutionFilter>(r);
  WriteJsonResponse(w, 200, service::ReadSubExecutionReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void readSubExecutionChartData(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const std::string executionId = ExecutionIdOf(r);
  // Called for its exceptions, with the result dropped: an execution the caller may not see must
  // end the request here. ReadSubExecutionChartData is given no caller, so without this line any
  // signed-in user could read the chart data by id.
  service::ReadExecution(api.service, r.ctx, executionId, api.CallerUnlessAdmin(r));
  const std::string subExecutionId(r.Var("subExecutionId"));
  // An id that does not pass as a file name is refused before it reaches the service. The answer
  // is the not-found code alone, the same form MapError gives for ErrItemNotFound, so the client
  // cannot tell a malformed id from an unknown one.
  if (!IsFileNameId(subExecutionId)) return apiErrorCodeResponse(w, model::NotFoundErrorCode);
  WriteJsonResponse(w, 200, service::ReadSubExecutionChartData(api.service, r.ctx, executionId, subExecutionId));
}

}  // namespace

std::vector<ApiRoute> ExecutionRoutes() {
  using namespace serviceerror;
  // The errors listed for a route decide which failures get an API code. For a create, an unknown
  // task id answers invalid_request, a pending execution of the task answers forbidden, and a
  // secret that cannot be decrypted answers internal error. Role refusals such as
  // ErrProjectExecutorRequired are not repeated in these lists, because MapError tries them for
  // every route first. A new service error has to be added to its route here, or MapError gives no
  // answer for it.
  return {
      {.method = "GET", .path = "/executionReports", .operation = "read execution reports", .handler = readExecutionReports,
       .list = true, .body = "ExecutionFilter", .answer = "ExecutionReportBundle"},
      {.method = "GET", .path = "/executionReports/{executionId}", .operation = "read execution report",
       .handler = readExecutionReport, .errors = {&ErrItemNotFound}, .answer = "ExecutionReport"},
      {.method = "GET", .path = "/executions/{executionId}", .operation = "read execution", .handler = readExecution,
       .errors = {&ErrItemNotFound}, .answer = "Execution"},
      {.method = "POST", .path = "/executions", .operation = "create execution", .handler = createExecution,
       .errors = {&ErrUnknownTaskId, &ErrUnknownFailedExecutionId, &ErrFailedExecutionTaskDoesnTMatch,
                  &ErrValueFormatIncorrectParameterType, &ErrSelectorParameterValueDoesNotMatchAnyItsOptions,
                  &ErrIntegerParameterValueOutRange, &ErrTextParameterValueTooLong, &ErrConcurrentExecutionsAreForbiddenTask,
                  &ErrThereAlreadyPendingExecutionTask, &ErrNoMoreExecutionsAreAllowed, &ErrDecryptSecret}, .body = "ExecutionNew", .answer = "Execution", .status = 201},
      {.method = "POST", .path = "/executions/{executionId}/abort", .operation = "abort execution", .handler = abortExecution,
       .errors = {&ErrItemNotFound}, .answer = "Execution"},
      {.method = "DELETE", .path = "/executions/{executionId}", .operation = "delete execution", .handler = deleteExecution,
       .errors = {&ErrActiveExecutionsExist, &ErrItemNotFound}, .answer = "ExecutionLight"},
      {.method = "GET", .path = "/executionDatas/{executionId}", .operation = "read execution data", .handler = readExecutionData,
       .errors = {&ErrItemNotFound}, .answer = "ExecutionData"},
      {.method = "GET", .path = "/executionHttpRequestResponseBodies/{executionId}/download",
       .operation = "download execution http request response body", .handler = downloadExecutionHttpRequestResponseBody,
       .errors = {&ErrItemNotFound}, .answer = "application/octet-stream"},
      {.method = "GET", .path = "/subExecutionReports", .operation = "read sub execution reports",
       .handler = readSubExecutionReports, .list = true, .body = "SubExecutionFilter", .answer = "SubExecutionReportBundle"},
      {.method = "GET", .path = "/subExecutionChartDatas/{executionId}/{subExecutionId}",
       .operation = "read sub execution chart data", .handler = readSubExecutionChartData, .errors = {&ErrItemNotFound}, .answer = "SubExecutionChartData"},
  };
}

}  // namespace quarvel::apisrvV1
