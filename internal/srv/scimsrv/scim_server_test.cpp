/*
 * Tests the SCIM routes by handing built requests straight to a router, without a network
 * connection, and reading back status, headers and JSON body. The fixture opens the service,
 * registers the routes under "/scim/v2" and creates two providers, whose tokens then stand for two
 * separate identity providers. Requests go through Call, which uses the first provider's token
 * unless the test gives another header. Logins go through the service itself with a fake OpenID
 * provider, so that the effect of provisioning on a login can be seen. Each test builds its own
 * users and groups by requests, and later steps rely on the state left by earlier ones.
 */
#include "internal/srv/scimsrv/scim_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <functional>
#include <latch>
#include <thread>

#include "internal/service/auth_provider.h"
#include "internal/service/global.h"
#include "internal/service/login.h"
#include "internal/service/oidc_login.h"
#include "internal/service/oidc_test_provider.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/team.h"
#include "internal/service/user.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/user.h"

namespace quarvel::scimsrv {
namespace {

using nlohmann::json;

// What a test sees of a response. The text is kept beside the parsed body because the parsed form
// sorts its keys and so loses the order in which they were written.
struct Answer {
  int status = 0;
  http::Headers headers;
  json body;  // null without a body
  std::string text;
};

// Fixture with one server and two providers, "Corp" and "Other". The routes are registered with a
// reference to the server, so server_ has to stay alive for as long as router_ serves requests.
class ScimServerTest : public service::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // The base class may skip the test. GoogleTest does not leave this method by itself then, so
    // without the return the setup would go on.
    if (IsSkipped()) return;
    UseAesSecretEncryption();
    s_ = &OpenService();
    server_ = ScimServer::New(*config_, *s_, router_.Prefix("/scim/v2"));
    token_ = AddProvider("Corp", providerId_);
    otherToken_ = AddProvider("Other", otherId_);
  }

  // A SCIM-enabled OIDC provider (matching claim "sub") of the fake OpenID provider; gives its token.
  std::string AddProvider(const std::string& name, model::AuthProviderId& id) {
    // The id goes out through the parameter and the token through the return value, as tests need
    // both: the id for logins and forged tokens, the token for requests.
    model::AuthProviderNew n;
    n.authProviderType = model::AuthProviderType::Oidc;
    n.name = name;
    n.enabledFg = true;
    n.scimEnabledFg = true;
    // Ties the two halves of the login tests together: the "sub" claim of a login is matched with
    // the externalId that was provisioned, for example "sub-ann".
    n.externalIdMatchingClaim = "sub";
    n.oidcAuthProvider = model::OidcAuthProviderEdit{{"client-1", op_.DiscoveryUrl()}, "secret-1"};
    const model::AuthProvider p = service::CreateAuthProvider(*s_, std::nullopt, n);
    id = p.authProviderId;
    return p.scimToken.value_or("");
  }

