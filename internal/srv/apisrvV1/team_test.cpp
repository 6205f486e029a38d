// Teams, team members and project roles over the API, as an administrator uses them.
#include <gtest/gtest.h>

#include "internal/service/role_test_util.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/store/identity_test_rows.h"

namespace quarvel::apisrvV1 {
namespace {

// Each test gets its server, store and tokens from ApiServerTest; this class adds one question,
// asked of the service layer instead of the API, so a role change made by a route is confirmed by
// a second path.
class TeamApiTest : public ApiServerTest {
 protected:
  // Whether the user may read the project's context: the check of that read.
  bool IsManager(const model::UserId& userId, const std::string& projectId) {
    // The comparison is exact, so the answer is false for a user without a role as well as for a
    // VIEWER or an EXECUTOR. An EXPECT_FALSE on it therefore shows only that the role is not
    // MANAGER.
    return service::roletest::Role(*store_, userId, projectId) == "MANAGER";
  }
};

// A new administrator (created and logged in over the API) makes a team, puts a user in it and
// grants the team MANAGER on a project; then withdraws it again, and does the same directly.
TEST_P(TeamApiTest, AnAdministratorGrantsAndWithdrawsProjectRoles) {
  const json root = {{"enabledFg", true},
                     {"fullName", "Root"},
                     {"adminFg", true},
                     {"internalUser", {{"name", "root"}, {"password", "pw-root"}}}};
  // The fixture's admin_ is used for this call only. Each later API call that needs a token
  // carries root's own, so the test also shows that an administrator made over the API has the
  // full rights.
  ASSERT_EQ(Call("POST", "/users", admin_, root.dump()).status, 201);
  // The login parameters travel in the query string, which is where the token route looks for
  // them, and no token is sent with the call.
  const Answer login = Call("POST", "/token?grant_type=password&username=root&password=pw-root");
  ASSERT_EQ(login.status, 200);
  const std::string root_ = login.body["access_token"];
  store::testrows::AddProject(*store_, "web", "Web");

  // The name is sent with a blank on each side and comes back as "Ops", so names are trimmed
  // before they are stored. A team made by this route belongs to the provider "internal".
  const Answer team = Call("POST", "/teams", root_, R"({"name": " Ops ", "description": "on call"})");
  ASSERT_EQ(team.status, 201);
  EXPECT_EQ(team.body["name"], "Ops");
  EXPECT_EQ(team.body["authProviderId"], "internal");
  const std::string teamId = team.body["teamId"];
  // Kept in a variable because the same membership is posted a second time further down, after it
  // has been removed.
  const json member = {{"teamId", teamId}, {"userId", bobId_}};
  const Answer added = Call("POST", "/teamUsers", root_, member.dump());
  ASSERT_EQ(added.status, 201);
  EXPECT_EQ(added.body["userId"], bobId_);
  // Membership alone gives no role: bob is in the team, but the team has no grant yet. The same
  // question turns true right after the grant is posted, with no change to bob himself.
  EXPECT_FALSE(IsManager(bobId_, "web"));
  const json grant = {{"projectId", "web"}, {"teamId", teamId}, {"projectRole", "MANAGER"}};
  ASSERT_EQ(Call("POST", "/projectTeams", root_, grant.dump()).status, 201);
  EXPECT_TRUE(IsManager(bobId_, "web"));

  const Answer report = Call("GET", "/teamReports/" + teamId, root_);
  EXPECT_EQ(report.body["userCount"], 1);
  EXPECT_EQ(report.body["managedBy"], "INTERNAL");
  // A POST with Override() stands for a GET that carries a body; the filter keeps only the members
  // of this team.
  const Answer members = Call("POST", "/teamUserReports", root_, R"({"teamId": ")" + teamId + "\"}", Override());
  ASSERT_EQ(members.body["teamUserReports"].size(), 1u);
  EXPECT_EQ(members.body["teamUserReports"][0]["userFullName"], "User bob");
  const Answer grants = Call("GET", "/projectTeamReports", root_, "{}");
  ASSERT_EQ(grants.body["projectTeamReports"].size(), 1u);
  EXPECT_EQ(grants.body["projectTeamReports"][0]["teamName"], "Ops");

  // The path names the team first and the user second. Only the membership goes; the team's
  // MANAGER grant on the project stays, which is why adding bob again later restores his role
  // without a new grant.
  const Answer removed = Call("DELETE", "/teamUsers/" + teamId + "/" + bobId_, root_);
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body["teamId"], teamId);
  EXPECT_FALSE(IsManager(bobId_, "web"));

