/*
 * Drives the auth provider routes through the API server, with a test OIDC provider supplying a
 * discovery address that answers. One test takes a provider from creation through reads and
 * refusals to deletion; the other follows the login binding value from the cookie into the
 * authorization URL and back. Both start by creating the same provider, next to the internal one
 * that is already there.
 */
#include <gtest/gtest.h>

#include "internal/service/oidc_test_provider.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

class AuthProviderApiTest : public ApiServerTest {
 protected:
  // Builds a valid creation body. Tests that need a bad one change a single part of a copy, so the
  // refusal can come only from that part.
  json NewProvider() const {
    return {{"authProviderType", "OIDC"},
            {"name", "Corp"},
            {"enabledFg", true},
            {"scimEnabledFg", false},
            {"externalIdMatchingClaim", "sub"},
            {"oidcAuthProvider", {{"clientId", "client-1"}, {"discoveryEndpoint", op_.DiscoveryUrl()}, {"clientSecret", "s3cret"}}}};
  }
  // Lives as long as the test, so its discovery address can be reached whenever a provider is
  // created.
  service::oidctest::Provider op_;
};

TEST_P(AuthProviderApiTest, ProvidersOverTheApi) {
  const Answer created = Call("POST", "/authProviders", admin_, NewProvider().dump());
  ASSERT_EQ(created.status, 201);
  // The comparison covers the whole object, so it also proves that the clientSecret sent in is
  // left out of the answer.
  EXPECT_EQ(created.body["oidcAuthProvider"], json({{"clientId", "client-1"}, {"discoveryEndpoint", op_.DiscoveryUrl()}}));
  EXPECT_FALSE(created.body.contains("scimToken"));
  const std::string id = created.body["authProviderId"];
  EXPECT_EQ(Call("GET", "/authProviders/" + id, admin_).body, created.body);
  // Two, because the internal provider is enabled and counted beside the new one.
  EXPECT_EQ(Call("GET", "/authProviderReports", admin_, R"({"enabledFg": true})").body["totalCount"], 2);

  json bad = NewProvider();
  // A loopback port where no server is expected, so the discovery request fails without leaving
  // the machine.
  bad["oidcAuthProvider"]["discoveryEndpoint"] = "http://127.0.0.1:9/x";
  EXPECT_EQ(Call("POST", "/authProviders", admin_, bad.dump()).body,
            Error("invalid_request", "Auth provider discovery endpoint is unreachable"));
  bad.erase("oidcAuthProvider");
  EXPECT_EQ(Call("POST", "/authProviders", admin_, bad.dump()).status, 500);
  // The provider with the id "internal" can be neither edited nor deleted, even by an
  // administrator.
  EXPECT_EQ(Call("PUT", "/authProviders/internal", admin_, R"({"name": "x"})").body,
            Error("forbidden", "Internal auth provider is not updatable"));
  EXPECT_EQ(Call("DELETE", "/authProviders/internal", admin_).body, Error("forbidden", "Internal auth provider is not deletable"));
  EXPECT_EQ(Call("DELETE", "/authProviders/" + id, admin_).body["name"], "Corp");
  EXPECT_EQ(Call("GET", "/authProviders/" + id, admin_).status, 404);
}

TEST_P(AuthProviderApiTest, LoginProviderListGivesTheBrowserItsBindingValue) {
  ASSERT_EQ(Call("POST", "/authProviders", admin_, NewProvider().dump()).status, 201);
  const http::ResponseWriter first = Send("GET", "/loginAuthProviders");
  ASSERT_EQ(first.status, 200);
  const std::string cookie(first.headers.Get("Set-Cookie"));
  ASSERT_EQ(cookie.rfind("oidcLoginState=", 0), 0u) << cookie;
  // "oidcLoginState=" is 15 characters long and the value after it is 43, hence substr(15, 43).
  const std::string binding = cookie.substr(15, 43);
  // There is no Secure attribute here because the external URL in this setup doesn't begin with
  // https:.
  EXPECT_EQ(cookie, "oidcLoginState=" + binding + "; Path=/; HttpOnly; SameSite=Lax");
  const json list = json::parse(first.body);
  ASSERT_EQ(list.size(), 2u);
  const std::string url = list[0]["oidcAuthProviderAuthorizationUrl"];
  // The last 44 characters of the URL are a dot and the 43 of the binding.
  EXPECT_EQ(url.substr(url.size() - 44), "." + binding);
  // The internal provider is listed too, with an empty URL, since it has no outside login page.
  EXPECT_EQ(list[1]["oidcAuthProviderAuthorizationUrl"], "");

  // The browser keeps its value; a malformed one is replaced.
  http::Headers kept;
  kept.Set("Cookie", "a=b; oidcLoginState=" + binding);
  EXPECT_EQ(Send("GET", "/loginAuthProviders", "", std::nullopt, kept).headers.Get("Set-Cookie"), cookie);
  http::Headers forged;
  forged.Set("Cookie", "oidcLoginState=x.y");
  const std::string replaced(Send("GET", "/loginAuthProviders", "", std::nullopt, forged).headers.Get("Set-Cookie"));
  // Equal length shows that a full new value was issued in place of "x.y"; the next check shows
  // that it isn't the earlier one.
  EXPECT_EQ(replaced.size(), cookie.size());
  EXPECT_NE(replaced, cookie);
}

QUARVEL_STORE_TEST_SUITE(AuthProviderApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