  // Sends one request through the router and gives the answer. Without an authorization the first
  // provider's token is used; an empty string is different, as it sets an empty header and so
  // tests the missing token.
  Answer Call(const std::string& method, const std::string& target, const std::string& body = "",
              std::optional<std::string> authorization = std::nullopt) {
    http::Request r;
    r.method = method;
    // A target that already starts with the prefix is taken as it is. This lets a test reach
    // "/scim/v2" itself, which would otherwise become "/scim/v2/scim/v2".
    http::SetTarget(r, target.starts_with("/scim/v2") ? target : "/scim/v2" + target);
    r.headers.Set("Authorization", authorization.value_or("Bearer " + token_));
    r.body = body;
    http::ResponseWriter w;
    router_.Serve(r, w);
    // The body starts as JSON null and stays so for an empty answer such as a 204; parsing the
    // empty text would throw.
    Answer a{w.status, w.headers, nullptr, w.body};
    if (!w.body.empty()) {
      // Checked here for each answer with a body, errors included, so the single tests need not
      // look at the content type.
      EXPECT_EQ(w.headers.Get("Content-Type"), "application/scim+json") << target;
      a.body = json::parse(w.body);
    }
    return a;
  }
  // Compares the whole SCIM error form, in which the status is a string: 404 is expected as "404".
  // With the default scimType the check also fails when an error carries a type the test did not
  // name. The body must be a JSON object, since value() throws on anything else.
  static void ExpectError(const Answer& a, int status, const std::string& detail, const std::string& scimType = "") {
    EXPECT_EQ(a.status, status) << a.body.dump();
    EXPECT_EQ(a.body.value("detail", ""), detail);
    EXPECT_EQ(a.body.value("status", ""), std::to_string(status));
    EXPECT_EQ(a.body.value("scimType", ""), scimType);
  }
  // The id of a new user.
  std::string CreateUser(const std::string& body) {
    // The status check does not stop the test; after a failed creation the id is an empty string
    // and the later steps fail too.
    const Answer a = Call("POST", "/Users", body);
    EXPECT_EQ(a.status, 201) << a.body.dump();
    return a.body.value("id", "");
  }
  // Member ids in the order of the answer, so comparisons check the sorting as well. The body is
  // const, and reading a missing key of a const JSON object is undefined: call it only for a group
  // that exists.
  std::vector<std::string> MemberIds(const std::string& groupId) {
    const Answer group = Call("GET", "/Groups/" + groupId);
    std::vector<std::string> ids;
    for (const auto& m : group.body["members"]) ids.push_back(m["value"]);
    return ids;
  }
  // A login at the fake provider as the person whose "sub" claim is sub.
  service::OidcLoginResult Login(const std::string& sub) {
    // A new binding for each login. It is passed twice, once joined to the provider id with a dot
    // and once alone.
    const std::string binding = service::NewLoginBindingValue();
    // The claim is given as JSON text, which is why the quotes are added around sub. The token has
    // to be set before the login that is to receive it.
    op_.Set(op_.Token("RS256", op_.Claims("client-1", "", "\"" + sub + "\"")));
    return service::OidcLogin(*s_, {"", providerId_ + "." + binding, "code-1", binding});
  }
  // Where the resources are, by the external URL of the settings.
  std::string Base() { return service::ReadGlobalReport(*s_)->externalUrl + "/scim/v2"; }
  // Whether a login's token still gives an enabled user. A service Error counts as "no", so a
  // token that is refused and one whose user is disabled look the same here.
  bool TokenWorks(const std::string& token) {
    try {
      return service::ReadBackendUserFromTokenId(*s_, token).effectiveEnabledFg;
    } catch (const Error&) {
      return false;
    }
  }

  service::oidctest::Provider op_;
  service::Service* s_ = nullptr;
  http::Router router_;
  std::unique_ptr<ScimServer> server_;
  model::AuthProviderId providerId_;
  model::AuthProviderId otherId_;
  std::string token_;
  std::string otherToken_;
};

