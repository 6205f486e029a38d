/*
 * Checks the auth provider queries against a real store, then the conversions between the provider
 * record and the API model without one. The store cases add rows through shared helpers, call the
 * functions under test and read the result back, partly with plain SQL. They rely on a provider
 * named "internal" that a new store already holds, which is why totals are one higher than the
 * number of rows added.
 */
#include "internal/store/auth_provider.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/binding.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

using namespace testrows;

class AuthProviderStoreTest : public StoreTest {
 protected:
  static void AddTeam(Store& s, const std::string& id, const std::string& providerId) {
    s.Write(nullptr, [&](Tx& tx) {
      // One bound :id fills both team_id and name, so a test needs to supply just a single
      // distinct string.
      tx.Exec("INSERT INTO team (team_id, creation_ts, update_ts, name, description, auth_provider_id) "
              "VALUES (:id, 1, 1, :id, '', :provider)",
              {{"id", id}, {"provider", providerId}});
    });
  }
  static std::int64_t Count(Store& s, const std::string& sql) {
    // The last argument is the error text for a query that gives no row, not part of the SQL.
    return s.Read(nullptr, [&](Tx& tx) { return NamedCount(tx, sql, {}, "count"); });
  }
};

TEST_P(AuthProviderStoreTest, ReportCountsUsersAndTeamsAndFiltersOnEnabled) {
  Store& s = OpenStore();
  AddOidcProvider(s, "p1", "B provider");
  // The names sort opposite to the ids, so p2 coming first shows that the list is ordered by name.
  AddOidcProvider(s, "p2", "A disabled", false);
  AddTeam(s, "t1", "p1");
  AddTeam(s, "t2", "p1");
  AddUser(s, OidcUser("u1", "p2", "Someone"));

  const auto all = ReadAuthProviderReportEntities(s, tool::Context::Background(), nullptr, {});
  // Two providers were added above; the third is the built-in "internal" one.
  ASSERT_EQ(all.size(), 3u);
  // By name: "A disabled", "B provider", "Internal users".
  EXPECT_EQ(all[0].AuthProviderId, "p2");
  EXPECT_EQ(all[0].UserCount, 1);
  EXPECT_EQ(all[1].AuthProviderId, "p1");
  // Two teams beside zero users shows that the counts do not influence each other.
  EXPECT_EQ(all[1].TeamCount, 2);
  EXPECT_EQ(all[1].UserCount, 0);
  EXPECT_EQ(all[1].CreationTs, kTs + 100);
  // The built-in scheduler account is not counted.
  EXPECT_EQ(all[2].AuthProviderId, "internal");
  EXPECT_EQ(all[2].UserCount, 0);
  EXPECT_EQ(all[2].TeamCount, 0);

  model::AuthProviderFilter disabled;
  disabled.enabledFg = false;
  const auto off = ReadAuthProviderReportEntities(s, tool::Context::Background(), nullptr, disabled);
  ASSERT_EQ(off.size(), 1u);
  EXPECT_EQ(off[0].AuthProviderId, "p2");
  EXPECT_EQ(ReadAuthProviderReportEntityCount(s, tool::Context::Background(), nullptr, disabled), 1);
  // From here the filter called disabled selects enabled providers: p1 and the internal one make
  // 2. The login list further down reuses it in this state.
  disabled.enabledFg = true;
  EXPECT_EQ(ReadAuthProviderReportEntityCount(s, tool::Context::Background(), nullptr, disabled), 2);

  model::AuthProviderFilter page;
  page.limit = 1;
  page.offset = 1;
  // The full order is p2, p1, internal; skipping one row and taking one leaves p1.
  const auto second = ReadAuthProviderReportEntities(s, tool::Context::Background(), nullptr, page);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].AuthProviderId, "p1");
  // The same filter still counts 3, because paging does not reach the count.
  EXPECT_EQ(ReadAuthProviderReportEntityCount(s, tool::Context::Background(), nullptr, page), 3);

  // The login page's list: every column of the enabled providers.
  const auto login = ReadAuthProviderEntities(s, nullptr, disabled);
  ASSERT_EQ(login.size(), 2u);
  EXPECT_EQ(login[0].AuthProviderId, "p1");
  EXPECT_EQ(login[0].EncryptedOidcAuthProviderClientSecret, "stored-secret");
}

