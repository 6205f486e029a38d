/*
 * Exercises the team service against a real store, from the rules on names and ownership to the
 * effect of memberships on project roles. Local teams are made through the service, while
 * providers, users, projects and provisioned teams are put straight into the store, since
 * CreateTeam makes only local ones. Refusals are checked by their error sentinel, and follow-up
 * reads check that a refused call left no trace. The last test runs requests in parallel to check
 * what userWriteLock protects.
 */
#include "internal/service/team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/service/project_member.h"
#include "internal/service/role_test_util.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

model::TeamEdit Edit(const std::string& name, const std::string& description = "") { return {name, description}; }

// Opens a service for each test and offers short forms for making a local team and for asking
// about a project role.
class TeamServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip raised in the base SetUp only returns from that function, so this one must stop by
    // itself; s_ then stays null.
    if (IsSkipped()) return;
    s_ = &OpenService();
  }
  model::Team Create(const std::string& name) {
    // CreateTeam writes the trimmed name back through a non-const reference, so the edit needs a
    // variable of its own.
    model::TeamEdit e = Edit(name);
    return CreateTeam(*s_, e);
  }
  bool IsManager(const std::string& userId, const std::string& projectId) {
    // Looks at the effective role, so it is true for a direct grant as well as for one received
    // through a team.
    return roletest::Role(*store_, userId, projectId) == "MANAGER";
  }

  Service* s_ = nullptr;
};

TEST_P(TeamServiceTest, NamesAreTrimmedAndUniquePerProviderComparedExactly) {
  // Blanks surround both texts, to show that only the name is trimmed.
  model::TeamEdit e = Edit("  Ops \t", " keeps its blanks ");
  const model::Team ops = CreateTeam(*s_, e);
  EXPECT_EQ(e.name, "Ops");  // trimmed in place
  EXPECT_EQ(ops.name, "Ops");
  EXPECT_EQ(ops.description, " keeps its blanks ");
  EXPECT_EQ(ops.authProviderId, "internal");
  EXPECT_EQ(ops.creationTs, ops.updateTs);
  // A ULID is written as 26 characters.
  EXPECT_EQ(ops.teamId.size(), 26u);

  // The second case shows that trimming comes before the uniqueness check.
  ExpectSentinel(ErrTeamNameAlreadyExists, {[&] { Create("Ops"); }, [&] { Create(" Ops "); }});
  const model::Team lowerOps = Create("ops");  // another letter case is another name
  // A provisioned team may share a local team's name.
  store::testrows::AddOidcProvider(*store_, "idp", "Idp");
  // Stored directly, as the service itself creates teams for "internal" only.
  store::testrows::AddTeam(*store_, "01IDPTEAM0000000000000000", "Dev", "idp");
  const model::Team dev = Create("Dev");

  ExpectSentinel(ErrTeamNameEmpty, {[&] { Create(""); }, [&] { Create(" \t\n"); },
                                    // before any read: no team of that id exists
                                    [&] { UpdateTeam(*s_, "01NOSUCHTEAM000000000000", Edit("  ")); }});
  // The first rename hits the local "Ops"; the second hits the local "Dev" once its leading blank
  // is trimmed.
  ExpectSentinel(ErrTeamNameAlreadyExists, {[&] { UpdateTeam(*s_, lowerOps.teamId, Edit("Ops")); },
                                            [&] { UpdateTeam(*s_, lowerOps.teamId, Edit(" Dev")); }});
  // "X" is a valid name, so the update gets past the name check and fails on the missing team.
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateTeam(*s_, "01NOSUCHTEAM000000000000", Edit("X")); },
                                   [&] { ReadTeam(*s_, tool::Context::Background(), "01NOSUCHTEAM000000000000"); },
                                   [&] { ReadTeamReport(*s_, tool::Context::Background(), "01NOSUCHTEAM000000000000"); },
                                   [&] { DeleteTeam(*s_, "01NOSUCHTEAM000000000000"); }});

  // Its own name with a new description: no conflict with itself.
  const model::Team updated = UpdateTeam(*s_, ops.teamId, Edit(" Ops ", "new"));
  EXPECT_EQ(updated.name, "Ops");
  EXPECT_EQ(updated.description, "new");
  EXPECT_EQ(updated.creationTs, ops.creationTs);
  // Not strictly greater: two clock readings in quick succession may be equal.
  EXPECT_GE(updated.updateTs, ops.updateTs);
  EXPECT_EQ(ReadTeam(*s_, tool::Context::Background(), ops.teamId).description, "new");
  EXPECT_EQ(UpdateTeam(*s_, lowerOps.teamId, Edit("Platform")).name, "Platform");

  const auto bundle = ReadTeamReportBundle(*s_, tool::Context::Background(), {});
  std::vector<std::string> names;
  for (const auto& t : bundle.items) names.push_back(t.name + "/" + t.authProviderId);
  // Four teams remain: "ops" has become "Platform", and the two teams named "Dev" come in the
  // order of their provider ids.
  EXPECT_EQ(names, (std::vector<std::string>{"Dev/idp", "Dev/internal", "Ops/internal", "Platform/internal"}));
  EXPECT_EQ(bundle.totalCount, 4);
  model::TeamFilter paged;
  // Skipping one row passes over "Dev/idp", so the single row of this page is the local "Dev". The
  // total still counts all 4 teams, not the page.
  paged.limit = 1;
  paged.offset = 1;
  const auto page = ReadTeamReportBundle(*s_, tool::Context::Background(), paged);
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_EQ(page.items[0].teamId, dev.teamId);
  EXPECT_EQ(page.offset, 1);
  EXPECT_EQ(page.totalCount, 4);
}