// The order of the checks matters: a caller without a valid token must get 401 whatever the path
// or method, and so cannot learn which resources exist.
TEST_P(ScimServerTest, TokenCheckComesFirstThenPathAndMethod) {
  const auto withoutToken = [&](const std::string& method, const std::string& path, const std::string& header,
                                const std::string& detail) {
    const Answer a = Call(method, path, "", header);
    ExpectError(a, 401, detail);
    EXPECT_EQ(a.headers.Get("WWW-Authenticate"), "Bearer realm=\"Quarvel SCIM\"") << path;
    // A 401 must not name the allowed methods, which would tell about the path before the token is
    // accepted.
    EXPECT_FALSE(a.headers.Has("Allow")) << path;
  };
  withoutToken("GET", "/Users", "", "Missing bearer token");
  // The scheme is matched with its case: a valid token after "bearer" counts as missing, not as
  // invalid.
  withoutToken("GET", "/Users", "bearer " + token_, "Missing bearer token");
  // A provider id without ":" and a secret, and below a secret without an id, are malformed and so
  // count as missing.
  withoutToken("GET", "/Users", "Bearer " + providerId_, "Missing bearer token");
  withoutToken("GET", "/Users", "Bearer :" + token_.substr(token_.find(':') + 1), "Missing bearer token");
  // From here the form is right but the secret does not fit: first it is one character too long,
  // then it belongs to another provider than the id before it.
  withoutToken("GET", "/Users", "Bearer " + token_ + "x", "Invalid bearer token");
  withoutToken("GET", "/Users", "Bearer " + otherId_ + token_.substr(token_.find(':')), "Invalid bearer token");
  withoutToken("POST", "/bulk/", "", "Missing bearer token");
  // This method would give 405 with a good token; the unknown provider is answered first.
  withoutToken("DELETE", "/Users", "Bearer nobody:x", "Invalid bearer token");
  withoutToken("GET", "/Nowhere", "", "Missing bearer token");
  // Blanks and tabs around the token are ignored.
  EXPECT_EQ(Call("GET", "/ServiceProviderConfig", "", "Bearer   " + token_ + "  \t").status, 200);

  const struct {
    std::string method, path;
    int status;
    std::string allow, detail;
  } cases[] = {
      {"POST", "/ServiceProviderConfig", 405, "GET", "Method not allowed on this resource"},
      {"POST", "/ServiceProviderConfig/x", 404, "", "Unknown resource"},
      {"DELETE", "/Users", 405, "GET, POST", "Method not allowed on this resource"},
      {"POST", "/Users/abc", 405, "GET, PUT, PATCH, DELETE", "Method not allowed on this resource"},
      {"GET", "/users", 405, "GET, POST", "Method not allowed on this resource"},
      {"GET", "/Users/", 405, "GET, POST", "Method not allowed on this resource"},
      {"GET", "/resourceTypes/user", 405, "GET", "Method not allowed on this resource"},
      {"PATCH", "/Groups", 405, "GET, POST", "Method not allowed on this resource"},
      {"POST", "/bulk/", 501, "", "Bulk operations are not supported"},
      {"GET", "/Bulk", 501, "", "Bulk operations are not supported"},
      {"GET", "/Nowhere", 404, "", "Unknown resource"},
      {"GET", "/ResourceTypes/Nope", 404, "", "Unknown resource type"},
      {"GET", "/Schemas/nope", 404, "", "Unknown schema"},
  };
  // With a valid token the path decides. "/users" and "/Users/" are not routed as written but are
  // still recognised as the resource, so even GET gives 405 with "GET, POST". A further segment
  // below a resource without children, as in "/ServiceProviderConfig/x", gives 404. An empty allow
  // in the table means that no method may be named.
  for (const auto& c : cases) {
    const Answer a = Call(c.method, c.path);
    ExpectError(a, c.status, c.detail);
    EXPECT_EQ(a.headers.Get("Allow"), c.allow) << c.method << " " << c.path;
  }
  // The prefix itself reaches no route: 404 without a token.
  ExpectError(Call("GET", "/scim/v2", "", ""), 404, "Unknown resource");

  // A body over the limit is refused unread, in SCIM's form.
  http::Request big;
  // The request is built by hand because Call has no way to set the flag below.
  big.method = "POST";
  http::SetTarget(big, "/scim/v2/Users");
  EXPECT_EQ(router_.BodyLimitOf(big), http::kDefaultBodyLimit);
  // Set directly instead of sending a huge body. No Authorization header is given either, so 413
  // instead of 401 shows that the size is judged before the token.
  big.bodyTooLarge = true;
  http::ResponseWriter w;
  router_.Serve(big, w);
  EXPECT_EQ(w.status, 413);
  EXPECT_EQ(json::parse(w.body)["detail"], "Request body too large");
}

