/*
 * Exercises the user side of the store: login tokens, personal access tokens, user lookups, lists
 * with their counts, updates, profiles and deletion, followed by the entity code that hashes
 * passwords and turns rows into API models. The parameterized tests each open a store, seed rows
 * through helpers or raw SQL, then call the store functions and compare rows or errors. Times are
 * passed in as plain integers, so expiry limits are tested to the exact unit instead of by
 * waiting. The last tests work on entities in memory and open no store.
 */
#include "internal/store/user.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/binding.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/project_member.h"
#include "internal/store/store_test_fixture.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

using namespace testrows;

// Passes when f throws an Error that Is() matches to the sentinel. A call that returns normally is
// recorded as a non-fatal failure, so the rest of the test still runs. An exception of another
// type is not caught here and fails the test through GoogleTest.
template <class F>
void ExpectError(F&& f, const Sentinel& sentinel) {
  try {
    f();
    ADD_FAILURE() << "expected: " << sentinel.Text();
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, sentinel)) << e.Text();
  }
}

// Keeps the row order, so comparing the result with a literal list checks the sort order as well
// as the selection.
std::vector<std::string> Ids(const std::vector<entity::UserReportEntity>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.UserId);
  return ids;
}

// Adds raw SQL access and a token builder to the store fixture. The raw statements let a test seed
// or count rows directly, without going through the functions it is checking.
class UserStoreTest : public StoreTest {
 protected:
  static void Exec(Store& s, const std::string& sql) {
    s.Write(nullptr, [&](Tx& tx) { tx.Exec(sql); });
  }
  static std::int64_t Count(Store& s, const std::string& sql) {
    return s.Read(nullptr, [&](Tx& tx) { return NamedCount(tx, sql, {}, "count"); });
  }
  // The digest is derived from the id: Pat("p1", ...) stores TokenDigest("qvpat_p1"). A test can
  // therefore recompute the hash for a lookup from the id alone. Leaving out expirationTs gives a
  // token that does not expire.
  static entity::PersonalAccessTokenEntity Pat(const std::string& id, const std::string& userId, std::int64_t creationTs,
                                               std::optional<std::int64_t> expirationTs = std::nullopt) {
    entity::PersonalAccessTokenEntity pat;
    pat.PersonalAccessTokenId = id;
    pat.UserId = userId;
    pat.CreationTs = creationTs;
    pat.Name = "token " + id;
    pat.PersonalAccessTokenHash = TokenDigest("qvpat_" + id);
    pat.ExpirationTs = expirationTs;
    return pat;
  }
};

TEST_P(UserStoreTest, LoginTokenIsAcceptedForStrictlyLessThan720Hours) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  // A fixed creation time in nanoseconds. The checks below add the lifetime to it, so their result
  // does not depend on when the test runs.
  const std::int64_t created = 1'700'000'000'000'000'000;
  CreateTokenEntity(s, nullptr, {"the-token", "u1", created});

  // Only the digest is stored.
  const std::string stored = s.Read(nullptr, [](Tx& tx) {
    // The callback overwrites id for each row, which is enough here because the table holds a
    // single token at this point.
    std::string id;
    tx.Query("SELECT token_id FROM token", {}, [&](const Row& row) { id = row.Text(0); });
    return id;
  });
  // SHA-512 in lower-case hex, computed outside this code (printf %s the-token | sha512sum): the
  // digests stored by earlier versions must go on matching.
  EXPECT_EQ(stored,
            "d33f9e9443bf2c88cef16d3f9ee947712aa948bf368093b93caa297f693ef71b"
            "2afaf626da686eea6bafb4dfce25490f218d8d5809ea6c3780d3edf9928678d2");
  EXPECT_EQ(TokenDigest("abc").substr(0, 32), "ddaf35a193617abacc417349ae204131");  // SHA-512, lower-case hex
  // SHA-512 yields 64 bytes, and two hex digits per byte make 128 characters.
  EXPECT_EQ(stored.size(), 128u);
  EXPECT_TRUE(TokenMatchesDigest("the-token", stored));
  EXPECT_FALSE(TokenMatchesDigest("the-tokeN", stored));
  // An empty stored digest must count as a mismatch, not as a prefix or wildcard.
  EXPECT_FALSE(TokenMatchesDigest("the-token", ""));

  // The end of the lifetime is exclusive: at created + lifetime - 1 the token still works, and one
  // nanosecond later it is refused. An expired token and an unknown one give the same error, so a
  // caller cannot tell them apart by it.
  EXPECT_EQ(ReadUserEntityFromTokenId(s, nullptr, "the-token", created + kLoginTokenLifetimeNs - 1).UserId, "u1");
  ExpectError([&] { ReadUserEntityFromTokenId(s, nullptr, "the-token", created + kLoginTokenLifetimeNs); },
              serviceerror::ErrItemNotFound);
  ExpectError([&] { ReadUserEntityFromTokenId(s, nullptr, "other-token", created); }, serviceerror::ErrItemNotFound);
  // Without an injected time, the clock: a token made now is valid.
  CreateTokenEntity(s, nullptr, {"fresh", "u1", tool::NowNs()});
  EXPECT_EQ(ReadUserEntityFromTokenId(s, nullptr, "fresh").UserId, "u1");

  // The limit is exclusive too: a token goes when its creation time is less than the argument.
  // With created as the limit both tokens stay. With created + 1 the first one goes, and "fresh",
  // made at the current time, remains.
  DeleteOldTokens(s, created);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM token"), 2);
  DeleteOldTokens(s, created + 1);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM token"), 1);
}

