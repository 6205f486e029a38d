/*
 * Tests how project roles given to users directly and through teams combine into the rows of
 * project_effective_user, and how the role checks, the member and team lists and the single-row
 * reads and writes behave. The helpers pair each change to a source table with the refresh that
 * recomputes the derived rows, both in one transaction. Each store test starts from the same
 * seeded projects, users and teams and reads its results back through Effective or the store's own
 * reads. The last test covers the entities' load functions without a store.
 */
#include "internal/store/project_member.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/binding.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

using namespace testrows;
using Roles = std::map<std::string, std::string>;  // "project/user" -> role

class ProjectMemberStoreTest : public StoreTest {
 protected:
  // Projects p and q; users u1..u4 (u4 an administrator); teams t1, t2, t3.
  Store& Seed() {
    // Projects, users and teams go in before any membership, because a membership naming a missing
    // user or project is refused, as SingleRowsAndWritesOnMissingRows shows.
    Store& s = OpenStore();
    AddProject(s, "p", "Project P");
    AddProject(s, "q", "Project Q");
    AddInternalUser(s, "u1", "Ann");
    AddInternalUser(s, "u2", "Bob");
    AddInternalUser(s, "u3", "Cid");
    // u4 is given no project role here, so what it may do in RoleChecks comes from the
    // administrator flag alone.
    AddInternalUser(s, "u4", "Dee", true);
    AddTeam(s, "t1", "Alpha");
    AddTeam(s, "t2", "Beta");
    AddTeam(s, "t3", "Gamma");
    return s;
  }
  // Each change followed by its refresh, in one write transaction, as the service does it.
  template <class F>
  static void Change(Store& s, F&& f) {
    // f gets the one tx for both of its steps: the refresh has to see the row that was just
    // written and is not yet committed.
    s.Write(nullptr, [&](Tx& tx) { f(tx); });
  }
  static void SetUserRole(Store& s, const std::string& project, const std::string& user, const std::string& role) {
    Change(s, [&](Tx& tx) {
      // The parsed role is dereferenced at once, so role must be the exact text of a project role,
      // such as ADVANCED_EXECUTOR.
      CreateProjectUserEntity(s, &tx, {project, user, *model::Parse<model::ProjectRole>(role), kTs, kTs});
      // A direct role can change only this user's row in this project, so the refresh names both.
      RefreshProjectEffectiveUser(s, tx, project, user);
    });
  }
  static void SetTeamRole(Store& s, const std::string& project, const std::string& team, const std::string& role) {
    Change(s, [&](Tx& tx) {
      CreateProjectTeamEntity(s, &tx, {project, team, *model::Parse<model::ProjectRole>(role), kTs, kTs});
      // A team's role reaches all its members, so the user is left open and the whole project is
      // recomputed.
      RefreshProjectEffectiveUser(s, tx, project, std::nullopt);
    });
  }
  static void Join(Store& s, const std::string& team, const std::string& user) {
    Change(s, [&](Tx& tx) {
      CreateTeamUserEntity(s, &tx, {team, user, kTs, kTs});
      // Here the project is left open instead: joining a team can bring a role in every project
      // where that team has one.
      RefreshProjectEffectiveUser(s, tx, std::nullopt, user);
    });
  }
  // Reads the whole table, so comparing the result with an expected map also catches rows that
  // should not be there. The key joins both ids, as in "p/u1".
  static Roles Effective(Store& s) {
    Roles roles;
    s.Read(nullptr, [&](Tx& tx) {
      tx.Query("SELECT project_id, user_id, project_role FROM project_effective_user", {},
               [&](const Row& r) { roles[r.Text(0) + "/" + r.Text(1)] = r.Text(2); });
    });
    return roles;
  }
};

