/*
 * Checks the team and membership functions against a seeded store, then the entity conversions
 * without one. Each store test calls Seed, which inserts providers, users, teams, memberships and
 * one project link in that order, and compares what the read functions return with that fixed set
 * of rows. Many expectations are exact ids, positions or counts, so a row added to the seed
 * changes their numbers too. The conversion test at the end only moves values between entity and
 * model objects.
 */
#include "internal/store/team.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

using namespace testrows;

// Keeps the order of the rows, so a comparison of ids checks the sorting as well as the selection.
std::vector<std::string> Ids(const std::vector<entity::TeamReportEntity>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.TeamId);
  return ids;
}

class TeamStoreTest : public StoreTest {
 protected:
  // Two providers, four teams and three users:
  //   internal: "Ops" {u1, u2}, "Dev" {u1}, "Empty" {}; scim idp "Ops" {o1}.
  Store& Seed() {
    Store& s = OpenStore();
    AddOidcProvider(s, "idp", "Idp");
    // The provider has to be flagged for SCIM so that t4 and its membership are expected to report
    // Scim rather than Internal.
    s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE auth_provider SET scim_enabled_fg = true WHERE auth_provider_id = 'idp'"); });
    AddInternalUser(s, "u1", "Ann");
    AddInternalUser(s, "u2", "Bob");
    AddUser(s, OidcUser("o1", "idp", "Oli"));
    AddTeam(s, "t1", "Ops");
    AddTeam(s, "t2", "Dev");
    AddTeam(s, "t3", "Empty");
    AddTeam(s, "t4", "Ops", "idp");
    AddTeamUser(s, "t1", "u1");
    AddTeamUser(s, "t1", "u2");
    AddTeamUser(s, "t2", "u1");
    AddTeamUser(s, "t4", "o1");
    // Project p is linked to t2 alone. Excluding p must therefore remove exactly "Dev" from the
    // list, and deleting t2 must leave project_team empty.
    s.Write(nullptr, [](Tx& tx) {
      tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description) VALUES ('p', 1, 1, 'P', '')");
      tx.Exec("INSERT INTO project_team (project_id, team_id, project_role, creation_ts, update_ts) "
              "VALUES ('p', 't2', 'VIEWER', 1, 1)");
    });
    return s;
  }
};

TEST_P(TeamStoreTest, TeamListFiltersCountsAndPages) {
  Store& s = Seed();
  const auto all = ReadTeamReportEntities(s, tool::Context::Background(), nullptr, {});
  // Sorted by name: Dev, Empty, Ops, Ops, with t1 before t4 where the names are equal. The indexes
  // below rely on this order: all[2] is t1 and all[3] is t4.
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"t2", "t3", "t1", "t4"}));
  EXPECT_EQ(all[0].UserCount, 1);
  EXPECT_EQ(all[1].UserCount, 0);
  EXPECT_EQ(all[2].UserCount, 2);
  EXPECT_EQ(all[2].CreationTs, kTs + 300);
  EXPECT_EQ(all[2].ManagedBy, model::ManagedBy::Internal);
  EXPECT_EQ(all[2].AuthProviderName, "Internal users");
  EXPECT_EQ(all[3].ManagedBy, model::ManagedBy::Scim);
  EXPECT_EQ(all[3].AuthProviderType, model::AuthProviderType::Oidc);

  // Each case holds a label, a filter that starts empty and is set on the next lines, and the ids
  // expected in list order.
  std::vector<ListCase<model::TeamFilter>> cases(8);
  cases[0] = {"id", {}, {"t3"}};
  cases[0].filter.teamId = "t3";
  cases[1] = {"exact name, both providers", {}, {"t1", "t4"}};
  cases[1].filter.name = "Ops";
  cases[2] = {"exact name is case-sensitive", {}, {}};
  cases[2].filter.name = "ops";
  cases[3] = {"name and provider", {}, {"t1"}};
  cases[3].filter.name = "Ops";
  cases[3].filter.authProviderId = "internal";
  // The search ignores case, so "oP" finds both "Ops" teams, while the exact name filter above
  // finds nothing for "ops".
  cases[4] = {"search", {}, {"t1", "t4"}};
  cases[4].filter.nameSearch = "oP";
  // u1 is a member of t1 and t2, which leaves t3 and t4. A team without members has to survive the
  // exclusion.
  cases[5] = {"excluded user", {}, {"t3", "t4"}};
  cases[5].filter.excludedUserId = "u1";
  cases[6] = {"excluded project", {}, {"t3", "t1", "t4"}};
  cases[6].filter.excludedProjectId = "p";
  // Skips t2 and takes the next two of t2, t3, t1, t4.
  cases[7] = {"page", {}, {"t3", "t1"}};
  cases[7].filter.limit = 2;
  cases[7].filter.offset = 1;
  // The same filters go through the list and the count, so the two functions cannot drift apart in
  // the conditions they apply.
  ExpectListCases(
      cases, all.size(),
      [&](const model::TeamFilter& f) { return ReadTeamReportEntities(s, tool::Context::Background(), nullptr, f); },
      [&](const model::TeamFilter& f) { return ReadTeamReportEntityCount(s, tool::Context::Background(), nullptr, f); },
      [](const entity::TeamReportEntity& r) { return r.TeamId; });
}