TEST_P(UserStoreTest, PersonalAccessTokenIsRefusedFromItsExpirationOn) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  // The expiration instant itself is already refused: the token works at expiration - 1 and fails
  // at expiration.
  const std::int64_t expiration = kTs + 1000;
  CreatePersonalAccessTokenEntity(s, nullptr, Pat("p1", "u1", kTs, expiration));
  CreatePersonalAccessTokenEntity(s, nullptr, Pat("p2", "u1", kTs));

  const std::string p1 = TokenDigest("qvpat_p1");
  EXPECT_EQ(ReadUserEntityFromPersonalAccessTokenHash(s, nullptr, p1, expiration - 1).UserId, "u1");
  ExpectError([&] { ReadUserEntityFromPersonalAccessTokenHash(s, nullptr, p1, expiration); }, serviceerror::ErrItemNotFound);
  // A token without an expiration is accepted even at the largest possible time, so a missing
  // value must not be compared as if it were zero.
  EXPECT_EQ(ReadUserEntityFromPersonalAccessTokenHash(s, nullptr, TokenDigest("qvpat_p2"), INT64_MAX).UserId, "u1");
  ExpectError([&] { ReadUserEntityFromPersonalAccessTokenHash(s, nullptr, TokenDigest("qvpat_p3"), 0); },
              serviceerror::ErrItemNotFound);

  const auto read = ReadPersonalAccessTokenEntity(s, nullptr, "p1");
  EXPECT_EQ(read.PersonalAccessTokenHash, p1);
  EXPECT_EQ(read.ExpirationTs, expiration);
  EXPECT_EQ(read.CreationTs, kTs);
  // The digest is unique.
  auto copy = Pat("p3", "u1", 10);
  // The copy has its own id, so the digest is the one value that collides with the stored p1.
  copy.PersonalAccessTokenHash = p1;
  EXPECT_THROW(CreatePersonalAccessTokenEntity(s, nullptr, copy), std::exception);

  DeletePersonalAccessTokenEntity(s, nullptr, "p1");
  // Deleting an id that does not exist must be a quiet no-op; an exception here would fail the
  // test.
  DeletePersonalAccessTokenEntity(s, nullptr, "missing");
  ExpectError([&] { ReadPersonalAccessTokenEntity(s, nullptr, "p1"); }, serviceerror::ErrItemNotFound);
}

// Every read path is tried in turn: by id, login name, login token, access token digest, profile,
// list and count. A new lookup needs the same exclusion, and belongs in this test.
TEST_P(UserStoreTest, TheSchedulerAccountIsNeverRead) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  // Both tokens are stored for the scheduler account without an error, and the reads at time 2
  // come just after their creation at 1. Neither a missing row nor expiry can then explain the
  // refusals below.
  CreateTokenEntity(s, nullptr, {"scheduler-token", "", 1});
  CreatePersonalAccessTokenEntity(s, nullptr, Pat("p1", "", 1));

  ExpectError([&] { ReadUserEntity(s, tool::Context::Background(), nullptr, ""); }, serviceerror::ErrItemNotFound);
  ExpectError([&] { ReadUserEntityFromUserName(s, tool::Context::Background(), nullptr, "scheduler"); }, serviceerror::ErrItemNotFound);
  ExpectError([&] { ReadUserEntityFromTokenId(s, nullptr, "scheduler-token", 2); }, serviceerror::ErrItemNotFound);
  ExpectError([&] { ReadUserEntityFromPersonalAccessTokenHash(s, nullptr, TokenDigest("qvpat_p1"), 2); },
              serviceerror::ErrItemNotFound);
  ExpectError([&] { ReadProfileReportEntity(s, tool::Context::Background(), nullptr, ""); }, serviceerror::ErrItemNotFound);
  // A filter that names the scheduler account must behave like one that matches nobody. The
  // unfiltered list and count further down must leave the account out as well, giving u1 alone and
  // 1.
  model::UserFilter byId;
  byId.userId = "";
  EXPECT_TRUE(ReadUserReportEntities(s, tool::Context::Background(), nullptr, byId).empty());
  EXPECT_EQ(ReadUserReportEntityCount(s, tool::Context::Background(), nullptr, byId), 0);
  EXPECT_EQ(Ids(ReadUserReportEntities(s, tool::Context::Background(), nullptr, {})), std::vector<std::string>{"u1"});
  EXPECT_EQ(ReadUserReportEntityCount(s, tool::Context::Background(), nullptr, {}), 1);
}