TEST_P(TeamServiceTest, ProvisionedTeamsChangeOnlyThroughTheirProvider) {
  auto idp = store::testrows::OidcProvider("idp", "Idp");
  // The row is built by hand so that SCIM can be switched on before it is stored.
  idp.ScimEnabledFg = true;
  store::CreateAuthProviderEntity(*store_, nullptr, idp);
  store::testrows::AddOidcProvider(*store_, "other", "Other");
  const auto team = store::testrows::AddTeam(*store_, "01IDPTEAM0000000000000000", "Provisioned", "idp");
  const auto idpUser = store::testrows::AddUser(*store_, store::testrows::OidcUser("01IDPUSER0000000000000000", "idp", "Ida"));
  const auto otherUser =
      store::testrows::AddUser(*store_, store::testrows::OidcUser("01OTHERUSER00000000000000", "other", "Otto"));
  const auto local = store::testrows::AddInternalUser(*store_, "01LOCALUSER00000000000000", "Lou");
  const model::TeamUserNew idpMember{team.TeamId, idpUser.UserId};

  // The user is not a member yet, but the last case still gives ErrTeamManagedByScim: the owner
  // check comes before the membership is read.
  ExpectSentinel(ErrTeamManagedByScim, {[&] { UpdateTeam(*s_, team.TeamId, Edit("Renamed")); },
                                        [&] { DeleteTeam(*s_, team.TeamId); },
                                        [&] { CreateTeamUser(*s_, idpMember); },
                                        [&] { DeleteTeamUser(*s_, team.TeamId, idpUser.UserId); }});
  // To a provider that does not own it, the team looks missing in all three calls.
  ExpectSentinel(ErrItemNotFound, {[&] { deleteTeam(*s_, team.TeamId, "other"); },
                                   [&] { createTeamUser(*s_, idpMember, "other"); },
                                   [&] { deleteTeamUser(*s_, team.TeamId, idpUser.UserId, "other"); }});
  // The provider id is right this time, but the users belong to "other" and to "internal".
  ExpectSentinel(ErrTeamAcceptsOnlyProviderUsers, {[&] { createTeamUser(*s_, {team.TeamId, otherUser.UserId}, "idp"); },
                                                   [&] { createTeamUser(*s_, {team.TeamId, local.UserId}, "idp"); }});

  const model::TeamUser added = createTeamUser(*s_, idpMember, "idp");
  EXPECT_EQ(added.teamId, team.TeamId);
  EXPECT_EQ(added.userId, idpUser.UserId);
  const model::TeamReport report = ReadTeamReport(*s_, tool::Context::Background(), team.TeamId);
  // Exactly one member: none of the refused calls above added anyone.
  EXPECT_EQ(report.userCount, 1);
  EXPECT_EQ(report.managedBy, model::ManagedBy::Scim);
  EXPECT_EQ(report.authProviderName, "Idp");
  const auto members = ReadTeamUserReportBundle(*s_, tool::Context::Background(), {});
  ASSERT_EQ(members.items.size(), 1u);
  EXPECT_EQ(members.items[0].teamManagedBy, model::ManagedBy::Scim);
  EXPECT_EQ(members.items[0].userAuthProviderName, "Idp");

  // Deletions return the row as read before its removal, so the creation time is that of the
  // membership added above.
  EXPECT_EQ(deleteTeamUser(*s_, team.TeamId, idpUser.UserId, "idp").creationTs, added.creationTs);
  EXPECT_EQ(deleteTeam(*s_, team.TeamId, "idp").name, "Provisioned");
  ExpectSentinel(ErrItemNotFound, {[&] { ReadTeam(*s_, tool::Context::Background(), team.TeamId); }});

  // A local team takes users of every provider.
  const model::Team ops = Create("Ops");
  CreateTeamUser(*s_, {ops.teamId, otherUser.UserId});
  CreateTeamUser(*s_, {ops.teamId, local.UserId});
  EXPECT_EQ(ReadTeamReport(*s_, tool::Context::Background(), ops.teamId).userCount, 2);
  EXPECT_EQ(ReadTeamReport(*s_, tool::Context::Background(), ops.teamId).managedBy, model::ManagedBy::Internal);
}

