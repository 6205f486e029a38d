// Teams and their members, for administrators: being an administrator is the whole permission,
// so no route hands the caller to the service. Demo administrators may read but not write.
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/team.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// The administrator check precedes reading the filter, so other callers are refused whatever their
// body holds. The reads here use CheckAdmin and the writes CheckAdminWriter, which is what lets
// demo administrators look without changing anything.
void readTeamReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  const auto filter = ReadBody<model::TeamFilter>(r);
  WriteJsonResponse(w, 200, service::ReadTeamReportBundle(api.service, r.ctx, filter));
}

// The id is copied out of the path into a string, and r.ctx lets the query stop when the client
// leaves. The writes below pass no context, so nothing in their calls ties them to the client's
// connection.
void readTeamReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadTeamReport(api.service, r.ctx, std::string(r.Var("teamId"))));
}

// Answers the team itself rather than its report; both routes declare ErrItemNotFound for an
// unknown id.
void readTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  WriteJsonResponse(w, 200, service::ReadTeam(api.service, r.ctx, std::string(r.Var("teamId"))));
}

// CheckAdminWriter answers the refusal itself, so a bare return is enough and the body is not
// read. The name may be refused as empty or already taken.
void createTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  auto edit = ReadBody<model::TeamEdit>(r);
  WriteJsonResponse(w, 201, service::CreateTeam(api.service, edit));
}

// The team to change is named by the path alone: the id is passed beside the edit, not taken from
// it.
void updateTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto edit = ReadBody<model::TeamEdit>(r);
  WriteJsonResponse(w, 200, service::UpdateTeam(api.service, std::string(r.Var("teamId")), edit));
}

// Answers the deleted team with 200, so the client still has what was removed.
void deleteTeam(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteTeam(api.service, std::string(r.Var("teamId"))));
}

// Not nested under a team's path: any choice of team has to come through the filter in the body.
void readTeamUserReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdmin(r, w)) return;
  const auto filter = ReadBody<model::TeamUserFilter>(r);
  WriteJsonResponse(w, 200, service::ReadTeamUserReportBundle(api.service, r.ctx, filter));
}

// Team and user both come from the body, so either may be unknown and each has an error of its
// own. The deletion below takes them from the path instead and declares only ErrItemNotFound for a
// missing one.
void createTeamUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  const auto record = ReadBody<model::TeamUserNew>(r);
  WriteJsonResponse(w, 201, service::CreateTeamUser(api.service, record));
}

// A membership is addressed by the pair of team and user, not by an id of its own, so both path
// variables are needed, in the order the service expects: team first.
void deleteTeamUser(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckAdminWriter(r, w)) return;
  WriteJsonResponse(w, 200,
                          service::DeleteTeamUser(api.service, std::string(r.Var("teamId")), std::string(r.Var("userId"))));
}

}  // namespace

// ErrTeamManagedByScim is declared on updating and deleting a team and on adding and removing
// members, but not on creating one. A new route that changes an existing team or its members most
// likely needs it too.
std::vector<ApiRoute> TeamRoutes() {
  using namespace serviceerror;
  // Both POST routes set 201, matching what their handlers write; the others write 200. The names
  // in braces must stay equal to those the handlers pass to r.Var.
  return {
      {.method = "GET", .path = "/teamReports", .operation = "read team reports", .handler = readTeamReports, .list = true, .body = "TeamFilter", .answer = "TeamReportBundle"},
      {.method = "GET", .path = "/teamReports/{teamId}", .operation = "read the team report", .handler = readTeamReport,
       .errors = {&ErrItemNotFound}, .answer = "TeamReport"},
      {.method = "GET", .path = "/teams/{teamId}", .operation = "read the team", .handler = readTeam, .errors = {&ErrItemNotFound}, .answer = "Team"},
      {.method = "POST", .path = "/teams", .operation = "create the team", .handler = createTeam,
       .errors = {&ErrTeamNameEmpty, &ErrTeamNameAlreadyExists}, .body = "TeamEdit", .answer = "Team", .status = 201},
      {.method = "PUT", .path = "/teams/{teamId}", .operation = "update the team", .handler = updateTeam,
       .errors = {&ErrTeamNameEmpty, &ErrTeamNameAlreadyExists, &ErrTeamManagedByScim, &ErrItemNotFound}, .body = "TeamEdit", .answer = "Team"},
      {.method = "DELETE", .path = "/teams/{teamId}", .operation = "delete the team", .handler = deleteTeam,
       .errors = {&ErrTeamManagedByScim, &ErrItemNotFound}, .answer = "Team"},
      {.method = "GET", .path = "/teamUserReports", .operation = "read team user reports", .handler = readTeamUserReports,
       .list = true, .body = "TeamUserFilter", .answer = "TeamUserReportBundle"},
      {.method = "POST", .path = "/teamUsers", .operation = "create the team user", .handler = createTeamUser,
       .errors = {&ErrUnknownTeamId, &ErrUnknownUserId, &ErrTeamManagedByScim, &ErrTeamAcceptsOnlyProviderUsers}, .body = "TeamUserNew", .answer = "TeamUser", .status = 201},
      {.method = "DELETE", .path = "/teamUsers/{teamId}/{userId}", .operation = "delete the team user", .handler = deleteTeamUser,
       .errors = {&ErrTeamManagedByScim, &ErrItemNotFound}, .answer = "TeamUser"},
  };
}

}  // namespace quarvel::apisrvV1