TEST_P(UserStoreTest, LoginNameLookupIsExactAndLimitedToInternalUsers) {
  Store& s = OpenStore();
  AddOidcProvider(s, "idp", "Idp");
  AddInternalUser(s, "u1", "Ann");
  auto oidc = OidcUser("u2", "idp", "Bob");
  // The OIDC user is given a login name on purpose. The lookup by "bob" must still fail, because a
  // matching name is not enough: the user must also belong to the internal provider.
  oidc.InternalUserName = "bob";
  AddUser(s, oidc);

  EXPECT_EQ(ReadUserEntityFromUserName(s, tool::Context::Background(), nullptr, "login-u1").UserId, "u1");
  // The comparison is case-sensitive, so the upper-case form of an existing login name finds
  // nobody.
  ExpectError([&] { ReadUserEntityFromUserName(s, tool::Context::Background(), nullptr, "LOGIN-U1"); }, serviceerror::ErrItemNotFound);
  ExpectError([&] { ReadUserEntityFromUserName(s, tool::Context::Background(), nullptr, "bob"); }, serviceerror::ErrItemNotFound);
  // An external id has meaning only together with its provider. The same "ext-u2" is found under
  // "idp" and not under "internal".
  EXPECT_EQ(ReadUserEntityFromExternalUserId(s, tool::Context::Background(), nullptr, "idp", "ext-u2").UserId, "u2");
  ExpectError([&] { ReadUserEntityFromExternalUserId(s, tool::Context::Background(), nullptr, "internal", "ext-u2"); }, serviceerror::ErrItemNotFound);
}

TEST_P(UserStoreTest, UniqueLoginNamesAndExternalIdsGiveTheirErrors) {
  Store& s = OpenStore();
  AddOidcProvider(s, "idp", "Idp");
  AddOidcProvider(s, "idp2", "Other idp");
  AddInternalUser(s, "u1", "Ann");
  AddInternalUser(s, "u2", "Bea");
  AddUser(s, OidcUser("o1", "idp", "Oli"));

  // This user has a new id and a login name that u1 already holds. The same clash is then produced
  // by an update of u2, since both write paths must report it as the same error.
  auto sameName = InternalUser("u3", "Cid");
  sameName.InternalUserName = "login-u1";
  ExpectError([&] { CreateUserEntity(s, nullptr, sameName); }, serviceerror::ErrAnotherInternalUserSameName);
  auto renamed = ReadUserEntity(s, tool::Context::Background(), nullptr, "u2");
  renamed.InternalUserName = "login-u1";
  ExpectError([&] { UpdateUserEntity(s, nullptr, renamed); }, serviceerror::ErrAnotherInternalUserSameName);
  // The scheduler's login name and the names of other providers' users do not count.
  auto schedulerName = InternalUser("u4", "Dan");
  schedulerName.InternalUserName = "scheduler";
  EXPECT_NO_THROW(CreateUserEntity(s, nullptr, schedulerName));
  auto oidcSameName = OidcUser("o2", "idp", "Ola");
  oidcSameName.InternalUserName = "login-u1";
  EXPECT_NO_THROW(CreateUserEntity(s, nullptr, oidcSameName));

  // User o1 was created with the external id "ext-o1", so o3 collides with it within the provider
  // "idp".
  auto sameExternal = OidcUser("o3", "idp", "Oz");
  sameExternal.OidcUserExternalUserId = "ext-o1";
  ExpectError([&] { CreateUserEntity(s, nullptr, sameExternal); }, serviceerror::ErrUserExternalIdTaken);
  auto moved = ReadUserEntity(s, tool::Context::Background(), nullptr, "o2");
  moved.OidcUserExternalUserId = "ext-o1";
  ExpectError([&] { UpdateUserEntity(s, nullptr, moved); }, serviceerror::ErrUserExternalIdTaken);
  // The refused create left no row for o3, so the same entity can be stored once its provider
  // differs. External ids are unique per provider, not across all of them.
  sameExternal.AuthProviderId = "idp2";
  EXPECT_NO_THROW(CreateUserEntity(s, nullptr, sameExternal));

  // Inside a caller's transaction the error is the same, and the caller's rollback keeps nothing.
  {
    // The transaction is never committed, so leaving the block rolls it back. User u5 was written
    // successfully before the failing call, and the read after the block shows that this row is
    // gone too.
    auto tx = s.BeginTxn();
    CreateUserEntity(s, tx.get(), InternalUser("u5", "Eve"));
    ExpectError([&] { CreateUserEntity(s, tx.get(), sameName); }, serviceerror::ErrAnotherInternalUserSameName);
  }
  ExpectError([&] { ReadUserEntity(s, tool::Context::Background(), nullptr, "u5"); }, serviceerror::ErrItemNotFound);
  // A duplicate id stays the database's own error.
  auto again = InternalUser("u1", "Again");
  // A fresh login name leaves the id as the sole conflict. Otherwise the login name clash could be
  // the error that is reported.
  again.InternalUserName = "fresh-login";
  try {
    CreateUserEntity(s, nullptr, again);
    FAIL() << "a duplicate user id was stored";
  } catch (const std::exception& e) {
    // Any exception is accepted as long as it is not one of the two translated errors. A
    // translation that treated every unique violation as a name clash would fail here.
    EXPECT_FALSE(Is(e, serviceerror::ErrAnotherInternalUserSameName)) << e.what();
    EXPECT_FALSE(Is(e, serviceerror::ErrUserExternalIdTaken)) << e.what();
  }
}