TEST_P(TeamServiceTest, MembershipErrorsChangeNothing) {
  const model::Team ops = Create("Ops");
  const auto lou = store::testrows::AddInternalUser(*store_, "01LOCALUSER00000000000000", "Lou");
  store::testrows::AddProject(*store_, "web", "Web");
  // The team gets its grant before it has members, so from here on Lou's role depends on the
  // membership alone.
  CreateProjectTeam(*s_, {{model::ProjectRole::Manager}, "web", ops.teamId});

  // Ids that come inside a new record have their own errors, distinct from the ErrItemNotFound of
  // the deletions below.
  ExpectSentinel(ErrUnknownTeamId, {[&] { CreateTeamUser(*s_, {"01NOSUCHTEAM000000000000", lou.UserId}); }});
  ExpectSentinel(ErrUnknownUserId, {[&] { CreateTeamUser(*s_, {ops.teamId, "01NOSUCHUSER000000000000"}); },
                                    [&] { CreateTeamUser(*s_, {ops.teamId, ""}); }});  // the scheduler account
  // The first team does not exist; the second does, but Lou is not a member of it.
  ExpectSentinel(ErrItemNotFound, {[&] { DeleteTeamUser(*s_, "01NOSUCHTEAM000000000000", lou.UserId); },
                                   [&] { DeleteTeamUser(*s_, ops.teamId, lou.UserId); }});
  EXPECT_FALSE(IsManager(lou.UserId, "web"));

  CreateTeamUser(*s_, {ops.teamId, lou.UserId});
  // Joining is enough to receive the team's role: CreateTeamUser rebuilds the effective roles
  // before it commits.
  EXPECT_TRUE(IsManager(lou.UserId, "web"));
  // A second membership fails on the store's uniqueness, unchanged, and leaves the first.
  roletest::ExpectStoreRefusal([&] { CreateTeamUser(*s_, {ops.teamId, lou.UserId}); });
  // The refused duplicate neither added a row nor took away the role that the first membership
  // gives.
  EXPECT_EQ(ReadTeamReport(*s_, tool::Context::Background(), ops.teamId).userCount, 1);
  EXPECT_TRUE(IsManager(lou.UserId, "web"));

  DeleteTeamUser(*s_, ops.teamId, lou.UserId);
  EXPECT_FALSE(IsManager(lou.UserId, "web"));
}