TEST_P(ScimServerTest, Discovery) {
  config_->SetExternalUrl("https://q.example");
  // The server takes its base URL from the global settings, not from the configuration, so the
  // changed value has to be carried over before the first request.
  service::UpdateGlobalExternalUrlFromServerConfig(*s_);
  // The query is there to show that discovery ignores a filter, even one that a user list would
  // refuse.
  const Answer config = Call("GET", "/ServiceProviderConfig?filter=x");
  ASSERT_EQ(config.status, 200);
  // The ordinary JSON type sorts keys, so the check of the key order would pass for any order. The
  // ordered type keeps the order of the text.
  const auto ordered = nlohmann::ordered_json::parse(config.text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticationSchemes", "bulk", "changePassword", "documentationUri", "etag",
                                            "filter", "meta", "patch", "schemas", "sort"}));
  EXPECT_EQ(config.body["meta"]["location"], "https://q.example/scim/v2/ServiceProviderConfig");
  EXPECT_EQ(config.body["filter"], json::parse(R"({"maxResults":200,"supported":true})"));
  EXPECT_EQ(config.body["patch"]["supported"], true);

  const Answer types = Call("GET", "/ResourceTypes");
  EXPECT_EQ(types.body["totalResults"], 2);
  EXPECT_EQ(types.body["Resources"][1]["endpoint"], "/Groups");
  // The id after the route is matched without regard to case, and the answer gives the proper
  // spelling "User". The route name before it is not: "/resourceTypes/user" answers 405.
  const Answer user = Call("GET", "/ResourceTypes/user");
  EXPECT_EQ(user.body["id"], "User");
  EXPECT_EQ(user.body["meta"]["location"], "https://q.example/scim/v2/ResourceTypes/User");
  const Answer schemas = Call("GET", "/Schemas");
  EXPECT_EQ(schemas.body["Resources"][0]["attributes"].size(), 5u);
  EXPECT_EQ(schemas.body["Resources"][0]["attributes"][3]["subAttributes"][1]["name"], "givenName");
  // Schema ids ignore case as well. The third attribute of a group is its member list, hence
  // multi-valued.
  EXPECT_EQ(Call("GET", "/Schemas/URN:IETF:PARAMS:SCIM:SCHEMAS:CORE:2.0:GROUP").body["attributes"][2]["multiValued"], true);
}