TEST_P(UserStoreTest, UserListFiltersCountsAndPages) {
  Store& s = OpenStore();
  // The provider is created disabled and then switched to SCIM, which sets up both the differing
  // enabled states and the ManagedBy value checked for Bruno.
  AddOidcProvider(s, "scim", "Scim idp", false);
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE auth_provider SET scim_enabled_fg = true WHERE auth_provider_id = 'scim'"); });
  AddInternalUser(s, "u1", "Cleo", true);
  auto disabled = InternalUser("u2", "Abel");
  disabled.EnabledFg = false;
  AddUser(s, disabled);
  auto provisioned = OidcUser("u3", "scim", "Bruno");
  provisioned.OidcUserPictureUrl = "https://pic.example/u3";
  AddUser(s, provisioned);
  Exec(s,
       "INSERT INTO team (team_id, creation_ts, update_ts, name, description) VALUES ('t1', 1, 1, 'T1', ''), "
       "('t2', 1, 1, 'T2', '')");
  // User u1 is in both teams, u3 in t1 alone and u2 in none, which gives the team counts 2, 1 and
  // 0 checked below.
  Exec(s,
       "INSERT INTO team_user (team_id, user_id, creation_ts, update_ts) VALUES ('t1', 'u1', 1, 1), ('t2', 'u1', 1, 1), "
       "('t1', 'u3', 1, 1)");
  Exec(s, "INSERT INTO project (project_id, creation_ts, update_ts, name, description) VALUES ('p', 1, 1, 'P', '')");
  // In project p, u2 holds a role directly, while u1 and u3 reach it through team t1. The
  // "excluded project" case depends on this difference.
  Exec(s, "INSERT INTO project_user (project_id, user_id, project_role, creation_ts, update_ts) VALUES ('p', 'u2', 'VIEWER', 1, 1)");
  Exec(s, "INSERT INTO project_team (project_id, team_id, project_role, creation_ts, update_ts) VALUES ('p', 't1', 'VIEWER', 1, 1)");

  const auto all = ReadUserReportEntities(s, tool::Context::Background(), nullptr, {});
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"u2", "u3", "u1"}));  // by full name
  // The names sort as Abel, Bruno, Cleo, so index 1 is u3. The reference stays valid because the
  // vector it points into is not changed afterwards.
  const auto& bruno = all[1];
  EXPECT_EQ(bruno.TeamCount, 1);
  EXPECT_EQ(bruno.CreationTs, kTs + 200);
  EXPECT_EQ(bruno.ManagedBy, model::ManagedBy::Scim);
  EXPECT_FALSE(bruno.ScimUserName);
  const model::UserReport brunoReport = bruno.Fill();
  EXPECT_EQ(brunoReport.pictureUrl, "https://pic.example/u3");
  EXPECT_TRUE(brunoReport.enabledFg);
  EXPECT_FALSE(brunoReport.effectiveEnabledFg);  // its provider is disabled
  EXPECT_EQ(brunoReport.authProviderName, "Scim idp");
  EXPECT_EQ(all[2].TeamCount, 2);
  EXPECT_EQ(all[0].TeamCount, 0);
  EXPECT_EQ(all[0].ManagedBy, model::ManagedBy::Internal);
  EXPECT_FALSE(all[0].Fill().pictureUrl);

  // Each case holds a label, a filter and the expected ids in list order. The same filter goes to
  // the list function and to the count function, so the two are checked together.
  std::vector<ListCase<model::UserFilter>> cases(7);
  // The filter looks at the user's own flag, not the effective one: u3 is listed although its
  // provider is disabled.
  cases[0] = {"enabled", {}, {"u3", "u1"}};
  cases[0].filter.enabledFg = true;
  cases[1] = {"admin", {}, {"u1"}};
  cases[1].filter.adminFg = true;
  // A role held only through a team does not exclude.
  cases[2] = {"excluded project", {}, {"u3", "u1"}};
  cases[2].filter.excludedProjectId = "p";
  // Members of t1, u1 and u3, are left out, so u2 remains.
  cases[3] = {"excluded team", {}, {"u2"}};
  cases[3].filter.excludedTeamId = "t1";
  cases[4] = {"provider", {}, {"u3"}};
  cases[4].filter.authProviderId = "scim";
  cases[5] = {"login name", {}, {"u2"}};
  cases[5].filter.internalUserName = "login-u2";
  // Skipping one row of u2, u3, u1 and taking one gives u3.
  cases[6] = {"page", {}, {"u3"}};
  cases[6].filter.limit = 1;
  cases[6].filter.offset = 1;
  ExpectListCases(
      cases, all.size(),
      [&](const model::UserFilter& f) { return ReadUserReportEntities(s, tool::Context::Background(), nullptr, f); },
      [&](const model::UserFilter& f) { return ReadUserReportEntityCount(s, tool::Context::Background(), nullptr, f); },
      [](const entity::UserReportEntity& r) { return r.UserId; });
}