  // A direct grant; the effective role is the strongest of it and the team's.
  const json direct = {{"projectId", "web"}, {"userId", bobId_}, {"projectRole", "VIEWER"}};
  // Bob is outside the team at this point, so VIEWER is all he has and the manager check stays
  // false.
  ASSERT_EQ(Call("POST", "/projectUsers", root_, direct.dump()).status, 201);
  EXPECT_FALSE(IsManager(bobId_, "web"));
  ASSERT_EQ(Call("POST", "/teamUsers", root_, member.dump()).status, 201);
  // Direct VIEWER and team MANAGER together give MANAGER: the weaker direct grant does not hold
  // the team's one down.
  EXPECT_TRUE(IsManager(bobId_, "web"));
  // Lowering the team's grant acts on its members at once: the strongest of VIEWER and EXECUTOR is
  // EXECUTOR, so bob stops being a manager although neither his membership nor his direct grant
  // changed.
  ASSERT_EQ(Call("PUT", "/projectTeams/web/" + teamId, root_, R"({"projectRole": "EXECUTOR"})").status, 200);
  EXPECT_FALSE(IsManager(bobId_, "web"));
  const Answer promoted = Call("PUT", "/projectUsers/web/" + bobId_, root_, R"({"projectRole": "MANAGER"})");
  EXPECT_EQ(promoted.body["projectRole"], "MANAGER");
  // Now the roles are the other way round, with the direct grant at MANAGER and the team's at
  // EXECUTOR, and the stronger one wins again.
  EXPECT_TRUE(IsManager(bobId_, "web"));
  // One row is expected although bob reaches the project in two ways: this report lists direct
  // grants, and the team's grant belongs to projectTeamReports.
  const Answer users = Call("GET", "/projectUserReports", root_, R"({"projectId": "web"})");
  ASSERT_EQ(users.body["projectUserReports"].size(), 1u);
  EXPECT_EQ(users.body["projectUserReports"][0]["projectName"], "Web");
  // A delete answers the row as it stood before it went, so the role here is the promoted MANAGER
  // and not the VIEWER first granted. What remains for bob is the team's EXECUTOR.
  EXPECT_EQ(Call("DELETE", "/projectUsers/web/" + bobId_, root_).body["projectRole"], "MANAGER");
  EXPECT_FALSE(IsManager(bobId_, "web"));

  // Deleting the team answers it as it was and takes its grant with it.
  const Answer deleted = Call("DELETE", "/teams/" + teamId, root_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["description"], "on call");
  EXPECT_EQ(Call("GET", "/teams/" + teamId, root_).body, Error("not_found"));
  // The team's grant was never deleted by a call of its own, so a total of 0 shows that it went
  // with the team.
  EXPECT_EQ(Call("GET", "/projectTeamReports", root_, "{}").body["totalCount"], 0);
}