// The calls of an identity provider in the order it makes them, then logins of the people.
TEST_P(ScimServerTest, ProvisioningScenario) {
  // No displayName is sent; the full name "Ann Lee" has to be put together from the given and
  // family name.
  Answer created = Call("POST", "/Users",
                        R"({"schemas":["urn:ietf:params:scim:schemas:core:2.0:User"],"userName":"ann","externalId":"sub-ann",)"
                        R"("name":{"givenName":"Ann","familyName":"Lee"},"active":true})");
  ASSERT_EQ(created.status, 201) << created.body.dump();
  const std::string annId = created.body["id"];
  EXPECT_EQ(created.headers.Get("Location"), Base() + "/Users/" + annId);
  EXPECT_EQ(created.body["meta"]["location"], Base() + "/Users/" + annId);
  EXPECT_EQ(created.body["displayName"], "Ann Lee");
  EXPECT_EQ(created.body["name"], json::parse(R"({"formatted":"Ann Lee","givenName":"Ann","familyName":"Lee"})"));
  EXPECT_EQ(created.body["active"], true);

  // Decoded, the filter is userName eq "Ann" and finds "ann", as user names are compared without
  // case. The next filter shows that external ids are compared exactly: "SUB-ANN" does not find
  // "sub-ann".
  const Answer found = Call("GET", "/Users?filter=userName%20eq%20%22Ann%22");
  EXPECT_EQ(found.body["totalResults"], 1);
  EXPECT_EQ(found.body["Resources"][0]["id"], annId);
  EXPECT_EQ(Call("GET", "/Users?filter=externalId%20eq%20%22SUB-ANN%22").body["totalResults"], 0);

  Answer group = Call("POST", "/Groups", R"({"displayName":"Ops","externalId":"g-ops","members":[]})");
  ASSERT_EQ(group.status, 201) << group.body.dump();
  const std::string opsId = group.body["id"];
  EXPECT_EQ(group.headers.Get("Location"), Base() + "/Groups/" + opsId);
  EXPECT_EQ(group.body["members"], json::array());
  // The operation name is accepted as "Add" too. A changed group is answered with 204 and no body,
  // so the members have to be read by a request of their own; a changed user comes back with 200
  // and the user.
  EXPECT_EQ(Call("PATCH", "/Groups/" + opsId, R"({"Operations":[{"op":"Add","path":"members","value":[{"value":")" + annId + R"("}]}]})").status,
            204);
  EXPECT_EQ(MemberIds(opsId), std::vector<std::string>{annId});

  // The person logs in; disabling ends the use of that login at once, and the next login.
  const auto login = Login("sub-ann");
  ASSERT_EQ(login.errorMessage, "");
  EXPECT_EQ(login.userId, annId);
  EXPECT_TRUE(TokenWorks(login.tokenId));
  // Both the capitalised operation and the flag as the string "False" must be understood. Below,
  // the same attribute is set by an operation without a path, whose value is an object.
  Answer patched = Call("PATCH", "/Users/" + annId, R"({"Operations":[{"op":"Replace","path":"active","value":"False"}]})");
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(patched.body["active"], false);
  EXPECT_FALSE(TokenWorks(login.tokenId));
  EXPECT_EQ(Login("sub-ann").errorMessage, "This user account has been disabled");
  patched = Call("PATCH", "/Users/" + annId, R"({"Operations":[{"op":"replace","value":{"active":true}}]})");
  EXPECT_EQ(patched.body["active"], true);
  // Disabling only suspends the login's token: the same token works again once the user is
  // enabled.
  EXPECT_TRUE(TokenWorks(login.tokenId));

  // The backslashes are part of the JSON text, which needs them for the quotes inside the path;
  // the raw strings pass them on unchanged.
  EXPECT_EQ(Call("PATCH", "/Groups/" + opsId, R"({"Operations":[{"op":"remove","path":"members[value eq \")" + annId + R"(\"]"}]})").status,
            204);
  EXPECT_EQ(MemberIds(opsId), std::vector<std::string>{});
  EXPECT_EQ(Call("PUT", "/Groups/" + opsId, R"({"displayName":"Ops","members":[{"value":")" + annId + R"("}]})").status, 200);
  EXPECT_EQ(MemberIds(opsId), std::vector<std::string>{annId});
  // An empty list is a real value and removes the members, unlike a list that is absent.
  Answer emptied = Call("PUT", "/Groups/" + opsId, R"({"displayName":"Ops","members":[]})");
  EXPECT_EQ(emptied.body["members"], json::array());

  EXPECT_EQ(Call("DELETE", "/Users/" + annId).status, 204);
  ExpectError(Call("GET", "/Users/" + annId), 404, "Unknown user");
  EXPECT_EQ(Call("DELETE", "/Groups/" + opsId).status, 204);
  ExpectError(Call("GET", "/Groups/" + opsId), 404, "Unknown group");

  // Nobody is created at a login through a provisioning provider.
  EXPECT_EQ(Login("sub-ann").errorMessage,
            "This user account has not been provisioned yet, or the authProvider user matching claim does not match the "
            "provisioned externalId");
  // The deleted user's login fails above, while a newly provisioned external id works at once and
  // leads to the provisioned user.
  const std::string bobId = CreateUser(R"({"userName":"bob@corp","externalId":"sub-bob","displayName":"Bob"})");
  EXPECT_EQ(Login("sub-bob").userId, bobId);
}

TEST_P(ScimServerTest, AnotherProvidersUsersAndGroupsAreNotFound) {
  const std::string annId = CreateUser(R"({"userName":"ann"})");
  const std::string opsId = Call("POST", "/Groups", R"({"displayName":"Ops"})").body["id"];
  const std::string other = "Bearer " + otherToken_;
  // The answer must be the same as for an id that does not exist. The body holds no userName or
  // displayName, and PUT is still expected to answer 404.
  for (const std::string method : {"GET", "PUT", "PATCH", "DELETE"}) {
    ExpectError(Call(method, "/Users/" + annId, R"({"Operations":[]})", other), 404, "Unknown user");
    ExpectError(Call(method, "/Groups/" + opsId, R"({"Operations":[]})", other), 404, "Unknown group");
  }
  EXPECT_EQ(Call("GET", "/Users", "", other).body["totalResults"], 0);
  // The other provider's group does not take this provider's user; the request still succeeds.
  const std::string theirs = Call("POST", "/Groups", R"({"displayName":"Ops","members":[{"value":")" + annId + R"("}]})", other).body["id"];
  // Both groups are called "Ops", so a group name has to be unique only within its provider. Had
  // the creation failed, taking the missing id as a string would have thrown.
  EXPECT_EQ(Call("GET", "/Groups/" + theirs, "", other).body["members"], json::array());
  // The DELETE sent with the other token must have had no effect.
  EXPECT_EQ(Call("GET", "/Users/" + annId).status, 200);
}

