/*
 * Exercises the auth provider functions through an open service, with a test OIDC provider
 * answering the discovery requests. Tests start from one valid record, change the field under
 * test, and check the thrown sentinel or the returned model. Where the model leaves something out,
 * such as the token digest or the encrypted client secret, the row is read straight from the
 * store. The settings of "mainoidc" are applied when a service opens, so its test closes and
 * reopens the service between changes.
 */
#include "internal/service/auth_provider.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/json.h"
#include "internal/service/oidc_test_provider.h"
#include "internal/service/global.h"
#include "internal/service/personal_access_token.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/user.h"
#include "internal/store/auth_provider.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

class AuthProviderServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the service
    // would be opened for a test that is already skipped.
    if (IsSkipped()) return;
    s_ = &OpenService();
  }
  // The record passes every check as it stands, so a test that spoils one field knows which
  // refusal to expect.
  model::AuthProviderNew New(const std::string& name, bool scim = false) {
    model::AuthProviderNew n;
    n.authProviderType = model::AuthProviderType::Oidc;
    n.name = name;
    n.enabledFg = true;
    n.scimEnabledFg = scim;
    n.externalIdMatchingClaim = "sub";
    // The inner braces fill the part shared with the readable model, client id and discovery
    // endpoint; the secret is the field that exists only in the edit.
    n.oidcAuthProvider = model::OidcAuthProviderEdit{{"client-1", op_.DiscoveryUrl()}, "secret-1"};
    return n;
  }
  // Turns a provider as returned into an edit that changes nothing. The returned model has no
  // client secret, so the edit carries nullopt, which keeps the stored one.
  model::AuthProviderEdit EditOf(const model::AuthProvider& p) {
    model::AuthProviderEdit e;
    e.name = p.name;
    e.enabledFg = p.enabledFg;
    e.oidcAuthProvider = model::OidcAuthProviderEdit{*p.oidcAuthProvider, std::nullopt};
    return e;
  }

  oidctest::Provider op_;
  Service* s_ = nullptr;
};

TEST_P(AuthProviderServiceTest, CreateChecksInOrderAndStoresNothingOnRefusal) {
  // The change is applied at once to a fresh record, and the closure holds its own copy; the
  // creation itself runs only when the closure is called.
  const auto with = [&](auto change) {
    auto n = New("Corp");
    change(n);
    return [this, n] { CreateAuthProvider(*s_, std::nullopt, n); };
  };
  using N = model::AuthProviderNew&;
  // The second case lacks the name and the OIDC details together, which pins the order: the name
  // is checked first.
  ExpectSentinel(ErrAuthProviderNameEmpty, {with([](N n) { n.name = ""; }), with([](N n) {
                                              n.name = "";
                                              n.oidcAuthProvider.reset();
                                            })});
  ExpectSentinel(ErrMissingOpenidConnectAuthProviderDetails, {with([](N n) { n.oidcAuthProvider.reset(); })});
  ExpectSentinel(ErrAuthProviderClientIDEmpty, {with([](N n) { n.oidcAuthProvider->clientId = ""; })});
  // An absent secret and an empty one are refused alike on creation, while an update takes the
  // absent one as "keep".
  ExpectSentinel(ErrAuthProviderClientSecretEmpty, {with([](N n) { n.oidcAuthProvider->clientSecret.reset(); }),
                                                    with([](N n) { n.oidcAuthProvider->clientSecret = ""; })});
  ExpectSentinel(ErrAuthProviderDiscoveryEndpointEmpty, {with([](N n) { n.oidcAuthProvider->discoveryEndpoint = ""; })});
  // The no-break space is the two bytes C2 A0 in UTF-8, so a check for ASCII blanks alone would
  // let that claim through. The last case is one byte over the limit of 100.
  ExpectSentinel(ErrInvalidExternalIdMatchingClaim,
                 {with([](N n) { n.externalIdMatchingClaim = ""; }), with([](N n) { n.externalIdMatchingClaim = "e mail"; }),
                  with([](N n) { n.externalIdMatchingClaim = "e\xC2\xA0mail"; }),  // no-break space
                  with([](N n) { n.externalIdMatchingClaim = std::string(101, 'c'); })});
  // The first address is expected to refuse the connection; the second reaches the test provider
  // but yields no discovery document. Both end in the same error.
  ExpectSentinel(ErrAuthProviderDiscoveryEndpointUnreachable,
                 {with([](N n) { n.oidcAuthProvider->discoveryEndpoint = "http://127.0.0.1:9/.well-known"; }),
                  with([this](N n) { n.oidcAuthProvider->discoveryEndpoint = op_.Issuer() + "/nothing"; /* no document */ })});
  ExpectSentinel(ErrInternalAuthProviderCreationForbidden,
                 {with([](N n) { n.authProviderType = model::AuthProviderType::Internal; })});
  // A count of one after all the refusals shows that none of them left a row behind.
  EXPECT_EQ(ReadAuthProviderReportBundle(*s_, tool::Context::Background(), {}).totalCount, 1);  // "internal" only
  // 100 bytes of a claim are accepted.
  auto n = New("Corp");
  n.externalIdMatchingClaim = std::string(100, 'c');
  EXPECT_NO_THROW(CreateAuthProvider(*s_, std::nullopt, n));
}

