// The roles of teams and users in projects, for administrators: being an administrator is the
// whole permission, so no route hands the caller to the service (the lists are not narrowed).
// Demo administrators may read but not write.
#include "internal/service/project_member.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Each handler here runs in the same order: permission check, body, one service call, answer. When
// the check returns false the handler leaves without touching w again, so the check has to have
// answered the refusal itself. Although the route is a GET, the filter is read from the request
// body.
void readProjectTeamReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  const auto filter = ReadBody<model::ProjectTeamFilter>(r);
  WriteJsonResponse(w, 200, service::ReadProjectTeamReportBundle(api.service, r.ctx, filter, std::nullopt));
}

void createProjectTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The check comes before ReadBody, so a caller who may not write is turned away before the body
  // is parsed. Swapping the two lines would let a malformed body decide the answer first.
  if (!api.CheckAdminWriter(r, w)) return;
  const auto record = ReadBody<model::ProjectTeamNew>(r);
  WriteJsonResponse(w, 201, service::CreateProjectTeam(api.service, record));
}

void updateProjectTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto edit = ReadBody<model::ProjectTeamEdit>(r);
  // Both ids come from the path and the body carries just the edit. The names given to r.Var must
  // match the placeholders {projectId} and {teamId} of the route's path below.
  WriteJsonResponse(
      w, 200, service::UpdateProjectTeam(api.service, std::string(r.Var("projectId")), std::string(r.Var("teamId")), edit));
}

void deleteProjectTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // A delete answers 200 with what the service returns, not an empty 204; the route accordingly
  // declares ProjectTeam as its answer.
  WriteJsonResponse(w, 200,
                          service::DeleteProjectTeam(api.service, std::string(r.Var("projectId")), std::string(r.Var("teamId"))));
}

void readProjectUserReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  const auto filter = ReadBody<model::ProjectUserFilter>(r);
  WriteJsonResponse(w, 200, service::ReadProjectUserReportBundle(api.service, r.ctx, filter, std::nullopt));
}

void createProjectUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto record = ReadBody<model::ProjectUserNew>(r);
  // The 201 written here and the .status = 201 of the POST route are separate values, so a change
  // to one needs the same change to the other.
  WriteJsonResponse(w, 201, service::CreateProjectUser(api.service, record));
}

void updateProjectUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  // Project and user together name the record to change; neither is taken from the edit.
  const auto edit = ReadBody<model::ProjectUserEdit>(r);
  WriteJsonResponse(
      w, 200, service::UpdateProjectUser(api.service, std::string(r.Var("projectId")), std::string(r.Var("userId")), edit));
}

void deleteProjectUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200,
                          service::DeleteProjectUser(api.service, std::string(r.Var("projectId")), std::string(r.Var("userId"))));
}

}  // namespace

// Builds the table that ties each method and path to its handler, its possible errors and the
// names of its body and answer types. Designated initializers must follow the order in which
// ApiRoute declares its fields, so a new field cannot be put just anywhere in a row.
std::vector<ApiRoute> ProjectMemberRoutes() {
  using namespace serviceerror;
  // Shared by both PUT rows. A PUT finds its record by the path, so an absent one is
  // ErrItemNotFound; a POST names its project and its team or user in the body, so its rows list a
  // separate error for each unknown id.
  const std::vector<const Sentinel*> update = {&ErrInvalidProjectRole, &ErrItemNotFound};
  const std::vector<const Sentinel*> remove = {&ErrItemNotFound};
  return {
      {.method = "GET", .path = "/projectTeamReports", .operation = "read project team reports",
       .handler = readProjectTeamReports, .list = true, .body = "ProjectTeamFilter", .answer = "ProjectTeamReportBundle"},
      {.method = "POST", .path = "/projectTeams", .operation = "create the project team", .handler = createProjectTeam,
       .errors = {&ErrInvalidProjectRole, &ErrUnknownProjectId, &ErrUnknownTeamId}, .body = "ProjectTeamNew", .answer = "ProjectTeam", .status = 201},
      {.method = "PUT", .path = "/projectTeams/{projectId}/{teamId}", .operation = "update the project team",
       .handler = updateProjectTeam, .errors = update, .body = "ProjectTeamEdit", .answer = "ProjectTeam"},
      {.method = "DELETE", .path = "/projectTeams/{projectId}/{teamId}", .operation = "delete the project team",
       .handler = deleteProjectTeam, .errors = remove, .answer = "ProjectTeam"},
      {.method = "GET", .path = "/projectUserReports", .operation = "read project user reports",
       .handler = readProjectUserReports, .list = true, .body = "ProjectUserFilter", .answer = "ProjectUserReportBundle"},
      {.method = "POST", .path = "/projectUsers", .operation = "create the project user", .handler = createProjectUser,
       .errors = {&ErrInvalidProjectRole, &ErrUnknownProjectId, &ErrUnknownUserId}, .body = "ProjectUserNew", .answer = "ProjectUser", .status = 201},
      {.method = "PUT", .path = "/projectUsers/{projectId}/{userId}", .operation = "update the project user",
       .handler = updateProjectUser, .errors = update, .body = "ProjectUserEdit", .answer = "ProjectUser"},
      {.method = "DELETE", .path = "/projectUsers/{projectId}/{userId}", .operation = "delete the project user",
       .handler = deleteProjectUser, .errors = remove, .answer = "ProjectUser"},
  };
}

}  // namespace quarvel::apisrvV1
