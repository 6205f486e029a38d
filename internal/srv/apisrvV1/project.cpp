// Projects and their constants. Administrators create, change and delete projects; every other
// user sees the projects where they hold a role. A project's constants are read and replaced by
// its managers.
#include "internal/service/project.h"
#include "internal/service/project_context.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Serves projects and their constants through the project service. Changes to a project are
// guarded here by CheckAdminWriter, while access to its constants is decided in the service from
// the caller's id. Reads pass the caller only when it is not an administrator, so that the service
// can limit the result to projects where that user holds a role. ProjectRoutes declares the routes
// together with the errors of each.
std::string ProjectIdOf(const http::Request& r) { return std::string(r.Var("projectId")); }

void readProjectReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::ProjectFilter>(r);
  // An administrator is passed as an empty caller and sees all projects; for anyone else the user
  // id narrows the list.
  WriteJsonResponse(w, 200,
                          service::ReadProjectReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void readProjectLightReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadProjectLightReport(api.service, r.ctx, ProjectIdOf(r), api.CallerUnlessAdmin(r)));
}

// A project on which a non-administrator holds no role is not found, as an unknown one.
void readProject(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const std::string projectId = ProjectIdOf(r);
  // The result is dropped on purpose: the call is made for the exception it throws when the user
  // holds no role. ReadProject below takes no user, so without this line, or with it placed after
  // the answer, a non-administrator could read a project closed to them.
  if (const auto userId = api.CallerUnlessAdmin(r)) service::ReadProjectLightReport(api.service, r.ctx, projectId, userId);
  WriteJsonResponse(w, 200, service::ReadProject(api.service, r.ctx, nullptr, projectId));
}

void createProject(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // CreateProject gets the user id as well, but the right to create is settled here, before the
  // body is decoded.
  if (!api.CheckAdminWriter(r, w)) return;
  auto project = ReadBody<model::ProjectNew>(r);
  WriteJsonResponse(w, 201, service::CreateProject(api.service, std::move(project), api.GetCaller(r).user.userId));
}

void updateProject(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  auto edit = ReadBody<model::ProjectEdit>(r);
  // The service gets no caller, so the check at the top is the only guard on this path. The id
  // comes from the path and is passed apart from the edit.
  WriteJsonResponse(w, 200, service::UpdateProject(api.service, ProjectIdOf(r), std::move(edit)));
}

void deleteProject(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // A project with active executions is not deleted; the route declares ErrActiveExecutionsExist
  // for that case.
  WriteJsonResponse(w, 200, service::DeleteProject(api.service, ProjectIdOf(r)));
}

void readProjectContext(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The user id is passed for administrators too, unlike in the project reads above, so the
  // service always knows who asks for the constants.
  WriteJsonResponse(w, 200, service::ReadProjectContext(api.service, r.ctx, ProjectIdOf(r), api.GetCaller(r).user.userId));
}

void updateProjectContext(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // Only demo users are stopped here. Whether the caller manages the project is for the service to
  // check, which is why the user id goes along with the edit.
  if (!api.CheckNotDemo(r, w)) return;
  auto edit = ReadBody<model::ProjectContextEdit>(r);
  WriteJsonResponse(
      w, 200, service::UpdateProjectContext(api.service, ProjectIdOf(r), std::move(edit), api.GetCaller(r).user.userId));
}

}  // namespace

std::vector<ApiRoute> ProjectRoutes() {
  using namespace serviceerror;
  // The save checks of a project and of its issue-tracker integrations.
  const std::vector<const Sentinel*> checks = {
      &ErrProjectNameEmpty,        &ErrTimoutUnitInvalid,        &ErrGithubAPITokenEmpty,     &ErrWrongGithubCredential,
      &ErrGitlabInstanceURLEmpty,  &ErrGitlabAPITokenEmpty,      &ErrWrongGitlabCredential,   &ErrJiraDomainEmpty,
      &ErrJiraEmailEmpty,          &ErrJiraAPITokenEmpty,        &ErrWrongJiraCredential,     &ErrLinearAPITokenEmpty,
      &ErrWrongLinearCredential,   &ErrNtfyServiceURLEmpty,      &ErrNtfyAccessTokenEmpty,    &ErrTelegramAPITokenEmpty,
      &ErrYoutrackServiceURLEmpty, &ErrYoutrackAPITokenEmpty,    &ErrWrongYoutrackCredential};
  // Each list is a copy of the shared checks plus one error of its own. Only a creation brings a
  // new project id that can be malformed, and only an update can miss its project.
  std::vector<const Sentinel*> create = checks;
  create.push_back(&ErrProjectIdInvalid);
  std::vector<const Sentinel*> update = checks;
  update.push_back(&ErrItemNotFound);
  // Entries without .status answer 200, and the 201 of the creation must match the one its handler
  // writes. Reads of a single project declare only ErrItemNotFound, because a missing role is
  // reported in the same way as a missing project.
  return {
      {.method = "GET", .path = "/projectReports", .operation = "read project reports", .handler = readProjectReports,
       .list = true, .body = "ProjectFilter", .answer = "ProjectReportBundle"},
      {.method = "GET", .path = "/projectLightReports/{projectId}", .operation = "read project light report",
       .handler = readProjectLightReport, .errors = {&ErrItemNotFound}, .answer = "ProjectLightReport"},
      {.method = "GET", .path = "/projects/{projectId}", .operation = "read project", .handler = readProject,
       .errors = {&ErrItemNotFound}, .answer = "Project"},
      {.method = "POST", .path = "/projects", .operation = "create the project", .handler = createProject, .errors = create, .body = "ProjectNew", .answer = "Project", .status = 201},
      {.method = "PUT", .path = "/projects/{projectId}", .operation = "update the project", .handler = updateProject,
       .errors = update, .body = "ProjectEdit", .answer = "Project"},
      {.method = "DELETE", .path = "/projects/{projectId}", .operation = "delete project", .handler = deleteProject,
       .errors = {&ErrActiveExecutionsExist, &ErrItemNotFound}, .answer = "Project"},
      {.method = "GET", .path = "/projectContexts/{projectId}", .operation = "read project context",
       .handler = readProjectContext, .errors = {&ErrItemNotFound}, .answer = "ProjectContext"},
      {.method = "PUT", .path = "/projectContexts/{projectId}", .operation = "update the project context",
       .handler = updateProjectContext,
       .errors = {&ErrOneConstantNamesEmpty, &ErrWrongFormatOneConstantNames, &ErrItemNotFound}, .body = "ProjectContextEdit", .answer = "ProjectContext"},
  };
}

}  // namespace quarvel::apisrvV1
