/*
 * Checks that SCIM reads see only the users and teams of the provider they are given. Seed builds
 * two providers with overlapping user names and one shared external id, so a read that ignored the
 * provider would return extra rows. The list cases run the list and the count over the same
 * filters, and the single reads are then checked for order, offset and the not-found error. Teams
 * get the same treatment, with one name used under three providers.
 */
#include "internal/store/scim.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

using namespace testrows;

// Passes only if f throws ErrItemNotFound. Returning normally is recorded as a failure, and an
// exception of another type than Error is not caught here.
template <class F>
void ExpectNotFound(F&& f) {
  try {
    f();
    ADD_FAILURE() << "found";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound)) << e.Text();
  }
}

class ScimStoreTest : public StoreTest {
 protected:
  // Provider a: users a1..a8, a1..a3 share the userName "Jo" in three cases, a8 has none;
  // provider b: user b1 with userName "jo" and a1's external id.
  Store& Seed() {
    Store& s = OpenStore();
    AddOidcProvider(s, "a", "Provider A");
    // Provider b is disabled, which the test of AuthProviderEnabledFg below relies on.
    AddOidcProvider(s, "b", "Provider B", false);
    const std::vector<std::string> names = {"Jo", "JO", "jo", "kim", "lee", "max", "ned", ""};
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Ids count from 1: index 0 becomes a1 with "Jo", and index 7 becomes a8.
      auto u = OidcUser("a" + std::to_string(i + 1), "a", "User " + std::to_string(i + 1));
      // For a8 the field stays unset instead of holding an empty string.
      if (!names[i].empty()) u.ScimUserName = names[i];
      AddUser(s, u);
    }
    auto b = OidcUser("b1", "b", "Other");
    b.ScimUserName = "jo";
    b.OidcUserExternalUserId = "ext-a1";
    AddUser(s, b);
    return s;
  }
  static std::vector<std::string> UserIds(Store& s, const std::string& provider, const model::ScimUserFilter& f) {
    std::vector<std::string> ids;
    for (const auto& u : ReadScimUserEntities(s, tool::Context::Background(), nullptr, provider, f)) ids.push_back(u.UserId);
    return ids;
  }
};

TEST_P(ScimStoreTest, UserQueriesStayWithinTheirProvider) {
  Store& s = Seed();
  // Each case is a label, a filter and the expected ids in order. The filter starts empty and gets
  // its one field on the line after.
  std::vector<ListCase<model::ScimUserFilter>> cases(6);
  cases[0] = {"all", {}, {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}};
  cases[1] = {"user name ignoring case", {}, {"a1", "a2", "a3"}};
  cases[1].filter.userName = "jO";
  cases[2] = {"external id exactly", {}, {"a2"}};
  cases[2].filter.externalUserId = "ext-a2";
  // Only the user name ignores case, so this spelling of a2's external id finds nobody.
  cases[3] = {"external id in another case", {}, {}};
  cases[3].filter.externalUserId = "EXT-A2";
  cases[4] = {"another provider's user id", {}, {}};
  cases[4].filter.userId = "b1";
  // Skips a1 to a5 and leaves three. SQLite takes OFFSET only after a LIMIT, so an offset on its
  // own is a case worth keeping.
  cases[5] = {"offset without limit", {}, {"a6", "a7", "a8"}};
  cases[5].filter.offset = 5;
  ExpectListCases(
      cases, 8, [&](const model::ScimUserFilter& f) { return ReadScimUserEntities(s, tool::Context::Background(), nullptr, "a", f); },
      [&](const model::ScimUserFilter& f) { return ReadScimUserEntityCount(s, tool::Context::Background(), nullptr, "a", f); },
      [](const entity::ScimUserEntity& u) { return u.UserId; });

  model::ScimUserFilter byName;
  // The same filter matches a1, a2 and a3 under provider a, but b1 alone under provider b.
  byName.userName = "jo";
  EXPECT_EQ(UserIds(s, "b", byName), std::vector<std::string>{"b1"});
  EXPECT_EQ(ReadScimUserEntity(s, tool::Context::Background(), nullptr, "a", byName).UserId, "a1");  // the lowest id
  byName.offset = 1;
  EXPECT_EQ(ReadScimUserEntity(s, tool::Context::Background(), nullptr, "a", byName).UserId, "a2");
  EXPECT_FALSE(byName.limit);  // the caller's filter is unchanged

  model::ScimUserFilter byId;
  byId.userId = "a1";
  const auto a1 = ReadScimUserEntity(s, tool::Context::Background(), nullptr, "a", byId);
  EXPECT_EQ(a1.AuthProviderType, model::AuthProviderType::Oidc);
  EXPECT_TRUE(a1.AuthProviderEnabledFg);
  EXPECT_EQ(a1.CreationTs, kTs + 200);
  EXPECT_EQ(a1.FillScimUser().userName, "Jo");
  // User a1 exists, but under provider a, so asking through b must look the same as an unknown id.
  ExpectNotFound([&] { ReadScimUserEntity(s, tool::Context::Background(), nullptr, "b", byId); });
  byId.userId = "b1";
  // A disabled provider does not hide its users: the flag is reported and not filtered on.
  EXPECT_FALSE(ReadScimUserEntity(s, tool::Context::Background(), nullptr, "b", byId).AuthProviderEnabledFg);
  // The built-in scheduler account belongs to "internal" and is never a SCIM user.
  byId.userId = "";
  ExpectNotFound([&] { ReadScimUserEntity(s, tool::Context::Background(), nullptr, "internal", byId); });
  // Without a userId filter the account is still left out, so the exclusion does not depend on
  // what the caller asks for.
  EXPECT_EQ(ReadScimUserEntityCount(s, tool::Context::Background(), nullptr, "internal", {}), 0);
}

