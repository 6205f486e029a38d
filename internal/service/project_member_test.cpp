/*
 * Tests direct and team grants against a store with two projects, two users and two teams. They
 * cover the order in which refusals come, the effective role that results from several grants, and
 * the ordering, scoping and paging of the reports. Effective roles are read from the store right
 * after each call, so a change that forgot its refresh would fail here.
 */
#include "internal/service/project_member.h"

#include <gtest/gtest.h>

#include "internal/service/role_test_util.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/team.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// Each test starts with projects "web" and "api", users Lou and Max and teams Ops and Dev, but
// without memberships or grants. Projects and users are written straight to the store, while the
// teams go through CreateTeam, which chooses their ids.
class ProjectMemberServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Nothing below may run for a skipped test, as the service has not been opened.
    if (IsSkipped()) return;
    s_ = &OpenService();
    store::testrows::AddProject(*store_, "web", "Web");
    store::testrows::AddProject(*store_, "api", "Api");
    lou_ = store::testrows::AddInternalUser(*store_, "01LOUUSER0000000000000000", "Lou").UserId;
    max_ = store::testrows::AddInternalUser(*store_, "01MAXUSER0000000000000000", "Max").UserId;
    model::TeamEdit ops{"Ops", ""};
    ops_ = CreateTeam(*s_, ops).teamId;
    model::TeamEdit dev{"Dev", ""};
    dev_ = CreateTeam(*s_, dev).teamId;
  }
  // The effective role as text, empty when the user has none in the project.
  std::string Role(const std::string& userId, const std::string& projectId) {
    return roletest::Role(*store_, userId, projectId);
  }
  // The dereference needs Parse to give a value even for text that is no role, which the refusal
  // test passes on purpose.
  static model::ProjectRole ParseRole(const std::string& text) { return *model::Parse<model::ProjectRole>(text); }
  static model::ProjectUserNew UserGrant(const std::string& role, const std::string& projectId, const std::string& userId) {
    return {{ParseRole(role)}, projectId, userId};
  }
  static model::ProjectTeamNew TeamGrant(const std::string& role, const std::string& projectId, const std::string& teamId) {
    return {{ParseRole(role)}, projectId, teamId};
  }

  Service* s_ = nullptr;
  std::string lou_, max_, ops_, dev_;
};

TEST_P(ProjectMemberServiceTest, RefusalsComeInOrderAndChangeNothing) {
  // These two ids belong to no row.
  const std::string kNoTeam = "01NOSUCHTEAM000000000000";
  const std::string kNoUser = "01NOSUCHUSER000000000000";
  // The role first, before anything is read; then the project, then the user or team.
  for (const std::string role : {"manager", "", "OWNER", " MANAGER"}) {
    SCOPED_TRACE(role);
    // The project, user and team are wrong as well, so getting the role error proves that it is
    // checked first.
    ExpectSentinel(ErrInvalidProjectRole, {[&] { CreateProjectUser(*s_, UserGrant(role, "nope", kNoUser)); },
                                           [&] { CreateProjectTeam(*s_, TeamGrant(role, "nope", kNoTeam)); },
                                           [&] { UpdateProjectUser(*s_, "nope", kNoUser, {ParseRole(role)}); },
                                           [&] { UpdateProjectTeam(*s_, "nope", kNoTeam, {ParseRole(role)}); }});
  }
  // Now the role is valid while the project and the user or team are both unknown: the project is
  // reported.
  ExpectSentinel(ErrUnknownProjectId, {[&] { CreateProjectUser(*s_, UserGrant("VIEWER", "nope", kNoUser)); },
                                       [&] { CreateProjectTeam(*s_, TeamGrant("VIEWER", "nope", kNoTeam)); }});
  // The project exists here, so the user is what fails; an empty id counts as unknown too.
  ExpectSentinel(ErrUnknownUserId, {[&] { CreateProjectUser(*s_, UserGrant("VIEWER", "web", kNoUser)); },
                                    [&] { CreateProjectUser(*s_, UserGrant("VIEWER", "web", "")); }});
  ExpectSentinel(ErrUnknownTeamId, {[&] { CreateProjectTeam(*s_, TeamGrant("VIEWER", "web", kNoTeam)); }});
  // Project, user and team all exist, only the grant is missing. That gives the general "not
  // found", not one of the unknown-id errors.
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateProjectUser(*s_, "web", lou_, {ParseRole("VIEWER")}); },
                                   [&] { UpdateProjectTeam(*s_, "web", ops_, {ParseRole("VIEWER")}); },
                                   [&] { DeleteProjectUser(*s_, "web", lou_); },
                                   [&] { DeleteProjectTeam(*s_, "web", ops_); }});

  // A second grant of a pair fails on the store's uniqueness, unchanged, and keeps the first.
  CreateProjectUser(*s_, UserGrant("VIEWER", "web", lou_));
  CreateProjectTeam(*s_, TeamGrant("VIEWER", "web", ops_));
  // Asks for MANAGER where VIEWER is stored, so that an overwrite would show in the checks below.
  roletest::ExpectStoreRefusal([&] { CreateProjectUser(*s_, UserGrant("MANAGER", "web", lou_)); });
  roletest::ExpectStoreRefusal([&] { CreateProjectTeam(*s_, TeamGrant("MANAGER", "web", ops_)); });
  EXPECT_EQ(Role(lou_, "web"), "VIEWER");
  // The single team grant in the store, so the first item is the one to look at.
  EXPECT_EQ(model::ToString(ReadProjectTeamReportBundle(*s_, tool::Context::Background(), {}, std::nullopt).items.at(0).projectRole), "VIEWER");
}