TEST_P(AuthProviderServiceTest, SecretsAndScimTokens) {
  const model::AuthProvider created = CreateAuthProvider(*s_, std::nullopt, New("Corp", true));
  EXPECT_EQ(created.externalIdMatchingClaim, "sub");
  // The secret is searched for in the whole serialised answer, so it would be found under whatever
  // field it slipped into.
  const std::string json = model::ToJson(created);
  EXPECT_EQ(json.find("secret-1"), std::string::npos) << json;
  // The token: "<id>:" and 44 characters, kept only as the digest of its secret.
  ASSERT_TRUE(created.scimToken);
  ASSERT_EQ(created.scimToken->size(), created.authProviderId.size() + 1 + 44);
  // Skips the id and the colon, because the stored digest covers the secret part alone and hashing
  // the full token would not match.
  const std::string secret = created.scimToken->substr(created.authProviderId.size() + 1);
  auto row = store::ReadAuthProviderEntity(*store_, tool::Context::Background(), nullptr, created.authProviderId);
  EXPECT_EQ(row.ScimTokenHash, hashPersonalAccessToken(secret));
  // Nobody passed these endpoints in: they were taken from the discovery document during the
  // creation.
  EXPECT_EQ(row.OidcAuthProviderTokenEndpoint, op_.Issuer() + "/token");
  EXPECT_EQ(row.OidcAuthProviderUserinfoEndpoint, op_.Issuer() + "/me");
  // Kept for the comparison after the update, where equal ciphertext shows that the stored secret
  // was left untouched.
  const auto storedSecret = row.EncryptedOidcAuthProviderClientSecret;
  // The token comes back from the creation, but a later read has nothing to rebuild it from, as
  // only the digest is stored.
  EXPECT_FALSE(ReadAuthProvider(*s_, tool::Context::Background(), created.authProviderId).scimToken);

  // An update without a secret keeps it; regenerating replaces the digest.
  auto edit = EditOf(created);
  edit.name = "Corp 2";
  edit.regenerateScimTokenFg = true;
  const auto updated = UpdateAuthProvider(*s_, created.authProviderId, edit);
  ASSERT_TRUE(updated.scimToken);
  // Both tokens begin with the same provider id, so a difference can only lie in the secret.
  EXPECT_NE(updated.scimToken, created.scimToken);
  row = store::ReadAuthProviderEntity(*store_, tool::Context::Background(), nullptr, created.authProviderId);
  EXPECT_EQ(row.EncryptedOidcAuthProviderClientSecret, storedSecret);
  EXPECT_EQ(row.ScimTokenHash, hashPersonalAccessToken(updated.scimToken->substr(created.authProviderId.size() + 1)));
  EXPECT_EQ(row.Name, "Corp 2");

  // Without SCIM the flag does nothing.
  const auto plain = CreateAuthProvider(*s_, std::nullopt, New("Plain"));
  edit = EditOf(plain);
  edit.regenerateScimTokenFg = true;
  EXPECT_FALSE(UpdateAuthProvider(*s_, plain.authProviderId, edit).scimToken);
  EXPECT_FALSE(store::ReadAuthProviderEntity(*store_, tool::Context::Background(), nullptr, plain.authProviderId).ScimTokenHash);
}

TEST_P(AuthProviderServiceTest, UpdateAndDeleteRules) {
  const auto created = CreateAuthProvider(*s_, std::nullopt, New("Corp"));
  auto edit = EditOf(created);
  // A disabled provider is saved without reading its document; an enabled one needs it.
  edit.enabledFg = false;
  // Nothing usable answers at this address, so the save below succeeds only if the document is not
  // requested.
  edit.oidcAuthProvider->discoveryEndpoint = "http://127.0.0.1:9/x";
  EXPECT_FALSE(UpdateAuthProvider(*s_, created.authProviderId, edit).enabledFg);
  // The same endpoint now has to be read, and the refusal must leave the stored provider disabled,
  // as the read after it checks.
  edit.enabledFg = true;
  ExpectSentinel(ErrAuthProviderDiscoveryEndpointUnreachable, {[&] { UpdateAuthProvider(*s_, created.authProviderId, edit); }});
  EXPECT_FALSE(ReadAuthProvider(*s_, tool::Context::Background(), created.authProviderId).enabledFg);

  model::AuthProviderEdit internal;
  internal.name = "x";
  ExpectSentinel(ErrInternalAuthProviderNotUpdatable, {[&] { UpdateAuthProvider(*s_, "internal", internal); }});
  ExpectSentinel(ErrInternalAuthProviderNotDeletable, {[&] { DeleteAuthProvider(*s_, "internal"); }});
  // The edit is still enabled with the unreachable endpoint, so getting "not found" shows that the
  // provider is looked up before its document is requested.
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateAuthProvider(*s_, "nope", edit); }, [&] { DeleteAuthProvider(*s_, "nope"); },
                                   [&] { ReadAuthProvider(*s_, tool::Context::Background(), "nope"); }});

  // Deleting takes the provider's users with it.
  const auto user = CreateOidcUser(*s_, created.authProviderId, "alice", "Alice", "");
  EXPECT_EQ(DeleteAuthProvider(*s_, created.authProviderId).name, "Corp");
  // The user is looked up by its own id, so this fails only if its row went too, not merely
  // because its provider is missing.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadUser(*s_, tool::Context::Background(), user.userId); }, [&] { ReadAuthProvider(*s_, tool::Context::Background(), created.authProviderId); }});
}