TEST_P(TeamServiceTest, DeletingATeamWithdrawsItsRolesAndKeepsDirectOnes) {
  const model::Team ops = Create("Ops");
  const auto lou = store::testrows::AddInternalUser(*store_, "01LOCALUSER00000000000000", "Lou");
  const auto max = store::testrows::AddInternalUser(*store_, "01MAXUSER0000000000000000", "Max");
  store::testrows::AddProject(*store_, "web", "Web");
  CreateProjectTeam(*s_, {{model::ProjectRole::Manager}, "web", ops.teamId});
  // Max holds the role twice, directly and through the team, while Lou has it only through the
  // team.
  CreateProjectUser(*s_, {{model::ProjectRole::Manager}, "web", max.UserId});
  CreateTeamUser(*s_, {ops.teamId, lou.UserId});
  CreateTeamUser(*s_, {ops.teamId, max.UserId});

  const model::Team deleted = DeleteTeam(*s_, ops.teamId);
  EXPECT_EQ(deleted.teamId, ops.teamId);
  // Lou loses the role with the team; Max keeps it through the direct grant.
  EXPECT_FALSE(IsManager(lou.UserId, "web"));
  EXPECT_TRUE(IsManager(max.UserId, "web"));
  // The team's memberships and its project grant are gone as well, not just the team row.
  EXPECT_EQ(ReadTeamUserReportBundle(*s_, tool::Context::Background(), {}).totalCount, 0);
  EXPECT_EQ(ReadProjectTeamReportBundle(*s_, tool::Context::Background(), {}, std::nullopt).totalCount, 0);
}

// Many requests at once: one team per name, and effective roles that match the memberships and
// grants once every request is done, whatever their interleaving.
TEST_P(TeamServiceTest, ConcurrentRequestsKeepNamesUniqueAndRolesConsistent) {
  constexpr int kThreads = 8;
  // Atomic because all the threads count into the same two variables.
  std::atomic<int> created = 0;
  std::atomic<int> refused = 0;
  {
    // A jthread joins when destroyed, so the end of this block waits for every request before the
    // counts are compared.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&] {
        // An exception that leaves a thread function ends the whole process, so the expected
        // refusal is caught and counted here.
        try {
          Create("Same");
          ++created;
        } catch (const Error& e) {
          // Only the duplicate-name error counts as a refusal; anything else fails the test with
          // its text.
          if (e.GetSentinel() == &ErrTeamNameAlreadyExists) ++refused;
          else ADD_FAILURE() << e.Text();
        }
      });
  }
  EXPECT_EQ(created, 1);
  // With 8 threads, one creates the team and the other 7 must be refused.
  EXPECT_EQ(refused, kThreads - 1);

  const model::Team ops = Create("Ops");
  store::testrows::AddProject(*store_, "web", "Web");
  std::vector<std::string> users;
  // The id is 6 characters, one digit and 19 zeros, 26 in all; that length holds only while
  // kThreads is at most 10.
  for (int i = 0; i < kThreads; ++i)
    users.push_back(store::testrows::AddInternalUser(*store_, "01USER" + std::to_string(i) + std::string(19, '0'), "U").UserId);
  {
    std::vector<std::jthread> threads;
    // The 8 joins race with the one grant below. Whichever of a join and the grant commits later
    // must see the other's row when it rebuilds the roles, or that user would end up without the
    // role.
    for (const auto& id : users) threads.emplace_back([&, id] { CreateTeamUser(*s_, {ops.teamId, id}); });
    threads.emplace_back([&] { CreateProjectTeam(*s_, {{model::ProjectRole::Manager}, "web", ops.teamId}); });
  }
  for (const auto& id : users) EXPECT_TRUE(IsManager(id, "web")) << id;
}

QUARVEL_STORE_TEST_SUITE(TeamServiceTest);

}  // namespace
}  // namespace quarvel::service