TEST_P(UserStoreTest, UpdatesLeaveTheFixedColumnsAlone) {
  Store& s = OpenStore();
  AddOidcProvider(s, "idp", "Idp");
  auto u = AddInternalUser(s, "u1", "Ann");
  // The provider, the demo flag and the creation time are changed on the entity, yet the update
  // must not write them. The reads below expect the values from the creation of the row.
  u.AuthProviderId = "idp";
  u.DemoFg = true;
  u.CreationTs = 5;
  // The update time is taken from the entity as the caller set it, not from the clock.
  u.UpdateTs = kTs + 300;
  u.FullName = "Anna";
  u.ScimUserName = "anna";
  u.LastLoginTs = 250;
  UpdateUserEntity(s, nullptr, u);
  auto read = ReadUserEntity(s, tool::Context::Background(), nullptr, "u1");
  EXPECT_EQ(read.AuthProviderId, "internal");
  EXPECT_FALSE(read.DemoFg);
  EXPECT_EQ(read.CreationTs, kTs + 200);
  EXPECT_EQ(read.UpdateTs, kTs + 300);
  EXPECT_EQ(read.FullName, "Anna");
  EXPECT_EQ(read.ScimUserName, "anna");

  // Recording a login touches the last login time alone. The update time stays at kTs + 300, so a
  // login does not look like an edit of the user.
  UpdateUserLastLoginTs(s, nullptr, "u1", kTs + 400);
  read = ReadUserEntity(s, tool::Context::Background(), nullptr, "u1");
  EXPECT_EQ(read.LastLoginTs, kTs + 400);
  EXPECT_EQ(read.UpdateTs, kTs + 300);
  // Passing no value clears the column instead of leaving the old time in place.
  UpdateUserLastLoginTs(s, nullptr, "u1", std::nullopt);
  EXPECT_FALSE(ReadUserEntity(s, tool::Context::Background(), nullptr, "u1").LastLoginTs);
}