TEST_P(ScimServerTest, ListsFilterAndPage) {
  // Only user names are given, so each external id equals its user name; the filter with two terms
  // below relies on that.
  for (const char* name : {"u1", "u2", "u3"}) CreateUser(std::string(R"({"userName":")") + name + R"("})");
  const struct {
    std::string query;
    int total, items, startIndex;
  } cases[] = {
      {"", 3, 3, 1},
      {"?count=0", 3, 0, 1},
      {"?startIndex=3", 3, 1, 3},
      {"?startIndex=0&count=2", 3, 2, 1},
      {"?startIndex=x&count=-1", 3, 3, 1},
      {"?count=250", 3, 3, 1},
      {"?filter=userName%20EQ%20%22U2%22%20and%20externalId%20eq%20%22u2%22", 1, 1, 1},
      {"?filter=emails.value%20eq%20%22u1%22", 0, 0, 1},
      {"?filter=displayName%20eq%20%22u1%22", 0, 0, 1},
  };
  // The total counts the matches and not the page, and itemsPerPage is the number of resources in
  // the answer: startIndex=3 of three users gives total 3 with 1 item. Unusable values fall back
  // instead of failing, so startIndex=x with count=-1 lists from 1 with up to 200. A filter on an
  // attribute that is readable but not searched, such as displayName, gives an empty list with
  // 200, although a user with that name exists.
  for (const auto& c : cases) {
    const Answer a = Call("GET", "/Users" + c.query);
    ASSERT_EQ(a.status, 200) << c.query;
    EXPECT_EQ(a.body["totalResults"], c.total) << c.query;
    EXPECT_EQ(a.body["itemsPerPage"], c.items) << c.query;
    EXPECT_EQ(a.body["Resources"].size(), static_cast<std::size_t>(c.items)) << c.query;
    EXPECT_EQ(a.body["startIndex"], c.startIndex) << c.query;
  }
  // One unsupported operator, one value without quotes and one "or": each is refused, since
  // ignoring a part would give a wrong list.
  for (const char* bad : {"userName%20sw%20%22u%22", "userName%20eq%20u1", "userName%20eq%20%22a%22%20or%20id%20eq%20%22b%22"}) {
    ExpectError(Call("GET", std::string("/Users?filter=") + bad), 400, "Unsupported filter expression", "invalidFilter");
    ExpectError(Call("GET", std::string("/Groups?filter=") + bad), 400, "Unsupported filter expression", "invalidFilter");
  }
  // The empty list must still be sent as an array; a missing key would compare as null.
  EXPECT_EQ(Call("GET", "/Groups?filter=members.value%20eq%20%22x%22").body["Resources"], json::array());
}

TEST_P(ScimServerTest, UserCreationRules) {
  // Only a user name: it is the external id too, and the full name.
  Answer a = Call("POST", "/Users", R"({"USERNAME":"solo"})");
  EXPECT_EQ(a.body["externalId"], "solo");
  EXPECT_EQ(a.body["displayName"], "solo");
  EXPECT_EQ(a.body["active"], true);
  // The external id differs, so the clash can come only from the user name, compared without case.
  ExpectError(Call("POST", "/Users", R"({"userName":"SOLO","externalId":"x"})"), 409, "User already exists", "uniqueness");
  ExpectError(Call("POST", "/Users", R"({"displayName":"Nobody"})"), 400, "userName or externalId is required", "invalidValue");
  // Empty text, a wrong outer type, a wrong type of an attribute and a flag that is no boolean
  // word all count as an unreadable body, not as an invalid value.
  for (const char* body : {"", "[]", R"({"userName":5})", R"({"userName":"x","active":"maybe"})", R"({"name":"x"})"})
    ExpectError(Call("POST", "/Users", body), 400, "Unable to parse request body", "invalidSyntax");

  // The external id of an account made at an OIDC login: that account is taken over.
  const model::User oidc = service::CreateOidcUser(*s_, providerId_, "sub-carl", "Carl", "");
  // Answers 201 like a real creation, but with the id of the existing account, whose names are
  // replaced by the provisioned ones.
  a = Call("POST", "/Users", R"({"userName":"carl","externalId":"sub-carl","displayName":"Carl Jones","active":"TRUE"})");
  EXPECT_EQ(a.status, 201);
  EXPECT_EQ(a.body["id"], oidc.userId);
  EXPECT_EQ(a.body["userName"], "carl");
  EXPECT_EQ(a.body["displayName"], "Carl Jones");
  // Not when it is disabled.
  Call("PATCH", "/Users/" + oidc.userId, R"({"Operations":[{"op":"replace","path":"active","value":[{"value":"false"}]}]})");
  // The flag was just cleared through a list holding an object with "value", another accepted
  // form. The new user name "carl2" makes sure that the external id is what clashes.
  ExpectError(Call("POST", "/Users", R"({"userName":"carl2","externalId":"sub-carl"})"), 409,
              "A disabled user of this identity provider already has this external id", "uniqueness");

  // PUT keeps the stored flag without "active"; PATCH of a given name keeps the family name.
  const std::string id = CreateUser(R"({"userName":"ann","displayName":"Ann Lee","active":false})");
  // The user was created with active false, so a PUT that treated the missing flag as true would
  // enable the account again.
  a = Call("PUT", "/Users/" + id, R"({"userName":"ann","name":{"givenName":"Ann","familyName":"Lee"}})");
  EXPECT_EQ(a.body["active"], false);
  EXPECT_EQ(a.body["displayName"], "Ann Lee");
  // Attribute paths ignore case. Only the given name changes: "Ann Lee" becomes "Anna Lee".
  a = Call("PATCH", "/Users/" + id, R"({"Operations":[{"op":"add","path":"NAME.GIVENNAME","value":"Anna"}]})");
  EXPECT_EQ(a.body["displayName"], "Anna Lee");
  // Removing the display name succeeds but leaves the stored name as it was.
  a = Call("PATCH", "/Users/" + id, R"({"Operations":[{"op":"remove","path":"displayName"}]})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["displayName"], "Anna Lee");
  ExpectError(Call("PATCH", "/Users/" + id, R"({"Operations":[{"op":"replace","path":"userName","value":"SOLO"}]})"), 409,
              "Another user of this identity provider already has this user name", "uniqueness");
  std::string many = R"({"Operations":[)";
  // Runs up to and including the limit and so makes 1001 operations, one more than allowed. They
  // have no path, but the count is expected to be refused first.
  for (std::size_t i = 0; i <= kMaxPatchOperations; ++i) many += std::string(i ? "," : "") + R"({"op":"remove"})";
  ExpectError(Call("PATCH", "/Users/" + id, many + "]}"), 400, std::string(kTooManyOperations), "invalidValue");
}

TEST_P(ScimServerTest, GroupMembersAndProjections) {
  const std::string ann = CreateUser(R"({"userName":"ann","displayName":"Ann"})");
  const std::string bob = CreateUser(R"({"userName":"bob","displayName":"Bob"})");
  // Bob is listed before Ann to show that the answer sorts the members. The id "nobody" fits no
  // user and is dropped without failing the request.
  Answer g = Call("POST", "/Groups", R"({"displayName":"Ops","members":[{"value":")" + bob + R"("},{"value":")" + ann + R"("},{"value":"nobody"}]})");
  ASSERT_EQ(g.status, 201);
  const std::string id = g.body["id"];
  EXPECT_EQ(MemberIds(id), (std::vector<std::string>{ann, bob}));  // by full name
  EXPECT_EQ(g.body["members"][0]["$ref"], Base() + "/Users/" + ann);
  EXPECT_EQ(g.body["members"][0]["display"], "Ann");
  EXPECT_FALSE(Call("GET", "/Groups/" + id + "?attributes=displayName").body.contains("members"));
  // The attribute may also be named by its full schema URN, and in the list above and below by its
  // short name; blanks after a comma are ignored.
  EXPECT_FALSE(Call("GET", "/Groups/" + id + "?excludedAttributes=urn:ietf:params:scim:schemas:core:2.0:Group:members").body.contains("members"));
  EXPECT_TRUE(Call("GET", "/Groups/" + id + "?attributes=displayName,%20members").body.contains("members"));
  EXPECT_FALSE(Call("GET", "/Groups?excludedAttributes=members").body["Resources"][0].contains("members"));

  ExpectError(Call("POST", "/Groups", R"({"displayName":"ops"})"), 409, "A team with this name already exists", "uniqueness");
  ExpectError(Call("POST", "/Groups", R"({"displayName":"  "})"), 400, "displayName is required", "invalidValue");
  // A PUT without "members" leaves them; a selector removes only the selected member.
  EXPECT_EQ(Call("PUT", "/Groups/" + id, R"({"displayName":"Ops2","members":null})").body["members"].size(), 2u);
  // Path and value disagree on purpose: the path selects Bob and the value names Ann. The path
  // wins, and Ann stays.
  Call("PATCH", "/Groups/" + id,
       R"({"Operations":[{"op":"remove","path":"members[value eq \")" + bob + R"(\"]","value":[{"value":")" + ann + R"("}]}]})");
  EXPECT_EQ(MemberIds(id), std::vector<std::string>{ann});
  EXPECT_EQ(Call("PATCH", "/Groups/" + id, R"({"Operations":[{"op":"replace","value":{"displayName":"Dev","externalId":"g-dev"}}]})").status, 204);
  g = Call("GET", "/Groups/" + id);
  EXPECT_EQ(g.body["displayName"], "Dev");
  EXPECT_EQ(g.body["externalId"], "g-dev");
  // The name "Sec" is new, so the refusal comes from the external id; its message differs from the
  // one for a name in use.
  ExpectError(Call("POST", "/Groups", R"({"displayName":"Sec","externalId":"g-dev"})"), 409, "Group already exists", "uniqueness");
  // Without a selector or a value the operation removes all members.
  Call("PATCH", "/Groups/" + id, R"({"Operations":[{"op":"remove","path":"members"}]})");
  EXPECT_EQ(MemberIds(id), std::vector<std::string>{});
}