TEST_P(AuthProviderStoreTest, UpdateNeverChangesTypeClaimOrCreation) {
  Store& s = OpenStore();
  auto p = AddOidcProvider(s, "p1", "Before");
  // Type, claim and creation time get values that differ from the stored ones, so an UPDATE that
  // wrote them would show in the checks below.
  p.AuthProviderType = model::AuthProviderType::Internal;
  p.OidcAuthProviderExternalIdMatchingClaim = "email";
  p.CreationTs = 999;
  p.UpdateTs = kTs + 500;
  p.Name = "After";
  p.EnabledFg = false;
  p.EncryptedOidcAuthProviderClientSecret = "new-secret";
  p.OidcAuthProviderTokenEndpoint = "https://idp.example/token";
  p.ScimEnabledFg = true;
  p.ScimTokenHash = std::string(128, 'a');
  UpdateAuthProviderEntity(s, nullptr, p);

  const auto read = ReadAuthProviderEntity(s, tool::Context::Background(), nullptr, "p1");
  // The old values must survive although p carried Internal, "email" and 999.
  EXPECT_EQ(read.AuthProviderType, model::AuthProviderType::Oidc);
  EXPECT_EQ(read.OidcAuthProviderExternalIdMatchingClaim, "sub");
  EXPECT_EQ(read.CreationTs, kTs + 100);
  // The update time comes from the record; the store function sets no clock value of its own.
  EXPECT_EQ(read.UpdateTs, kTs + 500);
  EXPECT_EQ(read.Name, "After");
  EXPECT_FALSE(read.EnabledFg);
  EXPECT_EQ(read.EncryptedOidcAuthProviderClientSecret, "new-secret");
  EXPECT_EQ(read.OidcAuthProviderTokenEndpoint, "https://idp.example/token");
  EXPECT_TRUE(read.ScimEnabledFg);
  EXPECT_EQ(read.ScimTokenHash, std::string(128, 'a'));

  // A missing id: reading fails with the not-found error; writing succeeds and changes nothing.
  try {
    ReadAuthProviderEntity(s, tool::Context::Background(), nullptr, "nope");
    // FAIL returns from the test without throwing, so the catch below sees just what the read
    // threw.
    FAIL() << "a missing provider was found";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
  }
  // p still holds the edited fields, so comparing the table before and after would reveal a write
  // that hit the wrong row.
  p.AuthProviderId = "nope";
  const auto before = TableRows(s, "auth_provider");
  EXPECT_NO_THROW(UpdateAuthProviderEntity(s, nullptr, p));
  EXPECT_NO_THROW(DeleteAuthProviderEntity(s, nullptr, "nope"));
  EXPECT_EQ(TableRows(s, "auth_provider"), before);
  // p1 already exists. The error comes from the database, so the test asks for no more specific
  // type than std::exception.
  EXPECT_THROW(CreateAuthProviderEntity(s, nullptr, OidcProvider("p1", "Duplicate")), std::exception);
}

TEST_P(AuthProviderStoreTest, DeleteTakesItsUsersTokensAndTeamsWithIt) {
  Store& s = OpenStore();
  AddOidcProvider(s, "p1", "Gone");
  AddUser(s, OidcUser("u1", "p1", "Leaving"));
  // A user of another provider is the control: it must outlive the deletion of p1.
  AddInternalUser(s, "u2", "Staying");
  AddTeam(s, "t1", "p1");
  s.Write(nullptr, [](Tx& tx) {
    // This row depends on both the team and the user, two steps away from the provider.
    tx.Exec("INSERT INTO team_user (team_id, user_id, creation_ts, update_ts) VALUES ('t1', 'u1', 1, 1)");
  });
  CreateTokenEntity(s, nullptr, {"login-token", "u1", 1});
  entity::PersonalAccessTokenEntity pat;
  pat.PersonalAccessTokenId = "pat1";
  pat.UserId = "u1";
  pat.Name = "ci";
  pat.PersonalAccessTokenHash = TokenDigest("qvpat_x");
  CreatePersonalAccessTokenEntity(s, nullptr, pat);

  DeleteAuthProviderEntity(s, nullptr, "p1");
  // This count names u1 because other users remain. The counts below can span whole tables, since
  // the rows added to them all hang from p1.
  EXPECT_EQ(Count(s, "SELECT count(*) FROM \"user\" WHERE user_id = 'u1'"), 0);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM token"), 0);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM personal_access_token"), 0);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM team"), 0);
  EXPECT_EQ(Count(s, "SELECT count(*) FROM team_user"), 0);
  EXPECT_EQ(ReadUserEntity(s, tool::Context::Background(), nullptr, "u2").FullName, "Staying");
  EXPECT_EQ(ReadAuthProviderEntity(s, tool::Context::Background(), nullptr, "internal").Name, "Internal users");
}