// Every message the team, member and grant routes answer, with its code.
TEST_P(TeamApiTest, EveryRefusalWithItsCode) {
  store::testrows::AddProject(*store_, "web", "Web");
  store::testrows::AddOidcProvider(*store_, "idp", "Idp");
  // The provider, this team, its user and the membership are written straight into the store,
  // since the API refuses to change a provisioned team. They are the targets of the byProvider
  // rows below.
  const std::string provisioned = store::testrows::AddTeam(*store_, "01IDPTEAM0000000000000000", "Provisioned", "idp").TeamId;
  const std::string idpUser =
      store::testrows::AddUser(*store_, store::testrows::OidcUser("01IDPUSER0000000000000000", "idp", "Ida")).UserId;
  store::testrows::AddTeamUser(*store_, provisioned, idpUser);
  const std::string ops = Call("POST", "/teams", admin_, R"({"name": "Ops"})").body["teamId"];
  // The second team exists so that renaming Ops to Dev meets a name that is already taken.
  ASSERT_EQ(Call("POST", "/teams", admin_, R"({"name": "Dev"})").status, 201);
  const std::string kNoTeam = "01NOSUCHTEAM000000000000";
  const std::string kNoUser = "01NOSUCHUSER000000000000";
  const auto body = [](const json& j) { return j.dump(); };

  const std::string empty = "Team name is empty";
  const std::string taken = "A team with this name already exists";
  const std::string byProvider = "This team is provisioned by an external identity provider: only that provider can change it";
  const std::string role = "Invalid project role";
  // Each row is one call and its whole expected answer. Some rows also fix the order of the
  // checks: a PUT with the role "Viewer" is an invalid_request although no such grant exists, so
  // the role is judged before the grant is looked up. Role names are case-sensitive, as "manager"
  // and "Viewer" are both refused.
  const struct {
    std::string method, path, body;
    json answer;
  } cases[] = {
      {"POST", "/teams", R"({"name": " "})", Error("invalid_request", empty)},
      {"POST", "/teams", R"({"name": "Ops"})", Error("invalid_request", taken)},
      {"PUT", "/teams/" + ops, R"({"name": ""})", Error("invalid_request", empty)},
      {"PUT", "/teams/" + ops, R"({"name": "Dev"})", Error("invalid_request", taken)},
      {"PUT", "/teams/" + provisioned, R"({"name": "Renamed"})", Error("invalid_request", byProvider)},
      {"PUT", "/teams/" + kNoTeam, R"({"name": "X"})", Error("not_found")},
      {"DELETE", "/teams/" + provisioned, "", Error("invalid_request", byProvider)},
      {"DELETE", "/teams/" + kNoTeam, "", Error("not_found")},
      {"GET", "/teams/" + kNoTeam, "", Error("not_found")},
      {"GET", "/teamReports/" + kNoTeam, "", Error("not_found")},
      {"POST", "/teamUsers", body({{"teamId", kNoTeam}, {"userId", bobId_}}), Error("invalid_request", "Unknown Team Id")},
      {"POST", "/teamUsers", body({{"teamId", ops}, {"userId", kNoUser}}), Error("invalid_request", "Unknown User Id")},
      {"POST", "/teamUsers", body({{"teamId", provisioned}, {"userId", idpUser}}), Error("invalid_request", byProvider)},
      // "This team only accepts users provisioned by the identity provider owning it" needs a
      // provider id, which no API route passes: the provisioned-team refusal comes first.
      {"POST", "/teamUsers", body({{"teamId", provisioned}, {"userId", bobId_}}), Error("invalid_request", byProvider)},
      {"DELETE", "/teamUsers/" + provisioned + "/" + idpUser, "", Error("invalid_request", byProvider)},
      {"DELETE", "/teamUsers/" + ops + "/" + bobId_, "", Error("not_found")},
      {"DELETE", "/teamUsers/" + kNoTeam + "/" + bobId_, "", Error("not_found")},
      {"POST", "/projectTeams", body({{"projectId", "web"}, {"teamId", ops}, {"projectRole", "manager"}}),
       Error("invalid_request", role)},
      {"POST", "/projectTeams", body({{"projectId", "nope"}, {"teamId", ops}, {"projectRole", "VIEWER"}}),
       Error("invalid_request", "Unknown Project Id")},
      {"POST", "/projectTeams", body({{"projectId", "web"}, {"teamId", kNoTeam}, {"projectRole", "VIEWER"}}),
       Error("invalid_request", "Unknown Team Id")},
      {"POST", "/projectUsers", body({{"projectId", "web"}, {"userId", bobId_}, {"projectRole", "OWNER"}}),
       Error("invalid_request", role)},
      {"POST", "/projectUsers", body({{"projectId", "nope"}, {"userId", bobId_}, {"projectRole", "VIEWER"}}),
       Error("invalid_request", "Unknown Project Id")},
      {"POST", "/projectUsers", body({{"projectId", "web"}, {"userId", kNoUser}, {"projectRole", "VIEWER"}}),
       Error("invalid_request", "Unknown User Id")},
      {"PUT", "/projectTeams/web/" + ops, R"({"projectRole": "Viewer"})", Error("invalid_request", role)},
      {"PUT", "/projectTeams/web/" + ops, R"({"projectRole": "VIEWER"})", Error("not_found")},
      {"PUT", "/projectUsers/web/" + bobId_, R"({"projectRole": ""})", Error("invalid_request", role)},
      {"PUT", "/projectUsers/web/" + bobId_, R"({"projectRole": "VIEWER"})", Error("not_found")},
      {"DELETE", "/projectTeams/web/" + ops, "", Error("not_found")},
      {"DELETE", "/projectUsers/web/" + bobId_, "", Error("not_found")},
  };
  for (const auto& c : cases) {
    const Answer a = Call(c.method, c.path, admin_, c.body);
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path << " " << c.body;
    // The status follows from the error code, so the rows need no column for it: not_found means
    // 404 and the other code in the table, invalid_request, means 400.
    EXPECT_EQ(a.status, c.answer["error"] == "not_found" ? 404 : 400) << c.method << " " << c.path;
  }
  // Nothing of the refused writes was stored.
  EXPECT_EQ(Call("GET", "/teamReports", admin_, "{}").body["totalCount"], 3);
  // The three teams counted above are Provisioned, Ops and Dev, and the single membership is the
  // one written into the store for idpUser. A new setup row must be added to these totals.
  EXPECT_EQ(Call("GET", "/teamUserReports", admin_, "{}").body["totalCount"], 1);
  EXPECT_EQ(Call("GET", "/projectTeamReports", admin_, "{}").body["totalCount"], 0);
  EXPECT_EQ(Call("GET", "/projectUserReports", admin_, "{}").body["totalCount"], 0);

  // Non-administrators and demo users are refused with their own texts, before the body is read.
  EXPECT_EQ(Call("POST", "/projectUsers", bob_, "not json").body, Error("forbidden", "Only administrator can perform this action"));
  EXPECT_EQ(Call("DELETE", "/teams/" + ops, demo_).body, Error("forbidden", "Demo users cannot perform this action"));
  // The same path and token that were just refused for DELETE work for GET, which also shows that
  // the refused delete left the team in place.
  EXPECT_EQ(Call("GET", "/teams/" + ops, demo_).status, 200);
}

// TEST_P bodies do not run until their suite is instantiated, so a new fixture class needs its own
// line like this one.
QUARVEL_STORE_TEST_SUITE(TeamApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
