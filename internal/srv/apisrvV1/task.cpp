// Tasks: read by the users of their project, written by its managers; only administrators write
// the kinds that run on the server itself (LOCAL_COMMAND, ANSIBLE_PLAYBOOK). The service checks
// the roles again, kind changes and deletions included.
#include "internal/service/global.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/task.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// The name must match the {taskId} placeholder in the paths of TaskRoutes. The result is a string
// of its own, ready to hand to the service.
std::string TaskIdOf(const http::Request& r) { return std::string(r.Var("taskId")); }

// The administrator check of a write that makes a task of a kind that runs on the server.
bool CheckKindAllowed(ApiServer& api, const http::Request& r, http::ResponseWriter& w, model::TaskType type) {
  // The order matters: a kind that does not run on the server never reaches CheckAdmin, so project
  // managers can write it. When CheckAdmin gives false it has already answered the request, so
  // callers only return.
  return !model::KindRunsOnServer(type) || api.CheckAdmin(r, w);
}

// The filter comes in the body even though the route is a GET. The caller goes to the service
// through CallerUnlessAdmin, as in readTaskReport, whereas readTask passes the plain user id.
void readTaskReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::TaskFilter>(r);
  // Asked for on each request instead of being kept here, so this handler holds no copy of the
  // setting that could go stale.
  const bool countersOff = service::ReadGlobalReport(api.service)->disableExecutionCountersFg;
  // Passing r.ctx ties the query to the request: when the client leaves, the context ends and the
  // statement is stopped instead of running on for nobody.
  WriteJsonResponse(
      w, 200, service::ReadTaskReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r), countersOff));
}

void readTaskReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadTaskReport(api.service, r.ctx, TaskIdOf(r), api.CallerUnlessAdmin(r)));
}

// Gives the task itself, the form an edit starts from, rather than the report of the route above.
// The service receives the caller's id and decides on access; this handler makes no role check.
void readTask(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadTask(api.service, r.ctx, nullptr, TaskIdOf(r), api.GetCaller(r).user.userId));
}

// The demo check comes first because it needs only the caller; the kind check has to wait for the
// body that names the kind. The task is moved into the service last, after its taskType has been
// read.
void createTask(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  auto task = ReadBody<model::TaskNew>(r);
  if (!CheckKindAllowed(api, r, w, task.taskType)) return;
  WriteJsonResponse(w, 201, service::CreateTask(api.service, std::move(task), api.GetCaller(r).user.userId));
}

// Only the kind in the body is checked here, not the one stored. An edit that turns a
// LOCAL_COMMAND task into a kind that does not run on the server passes this check, and it is the
// service that looks at the change of kind.
void updateTask(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  auto edit = ReadBody<model::TaskEdit>(r);
  if (!CheckKindAllowed(api, r, w, edit.taskType)) return;
  WriteJsonResponse(w, 200, service::UpdateTask(api.service, TaskIdOf(r), std::move(edit), api.GetCaller(r).user.userId));
}

// A deletion has no body, so the kind is unknown here and CheckKindAllowed cannot be used. The
// service gets the whole user, not just the id, and can refuse by role, which is why
// ErrAdminUserPerformAction is among this route's errors.
void deleteTask(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  const model::User& caller = api.GetCaller(r).user;
  // Answers 200 with the deleted task, so the client still gets its last content.
  WriteJsonResponse(w, 200, service::DeleteTask(api.service, TaskIdOf(r), caller));
}

}  // namespace