TEST_P(ProjectMemberServiceTest, TheEffectiveRoleIsTheStrongestGrant) {
  const model::ProjectUser direct = CreateProjectUser(*s_, UserGrant("VIEWER", "web", lou_));
  EXPECT_EQ(direct.creationTs, direct.updateTs);
  EXPECT_EQ(Role(lou_, "web"), "VIEWER");  // at once, after the commit
  // Lou joins both teams before they hold a grant, so the roles below come from the refresh made
  // by the grant itself.
  CreateTeamUser(*s_, {ops_, lou_});
  CreateTeamUser(*s_, {dev_, lou_});
  CreateProjectTeam(*s_, TeamGrant("MANAGER", "web", ops_));
  // MANAGER through Ops outranks the direct VIEWER grant.
  EXPECT_EQ(Role(lou_, "web"), "MANAGER");
  // The grant in "web" must not reach the other project.
  EXPECT_EQ(Role(lou_, "api"), "");

  // Two teams in one project: the stronger one.
  CreateProjectTeam(*s_, TeamGrant("EXECUTOR", "api", ops_));
  const model::ProjectTeam devApi = CreateProjectTeam(*s_, TeamGrant("ADVANCED_EXECUTOR", "api", dev_));
  EXPECT_EQ(Role(lou_, "api"), "ADVANCED_EXECUTOR");
  // Dev drops below Ops, so Lou's role in "api" goes from ADVANCED_EXECUTOR to the EXECUTOR that
  // Ops still gives, not to VIEWER.
  const model::ProjectTeam lowered = UpdateProjectTeam(*s_, "api", dev_, {ParseRole("VIEWER")});
  EXPECT_EQ(model::ToString(lowered.projectRole), "VIEWER");
  // An update leaves the creation time alone.
  EXPECT_EQ(lowered.creationTs, devApi.creationTs);
  EXPECT_EQ(Role(lou_, "api"), "EXECUTOR");

  // Withdrawing the team grant leaves the direct one; withdrawing that leaves nothing.
  EXPECT_EQ(model::ToString(DeleteProjectTeam(*s_, "web", ops_).projectRole), "MANAGER");
  EXPECT_EQ(Role(lou_, "web"), "VIEWER");
  EXPECT_EQ(model::ToString(UpdateProjectUser(*s_, "web", lou_, {ParseRole("ADVANCED_EXECUTOR")}).projectRole), "ADVANCED_EXECUTOR");
  EXPECT_EQ(Role(lou_, "web"), "ADVANCED_EXECUTOR");
  EXPECT_EQ(model::ToString(DeleteProjectUser(*s_, "web", lou_).projectRole), "ADVANCED_EXECUTOR");
  EXPECT_EQ(Role(lou_, "web"), "");
  // Max has no grant and is in no team; the refreshes that covered the whole project must not have
  // given him a role.
  EXPECT_EQ(Role(max_, "web"), "");

  // A team provisioned by an identity provider receives roles like a local one.
  store::testrows::AddOidcProvider(*store_, "idp", "Idp");
  store::testrows::AddTeam(*store_, "01IDPTEAM0000000000000000", "Provisioned", "idp");
  // The call only has to succeed: the team has no members whose role could be checked.
  CreateProjectTeam(*s_, TeamGrant("VIEWER", "web", "01IDPTEAM0000000000000000"));
}