TEST_P(ProjectMemberStoreTest, EffectiveRoleIsTheStrongestOfDirectAndTeamRoles) {
  Store& s = Seed();
  // u1: direct VIEWER, team MANAGER. u2: direct MANAGER, team VIEWER. u3: two teams.
  SetUserRole(s, "p", "u1", "VIEWER");
  SetUserRole(s, "p", "u2", "MANAGER");
  Join(s, "t1", "u1");
  Join(s, "t2", "u2");
  Join(s, "t2", "u3");
  Join(s, "t3", "u3");
  // The joins above ran while no team had a role, so it is these project-wide refreshes that bring
  // the team roles in. For u3 the VIEWER of t2 arrives first, and the ADVANCED_EXECUTOR of t3 then
  // outranks it.
  SetTeamRole(s, "p", "t1", "MANAGER");
  SetTeamRole(s, "p", "t2", "VIEWER");
  SetTeamRole(s, "p", "t3", "ADVANCED_EXECUTOR");
  SetTeamRole(s, "q", "t2", "EXECUTOR");
  // u1 gains MANAGER from its team while u2 keeps its own MANAGER over the team's VIEWER, so
  // neither source simply overrides the other. u1 has no row in q, because only t2 has a role
  // there.
  EXPECT_EQ(Effective(s), (Roles{{"p/u1", "MANAGER"},
                                 {"p/u2", "MANAGER"},
                                 {"p/u3", "ADVANCED_EXECUTOR"},
                                 {"q/u2", "EXECUTOR"},
                                 {"q/u3", "EXECUTOR"}}));

  // Changing a team's role: the project's refresh.
  Change(s, [&](Tx& tx) {
    // u3 still has VIEWER through t2, so the strongest role left is EXECUTOR. The refresh must be
    // able to lower a role, not only raise it.
    UpdateProjectTeamEntity(s, &tx, {"p", "t3", model::ProjectRole::Executor, kTs, kTs + 1});
    RefreshProjectEffectiveUser(s, tx, "p", std::nullopt);
  });
  EXPECT_EQ(Effective(s)["p/u3"], "EXECUTOR");
  EXPECT_EQ(ReadProjectTeamEntity(s, nullptr, "p", "t3").UpdateTs, kTs + 1);

  // Removing u1's direct role leaves its team's role.
  Change(s, [&](Tx& tx) {
    // MANAGER was already u1's effective role through t1. The point is that dropping the direct
    // VIEWER row does not take the effective row with it.
    DeleteProjectUserEntity(s, &tx, "p", "u1");
    RefreshProjectEffectiveUser(s, tx, "p", "u1");
  });
  EXPECT_EQ(Effective(s)["p/u1"], "MANAGER");

  // u1 leaves its last team: the user's refresh removes every row of u1.
  Change(s, [&](Tx& tx) {
    DeleteTeamUserEntity(s, &tx, "t1", "u1");
    RefreshProjectEffectiveUser(s, tx, std::nullopt, "u1");
  });
  // count asks without inserting, where operator[] would answer a missing key with an empty
  // string.
  EXPECT_EQ(Effective(s).count("p/u1"), 0u);

  // A scoped refresh touches only its scope.
  Change(s, [&](Tx& tx) {
    // STALE marks rows that no refresh has recomputed. Both rows of q get it; the refresh for q
    // and u2 restores EXECUTOR from t2, and u3's row keeps the mark.
    tx.Exec("UPDATE project_effective_user SET project_role = 'STALE' WHERE project_id = 'q'");
    RefreshProjectEffectiveUser(s, tx, "p", std::nullopt);
    RefreshProjectEffectiveUser(s, tx, "q", "u2");
  });
  EXPECT_EQ(Effective(s)["q/u2"], "EXECUTOR");
  EXPECT_EQ(Effective(s)["q/u3"], "STALE");

  // Deleting a team, then the full rebuild: nothing rests on that team.
  Change(s, [&](Tx& tx) {
    DeleteTeamEntity(s, &tx, "t2");
    RefreshProjectEffectiveUser(s, tx, std::nullopt, std::nullopt);
  });
  // No row of q is left, since t2 was the only source of roles there. In p, u2 keeps its direct
  // MANAGER and u3 the EXECUTOR of t3.
  EXPECT_EQ(Effective(s), (Roles{{"p/u2", "MANAGER"}, {"p/u3", "EXECUTOR"}}));

  // With no direct and no team role left, the full rebuild empties the table.
  Change(s, [&](Tx& tx) {
    // u3 is still a member of t3, but a membership gives nothing once the team has no role in a
    // project.
    tx.Exec("DELETE FROM project_user");
    tx.Exec("DELETE FROM project_team");
    RefreshProjectEffectiveUser(s, tx, std::nullopt, std::nullopt);
  });
  EXPECT_TRUE(Effective(s).empty());
}

