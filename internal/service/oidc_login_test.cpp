/*
 * Drives OidcLogin against a provider on a loopback port and a real store. SetUp opens the
 * service, stores an OIDC provider that matches on "sub" and makes a binding value; Login then
 * hands the fake provider an ID token and plays the browser's return. Tests steer the fake through
 * its public fields, which keep their value until set again, so the order of steps within a test
 * matters. Outcomes are judged by the exact message, the stored user and the number of users.
 */
#include "internal/service/oidc_login.h"

#include <gtest/gtest.h>

#include <ctime>

#include "internal/service/auth_provider.h"
#include "internal/service/oidc_test_provider.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/user.h"
#include "internal/store/user.h"

namespace quarvel::service {
namespace {

constexpr const char* kUnknownProvider = "Unknown authProvider";
// Shared by all ID token failures, so a test sees that a token was refused but not by which check.
constexpr const char* kBadIdToken = "Unable to parse OIDC tokenId";

class OidcLoginTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp ends only that function; without this return the lines below would
    // run on a fixture that was not set up.
    if (IsSkipped()) return;
    UseAesSecretEncryption();
    s_ = &OpenService();
    providerId_ = Create("Corp", "sub", false);
    // Login puts this value both into the state and into the cookie, which is what makes the two
    // agree.
    binding_ = NewLoginBindingValue();
  }
  // The client id and secret are fixed: tokens must name "client-1" as audience, and "secret-1" is
  // the key an HS256 token needs to pass.
  model::AuthProviderId Create(const std::string& name, const std::string& claim, bool scim) {
    model::AuthProviderNew n;
    n.authProviderType = model::AuthProviderType::Oidc;
    n.name = name;
    n.enabledFg = true;
    n.scimEnabledFg = scim;
    n.externalIdMatchingClaim = claim;
    n.oidcAuthProvider = model::OidcAuthProviderEdit{{"client-1", op_.DiscoveryUrl()}, "secret-1"};
    return CreateAuthProvider(*s_, std::nullopt, n).authProviderId;
  }
  // The browser's return with the binding cookie, the provider answering with this ID token.
  OidcLoginResult Login(const std::string& idToken, const std::optional<model::AuthProviderId>& provider = std::nullopt) {
    // The fake answers with this token only while tokenBody is empty; a test that has set
    // tokenBody must clear it first.
    op_.Set(idToken);
    return OidcLogin(*s_, {"", provider.value_or(providerId_) + "." + binding_, "code-1", binding_});
  }
  std::string ExternalId(const model::UserId& id) {
    return store::ReadUserEntity(*store_, tool::Context::Background(), nullptr, id).OidcUserExternalUserId.value_or("");
  }
  // Compared before and after a login, since the store may already hold users of its own.
  std::int64_t Users() { return store::ReadUserReportEntityCount(*store_, tool::Context::Background(), nullptr, {}); }

  // A new fixture object is made for each test, so the keys, the answers and the fetch count start
  // afresh.
  oidctest::Provider op_;
  // Points at the service that OpenService returned; it is not released here.
  Service* s_ = nullptr;
  model::AuthProviderId providerId_;
  std::string binding_;
};

TEST_P(OidcLoginTest, FirstLoginCreatesTheUserAndTheNextFindsIt) {
  const std::int64_t before = Users();
  // The extra members are pasted into the JSON after the standard claims, hence the leading comma.
  const auto first = Login(op_.Token("RS256", op_.Claims("client-1", ",\"picture\":\"https://p/a.png\"")));
  ASSERT_EQ(first.errorMessage, "");
  EXPECT_EQ(first.tokenId.size(), 44u);
  const model::User user = ReadUser(*s_, tool::Context::Background(), first.userId);
  EXPECT_EQ(user.fullName, "Alice Doe");
  EXPECT_EQ(user.authProviderId, providerId_);
  EXPECT_EQ(ExternalId(first.userId), "alice");
  EXPECT_EQ(Users(), before + 1);
  // The code went to the provider with the client's credentials, in sorted form order.
  EXPECT_EQ(op_.LastTokenRequest().body.rfind("client_id=client-1&client_secret=secret-1&code=code-1&grant_type=authorization_code&redirect_uri=", 0), 0u);

  // Other algorithms that the provider announces; the same user each time.
  for (const char* alg : {"PS256", "ES256"}) {
    // PS256 signs with the same RSA key as RS256, while ES256 uses the EC key, so the key id also
    // has to pick the right key of the set.
    const auto again = Login(op_.Token(alg, op_.Claims("client-1")));
    EXPECT_EQ(again.errorMessage, "") << alg;
    EXPECT_EQ(again.userId, first.userId) << alg;
  }
  EXPECT_EQ(Users(), before + 1);
}