TEST_P(ScimStoreTest, GroupQueriesStayWithinTheirProvider) {
  Store& s = Seed();
  auto ops = AddTeam(s, "g1", "Ops", "a");
  // The external id is set on the returned entity and then stored with an update; the other teams
  // get none.
  ops.ExternalTeamId = "ext-ops";
  UpdateTeamEntity(s, nullptr, ops);
  AddTeam(s, "g2", "Dev", "a");
  AddTeam(s, "g3", "Ops", "b");
  // The third "Ops", after those of a and b. Looking up "oPS" under a must still give g1 alone.
  AddTeam(s, "g4", "Ops", "internal");

  std::vector<ListCase<model::ScimTeamFilter>> cases(5);
  cases[0] = {"all", {}, {"g1", "g2"}};
  cases[1] = {"name ignoring case", {}, {"g1"}};
  cases[1].filter.name = "oPS";
  cases[2] = {"external id", {}, {"g1"}};
  cases[2].filter.externalTeamId = "ext-ops";
  cases[3] = {"another provider's team", {}, {}};
  cases[3].filter.teamId = "g3";
  // Of g1 and g2 in id order, offset 1 skips g1 and limit 1 then takes g2.
  cases[4] = {"page", {}, {"g2"}};
  cases[4].filter.limit = 1;
  cases[4].filter.offset = 1;
  ExpectListCases(
      cases, 2, [&](const model::ScimTeamFilter& f) { return ReadScimTeamEntities(s, tool::Context::Background(), nullptr, "a", f); },
      [&](const model::ScimTeamFilter& f) { return ReadScimTeamEntityCount(s, tool::Context::Background(), nullptr, "a", f); },
      [](const entity::TeamEntity& t) { return t.TeamId; });

  model::ScimTeamFilter byName;
  byName.name = "ops";
  EXPECT_EQ(ReadScimTeamEntity(s, tool::Context::Background(), nullptr, "b", byName).TeamId, "g3");
  EXPECT_EQ(ReadScimTeamEntity(s, tool::Context::Background(), nullptr, "a", byName).FillScimTeam().externalTeamId, "ext-ops");
  model::ScimTeamFilter byId;
  byId.teamId = "g2";
  // Team g2 belongs to provider a, so b must not find it even by its exact id.
  ExpectNotFound([&] { ReadScimTeamEntity(s, tool::Context::Background(), nullptr, "b", byId); });
}

QUARVEL_STORE_TEST_SUITE(ScimStoreTest);

}  // namespace
}  // namespace quarvel::store