TEST_P(ProjectMemberStoreTest, RoleChecks) {
  Store& s = Seed();
  SetUserRole(s, "p", "u1", "EXECUTOR");
  SetUserRole(s, "p", "u2", "MANAGER");
  using CheckFn = void (*)(Store&, Tx*, const model::UserId&, const model::ProjectId&);
  // Each check stands beside the error its refusal must carry, so a check that refuses with a
  // neighbour's error fails the test too.
  const std::vector<std::pair<CheckFn, const Sentinel*>> checks = {
      {CheckAtLeastProjectViewer, &serviceerror::ErrProjectViewerRequired},
      {CheckAtLeastProjectExecutor, &serviceerror::ErrProjectExecutorRequired},
      {CheckAtLeastProjectAdvancedExecutor, &serviceerror::ErrProjectAdvancedExecutorRequired},
      {CheckAtLeastProjectManager, &serviceerror::ErrProjectManagerRequired},
  };
  // How many of the four checks (weakest first) each (user, project) passes.
  auto passed = [&](const std::string& user, const std::string& project, Tx* tx = nullptr) {
    int n = 0;
    // A refusal does not end the loop, so all four checks run each time. An EXECUTOR passes the
    // viewer and executor checks and is refused by the other two, which gives 2.
    for (const auto& [check, refused] : checks) {
      try {
        check(s, tx, user, project);
        ++n;
      } catch (const Error& e) {
        EXPECT_TRUE(Is(e, *refused)) << user << " " << project << ": " << e.Text();
      }
    }
    return n;
  };
  EXPECT_EQ(passed("u1", "p"), 2);  // EXECUTOR
  EXPECT_EQ(passed("u2", "p"), 4);  // MANAGER
  EXPECT_EQ(passed("u1", "q"), 0);
  EXPECT_EQ(passed("u3", "p"), 0);  // no role
  EXPECT_EQ(passed("u4", "p"), 4);  // administrator
  // An administrator passes even for a project that does not exist, so a passed check is no proof
  // that the project is there.
  EXPECT_EQ(passed("u4", "missing"), 4);
  EXPECT_EQ(passed("nobody", "p"), 0);  // the role error, not "not found"

  // A disabled user, or a user of a disabled provider, holds no role and no administrator power.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE \"user\" SET enabled_fg = false WHERE user_id IN ('u2', 'u4')"); });
  // No refresh was called after the users were disabled, so the checks themselves have to take the
  // enabled flag into account when they run.
  EXPECT_EQ(passed("u2", "p"), 0);
  EXPECT_EQ(passed("u4", "p"), 0);
  AddOidcProvider(s, "idp", "Idp");
  auto oidcAdmin = OidcUser("o1", "idp", "Oli");
  oidcAdmin.AdminFg = true;
  AddUser(s, oidcAdmin);
  // o1 passes all four checks while its provider is enabled, so the drop to 0 below is due to the
  // provider alone.
  EXPECT_EQ(passed("o1", "p"), 4);
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE auth_provider SET enabled_fg = false WHERE auth_provider_id = 'idp'"); });
  EXPECT_EQ(passed("o1", "p"), 0);

  // A check in the caller's transaction sees its uncommitted change.
  auto tx = s.BeginTxn();
  // u1 passed no check in q above. The new role exists only in this transaction, which the test
  // never commits, so the checks can find it only by reading through the tx handed to them.
  CreateProjectUserEntity(s, tx.get(), {"q", "u1", model::ProjectRole::Manager, kTs, kTs});
  RefreshProjectEffectiveUser(s, *tx, "q", "u1");
  EXPECT_EQ(passed("u1", "q", tx.get()), 4);
}