TEST_P(UserStoreTest, TokenListOfARestrictedCallerShowsOnlyItsOwnTokens) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  AddInternalUser(s, "u2", "Bob");
  CreatePersonalAccessTokenEntity(s, nullptr, Pat("a", "u1", 10));
  CreatePersonalAccessTokenEntity(s, nullptr, Pat("b", "u1", 30, kTs + 99));
  CreatePersonalAccessTokenEntity(s, nullptr, Pat("c", "u2", 20));

  // Every call also compares the count function with the number of listed rows, so each
  // expectation below covers both functions under the same filter and restriction.
  auto ids = [&](const model::PersonalAccessTokenFilter& f, const std::optional<model::UserId>& restricted) {
    std::vector<std::string> out;
    for (const auto& t : ReadPersonalAccessTokenReportEntities(s, tool::Context::Background(), nullptr, f, restricted))
      out.push_back(t.PersonalAccessTokenId);
    EXPECT_EQ(ReadPersonalAccessTokenReportEntityCount(s, tool::Context::Background(), nullptr, f, restricted),
              static_cast<std::int64_t>(out.size()));
    return out;
  };
  // The creation times are 30 for b, 20 for c and 10 for a.
  EXPECT_EQ(ids({}, std::nullopt), (std::vector<std::string>{"b", "c", "a"}));  // newest first
  EXPECT_EQ(ids({}, "u1"), (std::vector<std::string>{"b", "a"}));
  // The restriction and the filter are combined, not substituted for each other: u1 asking for the
  // tokens of u2 gets an empty list, while an unrestricted caller gets c.
  model::PersonalAccessTokenFilter other;
  other.userId = "u2";
  EXPECT_TRUE(ids(other, "u1").empty());
  EXPECT_EQ(ids(other, std::nullopt), std::vector<std::string>{"c"});

  const auto report = ReadPersonalAccessTokenReportEntities(s, tool::Context::Background(), nullptr, {}, "u1");
  // With the newest token first, index 0 is b, which has an expiration, and index 1 is a, which
  // has none.
  EXPECT_EQ(report[0].Fill().expirationTs, kTs + 99);
  EXPECT_FALSE(report[1].Fill().expirationTs);
}

TEST_P(UserStoreTest, ProfileTellsWhetherTheUserManagesAProject) {
  Store& s = OpenStore();
  AddOidcProvider(s, "idp", "Idp");
  AddInternalUser(s, "u1", "Ann", true);
  auto oidc = OidcUser("u2", "idp", "Bob");
  oidc.OidcUserPictureUrl = "https://pic.example/bob";
  AddUser(s, oidc);
  Exec(s, "INSERT INTO project (project_id, creation_ts, update_ts, name, description) VALUES ('p', 1, 1, 'P', ''), ('q', 1, 1, 'Q', '')");
  // The effective roles are inserted directly, so the profile is tested apart from the code that
  // computes them. The EXECUTOR role of u1 must not count as managing, and neither must the admin
  // flag that u1 also has.
  Exec(s, "INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES ('p', 'u1', 'EXECUTOR'), ('q', 'u2', 'MANAGER')");

  const model::ProfileReport ann = ReadProfileReportEntity(s, tool::Context::Background(), nullptr, "u1").Fill();
  EXPECT_FALSE(ann.managerOfAtLeastOneProject);
  EXPECT_TRUE(ann.adminFg);
  EXPECT_EQ(ann.authProviderName, "Internal users");
  EXPECT_EQ(ann.authProviderType, model::AuthProviderType::Internal);
  EXPECT_FALSE(ann.pictureUrl);
  const model::ProfileReport bob = ReadProfileReportEntity(s, tool::Context::Background(), nullptr, "u2").Fill();
  EXPECT_TRUE(bob.managerOfAtLeastOneProject);
  EXPECT_EQ(bob.pictureUrl, "https://pic.example/bob");
  EXPECT_EQ(bob.authProviderId, "idp");
}

TEST_P(UserStoreTest, DeletionTakesTheUsersTokensAndMembershipsAndLeavesWhatItAuthored) {
  Store& s = OpenStore();
  AddInternalUser(s, "u1", "Ann");
  AddInternalUser(s, "u2", "Bob");
  AddTeam(s, "t1", "Team");
  AddProject(s, "p1", "Project");
  // Both users get the same set of rows, so u2 serves as the control: a deletion without a proper
  // user condition would remove its rows as well. The loop variable is a std::string because
  // "login-" + u needs one.
  for (const std::string u : {"u1", "u2"}) {
    CreateTokenEntity(s, nullptr, {"login-" + u, u, kTs});
    CreatePersonalAccessTokenEntity(s, nullptr, Pat("pat-" + u, u, kTs));
    AddTeamUser(s, "t1", u);
    CreateProjectUserEntity(s, nullptr, {"p1", u, model::ProjectRole::Viewer, kTs, kTs});
  }
  // Fills project_effective_user before the deletion, so that the loop over the tables has rows to
  // check there too.
  s.Write(nullptr, [&](Tx& tx) { RefreshProjectEffectiveUser(s, tx, std::nullopt, std::nullopt); });
  // Makes u1 the user recorded on the project, to show that this reference is cleared while the
  // project stays.
  Exec(s, "UPDATE project SET user_id = 'u1' WHERE project_id = 'p1'");

  DeleteUserEntity(s, nullptr, "u1");
  DeleteUserEntity(s, nullptr, "");  // the scheduler account is never deleted
  // For each table, u1 must have no rows left and u2 exactly one. The table name is added to the
  // message because the same two checks repeat for all of them.
  for (const char* table : {"token", "personal_access_token", "team_user", "project_user", "project_effective_user"}) {
    EXPECT_EQ(Count(s, std::string("SELECT count(*) FROM ") + table + " WHERE user_id = 'u1'"), 0) << table;
    EXPECT_EQ(Count(s, std::string("SELECT count(*) FROM ") + table + " WHERE user_id = 'u2'"), 1) << table;
  }
  EXPECT_EQ(Count(s, "SELECT count(*) FROM project WHERE project_id = 'p1' AND user_id IS NULL"), 1);
  // The table name is quoted because user is a reserved word in SQL.
  EXPECT_EQ(Count(s, "SELECT count(*) FROM \"user\" WHERE user_id = ''"), 1);
}