TEST_P(TeamStoreTest, NamesAreUniquePerProviderAndCaseSensitive) {
  Store& s = Seed();
  // AddTeam without a provider puts the team under "internal", where t1 already is "Ops". "OPS"
  // differs by case, and "Dev" exists only under the other provider, so both of those are
  // accepted.
  EXPECT_THROW(AddTeam(s, "t5", "Ops"), std::exception);
  EXPECT_NO_THROW(AddTeam(s, "t6", "OPS"));
  EXPECT_NO_THROW(AddTeam(s, "t7", "Dev", "idp"));
}

TEST_P(TeamStoreTest, UpdateKeepsProviderAndCreation) {
  Store& s = Seed();
  auto t = ReadTeamEntity(s, tool::Context::Background(), nullptr, "t4");
  // The provider and creation time are changed in the entity on purpose: the update has to ignore
  // them while it writes the other fields.
  t.AuthProviderId = "internal";
  t.CreationTs = 1;
  t.UpdateTs = kTs + 999;
  t.Name = "Operations";
  t.Description = "on call";
  t.ExternalTeamId = "ext-4";
  UpdateTeamEntity(s, nullptr, t);
  const auto read = ReadTeamEntity(s, tool::Context::Background(), nullptr, "t4");
  EXPECT_EQ(read.AuthProviderId, "idp");
  EXPECT_EQ(read.CreationTs, kTs + 300);
  EXPECT_EQ(read.UpdateTs, kTs + 999);
  EXPECT_EQ(read.Name, "Operations");
  EXPECT_EQ(read.Description, "on call");
  EXPECT_EQ(read.ExternalTeamId, "ext-4");
  EXPECT_TRUE(read.ExternallyManaged());
  EXPECT_FALSE(ReadTeamEntity(s, tool::Context::Background(), nullptr, "t1").ExternallyManaged());

  const auto before = TableRows(s, "team");
  // Updating an unknown id is silently without effect: it neither throws nor inserts a row.
  EXPECT_NO_THROW(UpdateTeamEntity(s, nullptr, entity::TeamEntity{"missing", 1, 1, "x", "", std::nullopt, "internal"}));
  EXPECT_EQ(TableRows(s, "team"), before);
  // Reading is stricter than updating: an unknown id throws, and the error must be recognisable as
  // ErrItemNotFound.
  try {
    ReadTeamEntity(s, tool::Context::Background(), nullptr, "missing");
    FAIL() << "a missing team was found";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
  }
}