TEST_P(AuthProviderServiceTest, MainProviderFromTheCommandLine) {
  // Nothing without any setting; all four are needed to create it.
  UpdateMainOidcAuthProviderFromServerConfig(*s_);
  EXPECT_EQ(ReadAuthProviderReportBundle(*s_, tool::Context::Background(), {}).totalCount, 1);
  // One setting is enough to ask for the provider, and from then on a missing one is an error
  // instead of a silent skip.
  config_->SetMainOidcAuthProviderClientId("client-1");
  try {
    UpdateMainOidcAuthProviderFromServerConfig(*s_);
    ADD_FAILURE() << "created without a name";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "main oidc auth provider name is missing");
  }
  config_->SetMainOidcAuthProviderName("Main");
  config_->SetMainOidcAuthProviderClientSecret("secret-1");
  config_->SetMainOidcAuthProviderDiscoveryEndpoint(op_.DiscoveryUrl());
  // Through the service start, as `run` does.
  CloseService();
  // Closing ends the old service, so the pointer must be set again before it is used.
  s_ = &OpenService();
  const auto created = ReadAuthProvider(*s_, tool::Context::Background(), "mainoidc");
  EXPECT_EQ(created.externalIdMatchingClaim, "sub");
  EXPECT_EQ(created.oidcAuthProvider->clientId, "client-1");
  const auto secret = store::ReadAuthProviderEntity(*store_, tool::Context::Background(), nullptr, "mainoidc").EncryptedOidcAuthProviderClientSecret;

  // A later start with another client id and secret refreshes it.
  config_->SetMainOidcAuthProviderClientId("client-2");
  config_->SetMainOidcAuthProviderClientSecret("secret-2");
  CloseService();
  s_ = &OpenService();
  EXPECT_EQ(ReadAuthProvider(*s_, tool::Context::Background(), "mainoidc").oidcAuthProvider->clientId, "client-2");
  // The secret cannot be read back through the model, so a changed ciphertext is the sign that it
  // was replaced.
  EXPECT_NE(store::ReadAuthProviderEntity(*store_, tool::Context::Background(), nullptr, "mainoidc").EncryptedOidcAuthProviderClientSecret, secret);
  EXPECT_EQ(ReadAuthProvider(*s_, tool::Context::Background(), "mainoidc").name, "Main");

  // An unreadable document of an enabled "mainoidc" fails the start's step.
  config_->SetMainOidcAuthProviderDiscoveryEndpoint("http://127.0.0.1:9/x");
  // The step is called directly here, so its failure reaches the check as thrown.
  ExpectSentinel(ErrAuthProviderDiscoveryEndpointUnreachable, {[&] { UpdateMainOidcAuthProviderFromServerConfig(*s_); }});
}

TEST_P(AuthProviderServiceTest, LoginProviderList) {
  const auto corp = CreateAuthProvider(*s_, std::nullopt, New("Corp"));
  auto off = New("Off");
  // A disabled provider can be created, but the login list must leave it out.
  off.enabledFg = false;
  CreateAuthProvider(*s_, std::nullopt, off);
  const std::string binding = NewLoginBindingValue();
  ASSERT_TRUE(IsLoginBindingValue(binding));
  const auto list = ReadLoginAuthProviders(*s_, binding);
  ASSERT_EQ(list.size(), 2u);  // by name: "Corp", "Internal users"
  EXPECT_EQ(list[0].name, "Corp");
  // FormEncode with an empty key gives "=value", and substr(1) drops the equals sign, leaving just
  // the encoded external URL. The state joins provider id and binding value with a dot.
  EXPECT_EQ(list[0].oidcAuthProviderAuthorizationUrl,
            op_.Issuer() + "/auth?client_id=client-1&redirect_uri=" + tool::FormEncode({{"", ReadGlobalReport(*s_)->externalUrl}}).substr(1) +
                "%2Foidc%2Fcallback&response_type=code&scope=openid+profile&state=" + corp.authProviderId + "." + binding);
  EXPECT_EQ(list[1].authProviderId, "internal");
  EXPECT_EQ(list[1].oidcAuthProviderAuthorizationUrl, "");

  // The dot is outside the alphabet and is also the separator inside the state; the equals sign is
  // the padding that a binding value never carries.
  for (const char* bad : {"", "short", "x.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx="})
    EXPECT_FALSE(IsLoginBindingValue(bad)) << bad;
}

QUARVEL_STORE_TEST_SUITE(AuthProviderServiceTest);

}  // namespace
}  // namespace quarvel::service