// Identity providers retry and run in parallel: one user name created at once from many
// connections gives one user, the others 409.
TEST_P(ScimServerTest, ConcurrentCreationsMakeOneUser) {
  constexpr int kThreads = 8;
  // The statuses of kThreads calls started together.
  const auto atOnce = [&](const std::function<int(int)>& call) {
    // Sized before the threads start. Each thread writes only its own element, so no lock is
    // needed, and the joins make the results visible before they are returned.
    std::vector<int> statuses(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        // Holds each thread until all eight have arrived, so that the calls really overlap. The
        // latch count must equal the number of threads, or they would wait forever.
        start.arrive_and_wait();
        statuses[i] = call(i);
      });
    for (auto& t : threads) t.join();
    return statuses;
  };
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::string n = std::to_string(round);
    // The external ids differ, for example ext-0-0 to ext-0-7 in round 0, so only the user name
    // "same0" can clash: one call gets 201 and seven get 409.
    auto statuses = atOnce([&](int i) {
      return Call("POST", "/Users", R"({"userName":"same)" + n + R"(","externalId":"ext-)" + n + "-" + std::to_string(i) + R"("})").status;
    });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1) << round;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kThreads - 1) << round;
    // Here name and external id are both the same, and only the single success is checked, not the
    // status of the others.
    statuses = atOnce([&](int) { return Call("POST", "/Groups", R"({"displayName":"G)" + n + R"(","externalId":"g)" + n + R"("})").status; });
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1) << round;
  }
  // Counts what was stored, five users and five groups for five rounds, as a duplicate row could
  // exist even when the statuses look right.
  EXPECT_EQ(Call("GET", "/Users").body["totalResults"], kRounds);
  EXPECT_EQ(Call("GET", "/Groups").body["totalResults"], kRounds);
}

// GoogleTest runs TEST_P bodies only for a suite that is instantiated with parameters.
QUARVEL_STORE_TEST_SUITE(ScimServerTest);

}  // namespace
}  // namespace quarvel::scimsrv