TEST_P(OidcLoginTest, ForgedOrForeignIdTokensAreRefused) {
  const long now = static_cast<long>(std::time(nullptr));
  EVP_PKEY* other = EVP_RSA_gen(2048);
  // Pieces for claims written by hand: iss has no comma of its own, while times starts with one
  // and is appended after other members.
  const std::string iss = "\"iss\":\"" + op_.Issuer() + "\"";
  const std::string times = ",\"iat\":" + std::to_string(now) + ",\"exp\":" + std::to_string(now + 3600);
  const std::string good = op_.Token("RS256", op_.Claims("client-1"));
  std::string tampered = good;
  // The dot ends the header, so this is the fifth character of the claims part. It turns "c" into
  // "b", which is still base64url and makes the name "iss" read "ios"; the text stays decodable
  // JSON under a signature that no longer fits.
  tampered[good.find('.') + 5] ^= 1;  // one claim character changed under the same signature
  // The expired and not yet valid cases lie 600 seconds off, well beyond the 60 of
  // kClockSkewSeconds, so the tolerance cannot let them through. The fake's default algorithms do
  // not include HS256.
  const struct {
    const char* name;
    std::string token;
  } cases[] = {
      {"another key", op_.Token("RS256", op_.Claims("client-1"), "", other)},
      {"claims changed after signing", tampered},
      {"unsigned", op_.Token("none", op_.Claims("client-1"))},
      // HS256 keyed with the provider's published key: not announced, and never keyed from the JWKS.
      {"HS256 with the public key", op_.Token("HS256", op_.Claims("client-1"), op_.Jwks())},
      {"HS256 with the client secret but not announced", op_.Token("HS256", op_.Claims("client-1"), "secret-1")},
      {"another client", op_.Token("RS256", op_.Claims("client-2"))},
      {"another issuer", op_.Token("RS256", "{\"iss\":\"http://evil\",\"sub\":\"alice\",\"aud\":\"client-1\"" + times + "}")},
      {"expired", op_.Token("RS256", "{" + iss + ",\"sub\":\"alice\",\"aud\":\"client-1\",\"exp\":" + std::to_string(now - 600) + "}")},
      {"no expiry", op_.Token("RS256", "{" + iss + ",\"sub\":\"alice\",\"aud\":\"client-1\"}")},
      {"not yet valid", op_.Token("RS256", "{" + iss + ",\"sub\":\"alice\",\"aud\":\"client-1\",\"nbf\":" +
                                               std::to_string(now + 600) + times + "}")},
      {"not a JWT", "abc"},
      {"empty", ""},
  };
  const std::int64_t before = Users();
  // The messages are all the same, so the case name is what identifies a failure.
  for (const auto& c : cases) EXPECT_EQ(Login(c.token).errorMessage, kBadIdToken) << c.name;
  EXPECT_EQ(Users(), before);
  // The tokens were signed while the table was built, so the key is no longer needed.
  EVP_PKEY_free(other);

  // HS256 keyed with the client secret passes once the provider announces it.
  op_.algorithms = "[\"HS256\"]";
  EXPECT_EQ(Login(op_.Token("HS256", op_.Claims("client-1"), "secret-1")).errorMessage, "");
  // The key set still holds the RSA key; the token is refused because RS256 is no longer among the
  // announced algorithms.
  EXPECT_EQ(Login(op_.Token("RS256", op_.Claims("client-1"))).errorMessage, kBadIdToken);
  // A list audience holding the client.
  op_.algorithms = "[\"RS256\"]";
  EXPECT_EQ(Login(op_.Token("RS256", "{" + iss + ",\"sub\":\"alice\",\"aud\":[\"x\",\"client-1\"]" + times + "}")).errorMessage, "");
}