// Ties each path to its handler and declares the errors, body and answer that go with it. The
// error lists hold addresses, so the sentinels must outlive the routes. Designated initialisers
// have to follow the order of ApiRoute's fields; a new field goes in at its place in that order.
std::vector<ApiRoute> TaskRoutes() {
  using namespace serviceerror;
  // The checks of a task edit, and those of a workflow's children: known, not the workflow
  // itself, with values that fit their parameters.
  const std::vector<const Sentinel*> checks = {&ErrUnknownTaskType,
                                               &ErrTaskNameEmpty,
                                               &ErrMultipleExecutionPolicyInvalid,
                                               &ErrInvalidTaskParameterType,
                                               &ErrOneParameterNamesEmpty,
                                               &ErrWrongFormatOneParameterNames,
                                               &ErrNodeSetFilterEmpty,
                                               &ErrDatabaseSetFilterEmpty,
                                               &ErrMissingSelectorParameterDetails,
                                               &ErrSelectorOptionListEmpty,
                                               &ErrMissingCheckboxParameterDetails,
                                               &ErrMissingIntegerParameterDetails,
                                               &ErrDefaultValueIntegerParameterOutRange,
                                               &ErrMissingDateParameterDetails,
                                               &ErrInvalidDefaultDateType,
                                               &ErrMissingTextParameterDetails,
                                               &ErrDefaultValueTextParameterTooLong,
                                               &ErrNoParametersAllowedTaskType,
                                               &ErrNotifierMissing,
                                               &ErrCronExpressionEmpty,
                                               &ErrCronExpressionInvalid,
                                               &ErrCalendarModeInvalid,
                                               &ErrTimoutUnitInvalid,
                                               &ErrLocalCommandTasksAreNotSupportedInstance,
                                               &ErrAnsiblePlaybookTasksAreNotSupportedInstance,
                                               &ErrMissingLocalCommandTaskDetails,
                                               &ErrMissingCommandTaskDetails,
                                               &ErrMissingBashScriptTaskDetails,
                                               &ErrMissingPowershellScriptTaskDetails,
                                               &ErrMissingAnsiblePlaybookTaskDetails,
                                               &ErrMissingSqlScriptTaskDetails,
                                               &ErrMissingSqlReportTaskDetails,
                                               &ErrMissingHttpRequestTaskDetails,
                                               &ErrMissingWorkflowTaskDetails,
                                               &ErrWorkflowContainsItself,
                                               &ErrUnknownTaskId,
                                               &ErrValueFormatIncorrectParameterType,
                                               &ErrSelectorParameterValueDoesNotMatchAnyItsOptions,
                                               &ErrIntegerParameterValueOutRange,
                                               &ErrTextParameterValueTooLong,
                                               &ErrAdminUserPerformAction};
  // Create and update share every check of the task's content and differ in one error each, so
  // each takes a copy. A check added to the common list reaches both routes; one pushed here stays
  // with creation, where the project named in the body may be unknown.
  std::vector<const Sentinel*> create = checks;
  create.push_back(&ErrUnknownProjectId);
  // An update addresses a task by the id in its path, so its own extra case is that no such task
  // is found.
  std::vector<const Sentinel*> update = checks;
  update.push_back(&ErrItemNotFound);
  // The status is set only for the creation and must agree with the 201 its handler writes; the
  // other handlers write 200 and leave the field at its default. A route whose handler takes a
  // body names that type too, and the two must change together.
  return {
      {.method = "GET", .path = "/taskReports", .operation = "read taskReports", .handler = readTaskReports, .list = true, .body = "TaskFilter", .answer = "TaskReportBundle"},
      {.method = "GET", .path = "/taskReports/{taskId}", .operation = "read task report", .handler = readTaskReport,
       .errors = {&ErrItemNotFound}, .answer = "TaskReport"},
      {.method = "GET", .path = "/tasks/{taskId}", .operation = "read task", .handler = readTask,
       .errors = {&ErrItemNotFound}, .answer = "Task"},
      {.method = "POST", .path = "/tasks", .operation = "create the task", .handler = createTask, .errors = create, .body = "TaskNew", .answer = "Task", .status = 201},
      {.method = "PUT", .path = "/tasks/{taskId}", .operation = "update the task", .handler = updateTask, .errors = update, .body = "TaskEdit", .answer = "Task"},
      {.method = "DELETE", .path = "/tasks/{taskId}", .operation = "delete task", .handler = deleteTask,
       .errors = {&ErrActiveExecutionsExist, &ErrAdminUserPerformAction, &ErrItemNotFound}, .answer = "Task"},
  };
}

}  // namespace quarvel::apisrvV1