// GoogleTest runs TEST_P bodies only for a suite that has been instantiated with parameters. The
// tests after this line are plain TEST cases and need no such step.
QUARVEL_STORE_TEST_SUITE(UserStoreTest);

TEST(UserEntityTest, PasswordsAreHashedWithBcryptUpTo72Bytes) {
  const std::string max(72, 'p');
  const std::string hash = entity::HashPassword(max);
  // Searching backwards from position 0 can match at the start only, so this is a prefix test for
  // the bcrypt variant 2b and the cost 10.
  EXPECT_EQ(hash.rfind("$2b$10$", 0), 0u) << hash;
  EXPECT_TRUE(entity::CheckPassword(hash, max));
  // One byte less must not match, which shows that the full 72 bytes count.
  EXPECT_FALSE(entity::CheckPassword(hash, std::string(71, 'p')));
  // bcrypt would ignore the 73rd byte: such a password is refused, never cut.
  EXPECT_FALSE(entity::CheckPassword(hash, max + "x"));
  ExpectError([&] { entity::HashPassword(max + "x"); }, entity::ErrPasswordTooLong);
  // The explicit length keeps the zero byte; without it the string would end at "ab". Such a
  // password is refused with the same error as an overlong one, since bcrypt code working on C
  // strings would stop at that byte.
  ExpectError([&] { entity::HashPassword(std::string("ab\0cd", 5)); }, entity::ErrPasswordTooLong);
  // An empty or malformed stored hash matches nothing, not even the empty password.
  EXPECT_FALSE(entity::CheckPassword("", ""));
  EXPECT_FALSE(entity::CheckPassword("", "anything"));
  EXPECT_FALSE(entity::CheckPassword("not a hash", "anything"));
  // Hashes of other bcrypt producers verify.
  EXPECT_TRUE(entity::CheckPassword("$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW", "U*U"));
}

TEST(UserEntityTest, LoadEditByProviderType) {
  model::UserEdit edit;
  edit.enabledFg = false;
  edit.adminFg = true;
  edit.fullName = "New name";
  // The new login name comes without a password, the case in which the stored hash must be kept.
  edit.internalUser = model::InternalUserEdit{"newlogin", std::nullopt};

  auto oidc = testrows::OidcUser("u1", "idp", "Old name");
  // For an OIDC user the two flags are taken over, while the full name and the login part of the
  // edit are ignored.
  oidc.LoadEdit(&edit, model::AuthProviderType::Oidc);
  EXPECT_FALSE(oidc.EnabledFg);
  EXPECT_TRUE(oidc.AdminFg);
  EXPECT_EQ(oidc.FullName, "Old name");
  EXPECT_FALSE(oidc.InternalUserName);

  auto local = testrows::InternalUser("u2", "Old name");
  local.LoadEdit(&edit, model::AuthProviderType::Internal);
  EXPECT_EQ(local.FullName, "New name");
  EXPECT_EQ(local.InternalUserName, "newlogin");
  EXPECT_EQ(local.InternalHashedPassword, "$2b$10$placeholder");  // no password: the hash stays
  // An empty password means the same as none: the hash stays as it was, and the empty string is
  // not hashed.
  edit.internalUser->password = "";
  local.LoadEdit(&edit, model::AuthProviderType::Internal);
  EXPECT_EQ(local.InternalHashedPassword, "$2b$10$placeholder");
  edit.internalUser->password = "secret";
  local.LoadEdit(&edit, model::AuthProviderType::Internal);
  EXPECT_TRUE(entity::CheckPassword(*local.InternalHashedPassword, "secret"));

  // A refused password changes nothing at all.
  const auto before = *local.InternalHashedPassword;
  // The name change travels with a password one byte over the limit. If the name were assigned
  // before the password was refused, the entity would end up as "Another" instead of "New name".
  edit.fullName = "Another";
  edit.internalUser->password = std::string(73, 'x');
  ExpectError([&] { local.LoadEdit(&edit, model::AuthProviderType::Internal); }, entity::ErrPasswordTooLong);
  EXPECT_EQ(local.InternalHashedPassword, before);
  EXPECT_EQ(local.FullName, "New name");

  model::ProfileEdit profile;
  profile.password = "changed";
  // The password in a profile edit has no effect on an OIDC user, who still has no hash
  // afterwards.
  oidc.LoadProfileEdit(&profile, model::AuthProviderType::Oidc);
  EXPECT_FALSE(oidc.InternalHashedPassword);
  local.LoadProfileEdit(&profile, model::AuthProviderType::Internal);
  EXPECT_TRUE(entity::CheckPassword(*local.InternalHashedPassword, "changed"));
  // As with the user edit, an empty password leaves the previous one valid.
  profile.password = "";
  local.LoadProfileEdit(&profile, model::AuthProviderType::Internal);
  EXPECT_TRUE(entity::CheckPassword(*local.InternalHashedPassword, "changed"));
}