TEST_P(OidcLoginTest, RotatedKeysAreFetchedAgain) {
  ASSERT_EQ(Login(op_.Token("RS256", op_.Claims("client-1"))).errorMessage, "");
  ASSERT_EQ(Login(op_.Token("RS256", op_.Claims("client-1"))).errorMessage, "");
  // Two logins, one fetch: the second token names a key id that the held set already has.
  EXPECT_EQ(op_.jwksFetches, 1);  // cached
  // Changes the key id from "rsa-0" to "rsa-1". The held set lacks that id, which is what triggers
  // the second fetch.
  op_.RotateRsaKey();
  EXPECT_EQ(Login(op_.Token("RS256", op_.Claims("client-1"))).errorMessage, "");
  EXPECT_EQ(op_.jwksFetches, 2);
}

TEST_P(OidcLoginTest, TheAnswerMustBelongToThisBrowserAndAUsableProvider) {
  const std::string token = op_.Token("RS256", op_.Claims("client-1"));
  // The table calls OidcLogin directly, without the Login helper, so the token has to be set here.
  op_.Set(token);
  const std::string state = providerId_ + "." + binding_;
  // These cases end before the code is exchanged. One joins id and binding without the dot, and
  // "internal" names a stored provider that is not of the OIDC type, so it fails later than the
  // unknown id "nope".
  const struct {
    OidcCallbackRequest request;
    std::string message;
  } cases[] = {
      {{"access_denied", state, "", binding_}, "access_denied"},
      {{"", state, "code-1", std::nullopt}, kUnknownProvider},
      {{"", state, "code-1", NewLoginBindingValue()}, kUnknownProvider},
      {{"", providerId_ + binding_, "code-1", binding_}, kUnknownProvider},
      {{"", "nope." + binding_, "code-1", binding_}, kUnknownProvider},
      {{"", "internal." + binding_, "code-1", binding_}, "Wrong authProvider"},
  };
  for (const auto& c : cases) EXPECT_EQ(OidcLogin(*s_, c.request).errorMessage, c.message) << c.request.state;

  // The provider's own failures.
  op_.tokenStatus = 400;
  EXPECT_EQ(Login(token).errorMessage, "Unable to retrieve token from authProvider");
  // Run looks at the status before the body, so the body cases below need 200 again.
  op_.tokenStatus = 200;
  op_.tokenBody = "not json";
  EXPECT_EQ(Login(token).errorMessage, "Unable to parse token from authProvider");
  op_.tokenBody = "{\"error\":\"invalid_grant\"}";
  EXPECT_EQ(Login(token).errorMessage, "invalid_grant");
  // The ID token in this answer is good, but the fake's userinfo accepts only the access token
  // "at-1".
  op_.tokenBody = "{\"access_token\":\"other\",\"id_token\":\"" + token + "\"}";  // userinfo answers 401
  EXPECT_EQ(Login(token).errorMessage, "Unable to retrieve userinfo from authProvider");
  // Back to the standard answer with "at-1", so that userinfo is reached and its list, which is
  // not an object, fails to decode.
  op_.tokenBody = "";
  op_.userinfo = "[1]";
  EXPECT_EQ(Login(token).errorMessage, "Unable to decode userinfo from authProvider");

  // A stored secret that does not decrypt.
  RawDatabase()->Session()->Exec(
      "UPDATE auth_provider SET encrypted_oidc_auth_provider_client_secret = 'bm61HXVoBMeeNU==' WHERE auth_provider_id = :id",
      {{"id", providerId_}});
  // The secret is decrypted before the token request, so the answers set on the fake play no part
  // here.
  EXPECT_EQ(Login(token).errorMessage, "Unable to read OIDC client secret");

  // A disabled provider.
  auto edit = model::AuthProviderEdit{};
  edit.name = "Corp";
  edit.enabledFg = false;
  edit.oidcAuthProvider = model::OidcAuthProviderEdit{{"client-1", op_.DiscoveryUrl()}, std::nullopt};
  UpdateAuthProvider(*s_, providerId_, edit);
  op_.userinfo = "{}";
  // The enabled flag is checked before the secret is decrypted, so the secret damaged above cannot
  // change this message.
  EXPECT_EQ(Login(token).errorMessage, "Disabled authProvider");
}