TEST_P(TeamStoreTest, MembershipsListCountAndGoWithTheirTeam) {
  Store& s = Seed();
  model::TeamUserFilter ops;
  ops.teamId = "t1";
  const auto members = ReadTeamUserReportEntities(s, tool::Context::Background(), nullptr, ops);
  // ASSERT stops the test here on a wrong size, before the indexed accesses below could run past
  // the end.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].UserFullName, "Ann");
  EXPECT_EQ(members[1].UserFullName, "Bob");
  EXPECT_EQ(members[0].TeamName, "Ops");
  EXPECT_EQ(members[0].UserAuthProviderName, "Internal users");
  EXPECT_EQ(ReadTeamUserReportEntityCount(s, tool::Context::Background(), nullptr, ops), 2);

  model::TeamUserFilter ofUser;
  ofUser.userId = "u1";
  const auto teams = ReadTeamUserReportEntities(s, tool::Context::Background(), nullptr, ofUser);
  ASSERT_EQ(teams.size(), 2u);
  EXPECT_EQ(teams[0].TeamName, "Dev");  // by team name
  EXPECT_EQ(ReadTeamUserReportEntityCount(s, tool::Context::Background(), nullptr, ofUser), 2);
  model::TeamUserFilter scim;
  scim.teamId = "t4";
  const auto provisioned = ReadTeamUserReportEntities(s, tool::Context::Background(), nullptr, scim);
  ASSERT_EQ(provisioned.size(), 1u);
  EXPECT_EQ(provisioned[0].TeamManagedBy, model::ManagedBy::Scim);
  EXPECT_EQ(provisioned[0].UserAuthProviderName, "Idp");
  model::TeamUserFilter page;
  // With no team or user named, the filter covers all four seeded memberships. Offset 3 leaves one
  // row on the page, but the count ignores paging and stays 4.
  page.limit = 1;
  page.offset = 3;
  EXPECT_EQ(ReadTeamUserReportEntities(s, tool::Context::Background(), nullptr, page).size(), 1u);
  EXPECT_EQ(ReadTeamUserReportEntityCount(s, tool::Context::Background(), nullptr, page), 4);

  EXPECT_EQ(ReadTeamUserEntity(s, nullptr, "t1", "u2").CreationTs, kTs + 400);
  EXPECT_THROW(AddTeamUser(s, "t1", "u2"), std::exception);       // already a member
  EXPECT_THROW(AddTeamUser(s, "t1", "nobody"), std::exception);   // no such user
  DeleteTeamUserEntity(s, nullptr, "t1", "u2");
  // The repeated delete shows that removing an absent membership is no error. The count then falls
  // from 2 to 1, not further.
  DeleteTeamUserEntity(s, nullptr, "t1", "u2");
  EXPECT_EQ(ReadTeamUserReportEntityCount(s, tool::Context::Background(), nullptr, ops), 1);

  // Deleting the team alone must also remove its memberships and project links: u1 keeps only t1,
  // and the one project_team row disappears.
  DeleteTeamEntity(s, nullptr, "t2");
  EXPECT_EQ(ReadTeamUserReportEntityCount(s, tool::Context::Background(), nullptr, ofUser), 1);
  s.Read(nullptr, [](Tx& tx) { EXPECT_EQ(NamedCount(tx, "SELECT count(*) FROM project_team", {}, "count"), 0); });
}

QUARVEL_STORE_TEST_SUITE(TeamStoreTest);

TEST(TeamEntityTest, Mapping) {
  entity::TeamEntity t{"t", 1, 2, "Ops", "desc", std::nullopt, "idp"};
  // An absent external id becomes an empty string in the SCIM model.
  EXPECT_EQ(t.FillScimTeam().externalTeamId, "");
  t.ExternalTeamId = "ext";
  const model::ScimTeam scim = t.FillScimTeam();
  EXPECT_EQ(scim.externalTeamId, "ext");
  EXPECT_EQ(scim.authProviderId, "idp");
  model::TeamEdit edit{"Dev", "new"};
  t.LoadEdit(&edit);
  EXPECT_EQ(t.Name, "Dev");
  EXPECT_EQ(t.Description, "new");
  // A null edit leaves the entity as the previous edit made it.
  t.LoadEdit(nullptr);
  EXPECT_EQ(t.Name, "Dev");

  entity::TeamUserEntity member;
  model::TeamUserNew record{"t", "u"};
  member.LoadNew(&record);
  EXPECT_EQ(member.Fill().userId, "u");
  EXPECT_EQ(member.Fill().teamId, "t");
}

}  // namespace
}  // namespace quarvel::store