// Cases written with TEST_P need their suite instantiated before gtest runs them; the plain TEST
// cases below take no store.
QUARVEL_STORE_TEST_SUITE(AuthProviderStoreTest);

TEST(AuthProviderEntityTest, FillShowsTheOidcSectionOnlyForOidcRows) {
  auto oidc = testrows::OidcProvider("p1", "Idp");
  oidc.ScimEnabledFg = true;
  oidc.ScimTokenHash = "digest";
  const model::AuthProvider filled = oidc.Fill();
  ASSERT_TRUE(filled.oidcAuthProvider);
  EXPECT_EQ(filled.oidcAuthProvider->clientId, "client-p1");
  EXPECT_EQ(filled.oidcAuthProvider->discoveryEndpoint, "https://idp.example/p1");
  EXPECT_EQ(filled.externalIdMatchingClaim, "sub");
  EXPECT_TRUE(filled.scimEnabledFg);
  // A stored digest must not come back as a token: scimToken stays unset although ScimTokenHash
  // has a value.
  EXPECT_FALSE(filled.scimToken);

  // The copy keeps its client id, endpoint and claim, so the missing section below is decided by
  // the type alone and not by empty fields.
  auto internal = oidc;
  internal.AuthProviderType = model::AuthProviderType::Internal;
  const model::AuthProvider plain = internal.Fill();
  EXPECT_FALSE(plain.oidcAuthProvider);
  EXPECT_EQ(plain.externalIdMatchingClaim, "");

  // The reverse case: the type is Oidc but fields are NULL. The section is still present, with
  // empty strings in place of the missing values.
  auto noClaim = testrows::OidcProvider("p2", "Idp");
  noClaim.OidcAuthProviderClientId.reset();
  noClaim.OidcAuthProviderExternalIdMatchingClaim.reset();
  const model::AuthProvider empty = noClaim.Fill();
  ASSERT_TRUE(empty.oidcAuthProvider);
  EXPECT_EQ(empty.oidcAuthProvider->clientId, "");
  EXPECT_EQ(empty.externalIdMatchingClaim, "");
}

TEST(AuthProviderEntityTest, LoadCommonCopiesTheOidcSectionOnlyIntoOidcRows) {
  model::AuthProviderCommon common;
  common.name = "Renamed";
  common.enabledFg = true;
  // The inner braces hold the client id and discovery endpoint; the clear secret follows them.
  common.oidcAuthProvider = model::OidcAuthProviderEdit{{"new-client", "https://new.example"}, "clear-secret"};

  entity::AuthProviderEntity internal;
  internal.AuthProviderType = model::AuthProviderType::Internal;
  internal.LoadCommon(&common);
  EXPECT_EQ(internal.Name, "Renamed");
  EXPECT_TRUE(internal.EnabledFg);
  // The request did carry these values; a record of type Internal ignores them.
  EXPECT_FALSE(internal.OidcAuthProviderClientId);
  EXPECT_FALSE(internal.OidcAuthProviderDiscoveryEndpoint);

  auto oidc = testrows::OidcProvider("p1", "Idp", false);
  oidc.LoadCommon(&common);
  EXPECT_EQ(oidc.OidcAuthProviderClientId, "new-client");
  EXPECT_EQ(oidc.OidcAuthProviderDiscoveryEndpoint, "https://new.example");
  // The secret is the caller's to encrypt and store.
  EXPECT_EQ(oidc.EncryptedOidcAuthProviderClientSecret, "stored-secret");

  // A null request leaves the record as it was, so the name from the previous call remains.
  oidc.LoadCommon(nullptr);
  EXPECT_EQ(oidc.Name, "Renamed");
}

}  // namespace
}  // namespace quarvel::store