TEST_P(ProjectMemberServiceTest, ListsAreOrderedPagedAndScopedToTheUsersProjects) {
  // The grants are made in an order that differs from the expected lists, so the order must come
  // from the report.
  CreateProjectUser(*s_, UserGrant("VIEWER", "web", max_));
  CreateProjectUser(*s_, UserGrant("MANAGER", "web", lou_));
  CreateProjectUser(*s_, UserGrant("EXECUTOR", "api", max_));
  CreateProjectTeam(*s_, TeamGrant("VIEWER", "web", ops_));
  CreateProjectTeam(*s_, TeamGrant("VIEWER", "web", dev_));
  CreateProjectTeam(*s_, TeamGrant("VIEWER", "api", ops_));

  // Reduces each row to "project/user", so that content and order can be compared in one go; teams
  // does the same with team names.
  const auto users = [&](const model::ProjectUserFilter& f, const std::optional<std::string>& scope) {
    std::vector<std::string> rows;
    for (const auto& r : ReadProjectUserReportBundle(*s_, tool::Context::Background(), f, scope).items) rows.push_back(r.projectName + "/" + r.userFullName);
    return rows;
  };
  const auto teams = [&](const model::ProjectTeamFilter& f, const std::optional<std::string>& scope) {
    std::vector<std::string> rows;
    for (const auto& r : ReadProjectTeamReportBundle(*s_, tool::Context::Background(), f, scope).items) rows.push_back(r.projectName + "/" + r.teamName);
    return rows;
  };
  EXPECT_EQ(users({}, std::nullopt), (std::vector<std::string>{"Api/Max", "Web/Lou", "Web/Max"}));
  EXPECT_EQ(teams({}, std::nullopt), (std::vector<std::string>{"Api/Ops", "Web/Dev", "Web/Ops"}));
  // Lou holds a role in "web" only.
  EXPECT_EQ(users({}, lou_), (std::vector<std::string>{"Web/Lou", "Web/Max"}));
  // Lou is not a member of Ops here, so its grant in "api" does not bring that project into his
  // scope. In "web" he sees the grants of others too: the scope limits projects, not people.
  EXPECT_EQ(teams({}, lou_), (std::vector<std::string>{"Web/Dev", "Web/Ops"}));
  model::ProjectUserFilter maxOnly;
  maxOnly.userId = max_;
  // Filter and scope apply together. Max also has a grant in "api", but that project is outside
  // Lou's scope.
  EXPECT_EQ(users(maxOnly, lou_), (std::vector<std::string>{"Web/Max"}));
  model::ProjectTeamFilter webOnly;
  webOnly.projectId = "web";
  webOnly.teamId = ops_;
  EXPECT_EQ(teams(webOnly, std::nullopt), (std::vector<std::string>{"Web/Ops"}));

  model::ProjectUserFilter page;
  page.limit = 2;
  const auto first = ReadProjectUserReportBundle(*s_, tool::Context::Background(), page, std::nullopt);
  EXPECT_EQ(first.items.size(), 2u);
  // The total counts the three grants that match, not the two on the page.
  EXPECT_EQ(first.totalCount, 3);
  model::ProjectTeamFilter scopedPage;
  scopedPage.offset = 1;
  const auto rest = ReadProjectTeamReportBundle(*s_, tool::Context::Background(), scopedPage, lou_);
  EXPECT_EQ(rest.items.size(), 1u);
  EXPECT_EQ(rest.offset, 1);
  // Lou's scope holds two team grants, Dev and Ops in "web". Offset 1 skips the first and leaves
  // one item, while the total stays 2: it follows the scope but not the offset.
  EXPECT_EQ(rest.totalCount, 2);
}

QUARVEL_STORE_TEST_SUITE(ProjectMemberServiceTest);

}  // namespace
}  // namespace quarvel::service