TEST_P(OidcLoginTest, ClaimsFromTheIdTokenAndUserinfo) {
  // A numeric subject keeps its decimal form.
  const auto numeric = Login(op_.Token("RS256", op_.Claims("client-1", "", "12345")));
  ASSERT_EQ(numeric.errorMessage, "");
  // The subject was sent as the JSON number 12345, without quotes, and is stored as text.
  EXPECT_EQ(ExternalId(numeric.userId), "12345");

  // A matching claim found only in userinfo; userinfo without "name" keeps the ID token's.
  const auto byMail = Create("Mail", "email", false);
  // This provider matches on "email", which the ID token lacks, so the value has to come from
  // here.
  op_.userinfo = "{\"sub\":\"alice\",\"email\":\"alice@example.test\"}";
  const auto mail = Login(op_.Token("RS256", op_.Claims("client-1")), byMail);
  ASSERT_EQ(mail.errorMessage, "");
  const auto user = ReadUser(*s_, tool::Context::Background(), mail.userId);
  EXPECT_EQ(ExternalId(mail.userId), "alice@example.test");
  // The merge skips the empty name of userinfo; otherwise it would have wiped the one from the ID
  // token.
  EXPECT_EQ(user.fullName, "Alice Doe");

  // Neither has the claim.
  op_.userinfo = "{\"sub\":\"alice\"}";
  EXPECT_EQ(Login(op_.Token("RS256", op_.Claims("client-1")), byMail).errorMessage,
            "The authProvider did not return the configured user matching claim");
  // No name anywhere: a new user cannot be made.
  op_.userinfo = "{\"sub\":\"bob\"}";
  // An empty name makes Claims leave the member out. "bob" is not stored yet, so the login tries
  // to create him and fails on the full name.
  EXPECT_EQ(Login(op_.Token("RS256", op_.Claims("client-1", "", "\"bob\"", ""))).errorMessage, "User full name is empty");
}

TEST_P(OidcLoginTest, ProvisionedProvidersAndDisabledUsers) {
  const auto scim = Create("Scim", "sub", true);
  const std::int64_t before = Users();
  EXPECT_EQ(Login(op_.Token("RS256", op_.Claims("client-1")), scim).errorMessage,
            "This user account has not been provisioned yet, or the authProvider user matching claim does not match the "
            "provisioned externalId");
  // The refusal must come before creation, so the count has not moved.
  EXPECT_EQ(Users(), before);

  // The same subject at the provider without SCIM does get a user: the rule belongs to the
  // provider, not to the claim value.
  const auto first = Login(op_.Token("RS256", op_.Claims("client-1")));
  ASSERT_EQ(first.errorMessage, "");
  DisableUser(*s_, first.userId);
  const auto refused = Login(op_.Token("RS256", op_.Claims("client-1")));
  EXPECT_EQ(refused.errorMessage, "This user account has been disabled");
  // A disabled user is found and matched, yet no token is made.
  EXPECT_EQ(refused.tokenId, "");
  EXPECT_TRUE(ReadUser(*s_, tool::Context::Background(), first.userId).lastLoginTs);
}

QUARVEL_STORE_TEST_SUITE(OidcLoginTest);

}  // namespace
}  // namespace quarvel::service
