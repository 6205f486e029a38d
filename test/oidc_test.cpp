// OIDC login of a real browser (headless Chromium through chromedriver) on the real binary,
// against the OpenID provider that scripts/test-services.sh starts on loopback. Skipped outside
// `make test` (no provider) or where chromedriver is missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "test/process.h"
#include "test/running_server.h"

namespace quarvel::test {
namespace {

using nlohmann::json;

// An unset variable and an empty one look the same to callers, and SetUp skips for either.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

class OidcBrowserTest : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running, so the body can rely on the provider,
  // chromedriver and the port.
  void SetUp() override {
    if (Env("QUARVEL_TEST_OIDC_ISSUER").empty()) GTEST_SKIP() << "no OpenID provider (scripts/test-services.sh starts one)";
    if (::access("/usr/bin/chromedriver", X_OK) != 0) GTEST_SKIP() << "chromedriver is not installed";
    // Given from outside and not picked free like in other tests: an OpenID provider accepts only
    // redirect addresses registered with it, and those include the port.
    port_ = std::stoi(Env("QUARVEL_TEST_OIDC_APP_PORT"));
    app_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  // One browser login through the provider; a fresh browser profile each time.
  json Login(const std::string& providerId, const std::string& login) {
    // The counter gives browser-1, browser-2 and so on. With a shared profile, cookies of an
    // earlier login could let the browser pass without signing in again.
    const std::string profile = dir_.Path() + "/browser-" + std::to_string(++logins_);
    const ProcessResult r = RunProcess("/usr/bin/python3", {script_, app_, providerId, login, profile}, dir_.Path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The script prints its result as JSON on standard output; a failed script gives a null value,
    // with its error output in the failure message.
    return r.exitCode == 0 ? json::parse(r.out) : json();
  }

  // Holds the server's data as well as the browser profiles.
  TempDir dir_;
  int port_ = 0;
  std::string app_;
  std::string script_ = std::string(QUARVEL_SOURCE_DIR) + "/test/oidc_login.py";
  int logins_ = 0;
};

TEST_F(OidcBrowserTest, MainProviderLoginCreatesTheUserOnceAndProvisionedProvidersRefuseStrangers) {
  const std::string discovery = Env("QUARVEL_TEST_OIDC_ISSUER") + "/.well-known/openid-configuration";
  RunningServer server(dir_.Path(), port_,
                       {"-set-external-url", app_, "-set-main-oidc-auth-provider-name", "Company SSO",
                        "-set-main-oidc-auth-provider-client-id", Env("QUARVEL_TEST_OIDC_CLIENT_ID"),
                        "-set-main-oidc-auth-provider-client-secret", Env("QUARVEL_TEST_OIDC_CLIENT_SECRET"),
                        "-set-main-oidc-auth-provider-discovery-endpoint", discovery});
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();

  const json first = Login("mainoidc", "alice");
  ASSERT_TRUE(first["error"].is_null()) << first;
  ASSERT_TRUE(first["tokenId"].is_string()) << first;
  // Compares the user id the login gave with the one in the profile, so that both speak of the
  // same user.
  EXPECT_EQ(first["profile"]["userId"], first["userId"]);
  EXPECT_EQ(first["profile"]["authProviderId"], "mainoidc");
  EXPECT_EQ(first["profile"]["fullName"], "User alice");
  // The second login finds the same user.
  const json second = Login("mainoidc", "alice");
  EXPECT_EQ(second["profile"]["userId"], first["userId"]) << second;
  // The user stays the same but each login gets a token of its own.
  EXPECT_NE(second["tokenId"], first["tokenId"]);

  // A provider that provisions its users over SCIM refuses one it does not know.
  httplib::Client& api = server.Client();
  const auto token = api.Post("/api/v1/token?grant_type=password&username=admin&password=brisket");
  ASSERT_TRUE(token && token->status == 200);
  const httplib::Headers admin = {{"Authorization", "Bearer " + json::parse(token->body)["access_token"].get<std::string>()}};
  // Uses the same client and discovery address as the main provider, so the sign-in itself works
  // and only the SCIM setting differs. The "sub" claim is what gets matched against a user's
  // externalId.
  const json scim = {{"authProviderType", "OIDC"}, {"name", "Provisioned"}, {"enabledFg", true}, {"scimEnabledFg", true},
                     {"externalIdMatchingClaim", "sub"},
                     {"oidcAuthProvider", {{"clientId", Env("QUARVEL_TEST_OIDC_CLIENT_ID")}, {"discoveryEndpoint", discovery},
                                           {"clientSecret", Env("QUARVEL_TEST_OIDC_CLIENT_SECRET")}}}};
  const auto created = api.Post("/api/v1/authProviders", admin, scim.dump(), "application/json");
  ASSERT_TRUE(created && created->status == 201) << (created ? created->body : "");
  // No user has been provisioned for this provider, so nothing can match bob. The refusal comes
  // from the server after the provider has accepted him.
  const json refused = Login(json::parse(created->body)["authProviderId"], "bob");
  EXPECT_EQ(refused["error"],
            "This user account has not been provisioned yet, or the authProvider user matching claim does not match the "
            "provisioned externalId");
  EXPECT_TRUE(refused["tokenId"].is_null());
}

}  // namespace
}  // namespace quarvel::test