TEST_P(ProjectMemberStoreTest, MemberAndTeamListsAreScopedFilteredAndPaged) {
  Store& s = Seed();
  // Rows go in out of order, u2 before u1 and t2 before t1, so the sorted results below cannot
  // come from the order of insertion.
  SetUserRole(s, "p", "u2", "VIEWER");
  SetUserRole(s, "p", "u1", "MANAGER");
  SetUserRole(s, "q", "u3", "EXECUTOR");
  SetTeamRole(s, "p", "t2", "EXECUTOR");
  SetTeamRole(s, "p", "t1", "VIEWER");
  SetTeamRole(s, "q", "t3", "MANAGER");

  // The last argument is the scope: std::nullopt reads the rows of all projects, a user id only
  // those of the projects where that user has a role.
  const auto members = ReadProjectUserReportEntities(s, tool::Context::Background(), nullptr, {}, std::nullopt);
  ASSERT_EQ(members.size(), 3u);
  const model::ProjectUserReport first = members[0].Fill();
  EXPECT_EQ(first.projectName, "Project P");
  EXPECT_EQ(first.userFullName, "Ann");  // by project name, then full name
  EXPECT_EQ(first.projectRole, model::ProjectRole::Manager);
  EXPECT_EQ(first.userAuthProviderName, "Internal users");
  EXPECT_EQ(members[2].UserId, "u3");

  std::vector<ListCase<model::ProjectUserFilter>> memberCases(4);
  memberCases[0] = {"project", {}, {"u1", "u2"}};
  memberCases[0].filter.projectId = "p";
  memberCases[1] = {"user", {}, {"u3"}};
  memberCases[1].filter.userId = "u3";
  // Of u1, u2 and u3 the offset skips the first. It has to work with no limit set.
  memberCases[2] = {"offset without limit", {}, {"u2", "u3"}};
  memberCases[2].filter.offset = 1;
  memberCases[3] = {"limit", {}, {"u1"}};
  memberCases[3].filter.limit = 1;
  ExpectListCases(
      memberCases, 3, [&](const auto& f) { return ReadProjectUserReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt); },
      [&](const auto& f) { return ReadProjectUserReportEntityCount(s, tool::Context::Background(), nullptr, f, std::nullopt); },
      [](const entity::ProjectUserReportEntity& r) { return r.UserId; });

  std::vector<ListCase<model::ProjectTeamFilter>> teamCases(3);
  teamCases[0] = {"all", {}, {"t1", "t2", "t3"}};  // by project name, then team name
  teamCases[1] = {"team", {}, {"t3"}};
  teamCases[1].filter.teamId = "t3";
  // p has the teams Alpha (t1) and Beta (t2). The offset skips Alpha and leaves t2.
  teamCases[2] = {"project and page", {}, {"t2"}};
  teamCases[2].filter.projectId = "p";
  teamCases[2].filter.offset = 1;
  ExpectListCases(
      teamCases, 2, [&](const auto& f) { return ReadProjectTeamReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt); },
      [&](const auto& f) { return ReadProjectTeamReportEntityCount(s, tool::Context::Background(), nullptr, f, std::nullopt); },
      [](const entity::ProjectTeamReportEntity& r) { return r.TeamId; });
  const model::ProjectTeamReport team = ReadProjectTeamReportEntities(s, tool::Context::Background(), nullptr, {}, std::nullopt)[0].Fill();
  EXPECT_EQ(team.teamName, "Alpha");
  EXPECT_EQ(team.projectName, "Project P");

  // A scoped caller sees the rows of its projects only; without any role, nothing.
  EXPECT_EQ(ReadProjectUserReportEntities(s, tool::Context::Background(), nullptr, {}, "u3").size(), 1u);
  // u3 has a role only in q and is its one direct member, hence 1. The count must apply the same
  // scope as the list, or the pages would not match their total.
  EXPECT_EQ(ReadProjectUserReportEntityCount(s, tool::Context::Background(), nullptr, {}, "u3"), 1);
  EXPECT_EQ(ReadProjectTeamReportEntities(s, tool::Context::Background(), nullptr, {}, "u1").size(), 2u);
  EXPECT_EQ(ReadProjectTeamReportEntityCount(s, tool::Context::Background(), nullptr, {}, "u1"), 2);
  // u4 is an administrator but has no role in a project, so naming it as the scope yields nothing.
  // These reads do not look at the administrator flag; a caller who should see all rows has to
  // pass std::nullopt.
  EXPECT_TRUE(ReadProjectUserReportEntities(s, tool::Context::Background(), nullptr, {}, "u4").empty());
  EXPECT_EQ(ReadProjectUserReportEntityCount(s, tool::Context::Background(), nullptr, {}, "u4"), 0);
  EXPECT_TRUE(ReadProjectTeamReportEntities(s, tool::Context::Background(), nullptr, {}, "u4").empty());
  EXPECT_EQ(ReadProjectTeamReportEntityCount(s, tool::Context::Background(), nullptr, {}, "u4"), 0);
}