TEST(UserEntityTest, FillTakesTypeAndEffectiveStateFromTheProvider) {
  // The provider is disabled while the user is enabled. The effective state needs both, so
  // enabledFg is true and effectiveEnabledFg is false.
  auto provider = testrows::OidcProvider("idp", "Idp", false);
  auto oidc = testrows::OidcUser("u1", "idp", "Ann");
  oidc.DemoFg = true;
  const model::BackendUser backend = oidc.FillBackendUser(provider);
  EXPECT_TRUE(backend.enabledFg);
  EXPECT_FALSE(backend.effectiveEnabledFg);
  EXPECT_TRUE(backend.demoFg);
  EXPECT_TRUE(backend.oidcUser);
  EXPECT_FALSE(backend.internalUser);
  EXPECT_FALSE(backend.lastLoginTs);
  // This depends on the provider alone, as the static call shows. Switching its SCIM flag on
  // changes the answer without touching a user.
  EXPECT_FALSE(entity::UserEntity::ExternallyManaged(provider));
  provider.ScimEnabledFg = true;
  EXPECT_TRUE(entity::UserEntity::ExternallyManaged(provider));

  entity::AuthProviderEntity internal;
  internal.AuthProviderType = model::AuthProviderType::Internal;
  internal.EnabledFg = true;
  auto local = testrows::InternalUser("u2", "Bob");
  // A missing login name must come out as an empty string in the filled model, not as a missing
  // internal part.
  local.InternalUserName.reset();
  local.LastLoginTs = 7;
  const model::User user = local.Fill(internal);
  EXPECT_TRUE(user.effectiveEnabledFg);
  // A fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(user.internalUser);
  EXPECT_EQ(user.internalUser->name, "");
  EXPECT_FALSE(user.oidcUser);
  EXPECT_EQ(user.lastLoginTs, 7);

  entity::ScimUserEntity scim;
  // Assigns the user part of the SCIM entity through its base class. The provider's type and
  // enabled flag are fields outside that part, so they are set separately.
  static_cast<entity::UserEntity&>(scim) = testrows::OidcUser("u3", "idp", "Cid");
  scim.AuthProviderType = model::AuthProviderType::Oidc;
  scim.AuthProviderEnabledFg = true;
  scim.ScimUserName = "cid@example";
  const model::ScimUser su = scim.FillScimUser();
  EXPECT_EQ(su.userName, "cid@example");
  EXPECT_EQ(su.externalUserId, "ext-u3");
  EXPECT_TRUE(su.effectiveEnabledFg);
  // Both names are optional in the entity but plain strings in the SCIM model, so missing values
  // become empty strings.
  scim.ScimUserName.reset();
  scim.OidcUserExternalUserId.reset();
  EXPECT_EQ(scim.FillScimUser().userName, "");
  EXPECT_EQ(scim.FillScimUser().externalUserId, "");

  entity::PersonalAccessTokenEntity pat;
  pat.PersonalAccessTokenId = "p";
  pat.Name = "ci";
  pat.PersonalAccessTokenHash = "digest";
  // The readable token value is passed in because the entity holds just the hash, from which the
  // value cannot be recovered.
  const auto created = pat.FillCreated("qvpat_value");
  EXPECT_EQ(created.personalAccessTokenValue, "qvpat_value");
  EXPECT_EQ(created.name, "ci");
}

}  // namespace
}  // namespace quarvel::store