TEST_P(ProjectMemberStoreTest, SingleRowsAndWritesOnMissingRows) {
  Store& s = Seed();
  SetUserRole(s, "p", "u1", "VIEWER");
  SetTeamRole(s, "p", "t1", "VIEWER");
  const model::ProjectUser user = ReadProjectUserEntity(s, nullptr, "p", "u1").Fill();
  EXPECT_EQ(user.creationTs, kTs);
  EXPECT_EQ(user.projectRole, model::ProjectRole::Viewer);
  EXPECT_EQ(ReadProjectTeamEntity(s, nullptr, "p", "t1").Fill().teamId, "t1");
  // q, u1 and t1 all exist; it is the pair that has no row, and that alone must give
  // ErrItemNotFound.
  for (const auto& read : std::vector<std::function<void()>>{[&] { ReadProjectUserEntity(s, nullptr, "q", "u1"); },
                                                              [&] { ReadProjectTeamEntity(s, nullptr, "q", "t1"); }}) {
    try {
      read();
      ADD_FAILURE() << "a missing row was found";
    } catch (const Error& e) {
      EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
    }
  }
  // Taken to show that the four writes below change no row; an update must not insert the missing
  // pair either. Since these writes do not report a missing row, a caller who needs to know has to
  // read it first.
  const auto users = TableRows(s, "project_user");
  const auto teams = TableRows(s, "project_team");
  EXPECT_NO_THROW(UpdateProjectUserEntity(s, nullptr, {"q", "u1", model::ProjectRole::Manager, 1, 1}));
  EXPECT_NO_THROW(DeleteProjectUserEntity(s, nullptr, "q", "u1"));
  EXPECT_NO_THROW(UpdateProjectTeamEntity(s, nullptr, {"q", "t1", model::ProjectRole::Manager, 1, 1}));
  EXPECT_NO_THROW(DeleteProjectTeamEntity(s, nullptr, "q", "t1"));
  EXPECT_EQ(TableRows(s, "project_user"), users);
  EXPECT_EQ(TableRows(s, "project_team"), teams);
  // The project and the user together identify the row, so a second create is refused even with
  // another role. Only std::exception is expected here, not a particular service error.
  EXPECT_THROW(CreateProjectUserEntity(s, nullptr, {"p", "u1", model::ProjectRole::Manager, 1, 1}), std::exception);   // exists
  EXPECT_THROW(CreateProjectUserEntity(s, nullptr, {"p", "nobody", model::ProjectRole::Manager, 1, 1}), std::exception);
  EXPECT_THROW(CreateProjectTeamEntity(s, nullptr, {"missing", "t1", model::ProjectRole::Manager, 1, 1}), std::exception);

  // This writes the derived table directly, with no direct or team role behind the row.
  CreateProjectEffectiveUserEntity(s, nullptr, {"q", "u2", model::ProjectRole::Viewer});
  EXPECT_EQ(Effective(s)["q/u2"], "VIEWER");
}

QUARVEL_STORE_TEST_SUITE(ProjectMemberStoreTest);

TEST(ProjectMemberEntityTest, LoadNewAndLoadEdit) {
  entity::ProjectUserEntity user;
  model::ProjectUserNew newUser;
  newUser.projectId = "p";
  newUser.userId = "u";
  newUser.projectRole = model::ProjectRole::Viewer;
  user.LoadNew(&newUser);
  EXPECT_EQ(user.ProjectId, "p");
  EXPECT_EQ(user.UserId, "u");
  EXPECT_EQ(user.ProjectRole, model::ProjectRole::Viewer);
  // An edit carries the role alone; the project and user ids stay as LoadNew set them.
  const model::ProjectUserEdit edit{model::ProjectRole::Manager};
  user.LoadEdit(&edit);
  // Null input must leave the entity unchanged, so the MANAGER of the edit and the project id have
  // to survive both calls.
  user.LoadNew(nullptr);
  user.LoadEdit(nullptr);
  EXPECT_EQ(user.ProjectRole, model::ProjectRole::Manager);
  EXPECT_EQ(user.ProjectId, "p");

  entity::ProjectTeamEntity team;
  model::ProjectTeamNew newTeam;
  newTeam.projectId = "p";
  newTeam.teamId = "t";
  newTeam.projectRole = model::ProjectRole::Executor;
  team.LoadNew(&newTeam);
  EXPECT_EQ(team.Fill().teamId, "t");
  EXPECT_EQ(team.Fill().projectRole, model::ProjectRole::Executor);
}

}  // namespace
}  // namespace quarvel::store
