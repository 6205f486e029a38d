// The API over a real service on both backends, served by the router in process.
#include "internal/srv/apisrvV1/api_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "internal/http/server_testing.h"
#include "internal/service/personal_access_token.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/store/execution.h"
#include "internal/tool/tool.h"
#include "internal/version/version.h"

namespace quarvel::apisrvV1 {
namespace {

// A value's JSON answer, with a text that is not UTF-8 replaced rather than failing the answer.
TEST(JsonResponse, WritesTheValueAndReplacesInvalidUtf8) {
  // A writer built without a stream factory is enough here, since WriteJsonResponse is called
  // directly and its status, headers and body are read back from the writer.
  http::ResponseWriter w;
  // The byte 0xFF cannot occur anywhere in UTF-8, so the "bad" value is sure to need the
  // replacement path, while "a" holds the three characters that matter when JSON ends up inside
  // HTML.
  WriteJsonResponse(w, 201, std::map<std::string, std::string>{{"a", "<b>&"}, {"bad", std::string("\xff")}});
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"a\":\"\\u003cb\\u003e\\u0026\",\"bad\":\"\xEF\xBF\xBD\"}\n");
}

// Logins go from refusals to a success whose token is then used on a route that needs one. Call
// gets no token for the logins themselves, so no Authorization header is sent with them.
TEST_P(ApiServerTest, TokenEndpoint) {
  const struct {
    std::string query;
    int status;
    std::string error;
  } refusals[] = {
      {"grant_type=password&username=admin", 400, "invalid_request"},
      {"grant_type=password&username=admin&password=", 400, "invalid_request"},
      {"grant_type=client_credentials&username=admin&password=brisket", 400, "unsupported_grant_type"},
      {"grant_type=password&username=nobody&password=brisket", 400, "invalid_grant"},
  };
  // An absent and an empty password get the same code, and a wrong grant type is refused even with
  // the right password. Error without a description builds an object with "error" alone, so the
  // comparison also fails if an errorDescription appears.
  for (const auto& c : refusals) {
    const Answer a = Call("POST", "/token?" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body, Error(c.error)) << c.query;
  }

  const Answer ok = Call("POST", "/token?grant_type=password&username=admin&password=brisket");
  // Fatal, because the lines below index a const JSON value, where nlohmann::json does not allow a
  // key that is not there.
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["token_type"], "Bearer");
  EXPECT_EQ(ok.body["userId"], adminId_);
  const std::string token = ok.body["access_token"];
  EXPECT_EQ(token.size(), 44u);
  // The new token is tried at once as a Bearer token, which shows that it was stored and not
  // merely returned.
  EXPECT_EQ(Call("GET", "/version", token).body, json({{"AppVersion", std::string(version::Version())}}));

  // A disabled user with the right password is refused.
  service::DisableUser(*s_, bobId_);
  // "pw-bob" is the password AddUser gives to "bob". The refusal is 403 "forbidden", apart from
  // the 400 "invalid_grant" that an unknown name gets above.
  EXPECT_EQ(Call("POST", "/token?grant_type=password&username=bob&password=pw-bob").body, Error("forbidden"));
  EXPECT_EQ(Call("POST", "/token?grant_type=password&username=bob&password=pw-bob").status, 403);
}

// Each header value is tried on an authenticated route and on the public login. The table fixes
// some close distinctions: the server's version without its first character passes, the same
// version with a trailing space does not, and "V0.0.1" passes where "v0.0.1" is refused.
TEST_P(ApiServerTest, ClientVersionCheck) {
  const std::string server(version::Version());
  const struct {
    std::string header;
    int status;
  } cases[] = {{server, 200}, {server.substr(1), 200}, {"", 200}, {"v0.0.1", 418}, {server + " ", 418}, {"V0.0.1", 200}};
  for (const auto& c : cases) {
    http::Headers h;
    // The header is set for the empty case too, so that case covers a header with an empty value
    // rather than a request that lacks it.
    h.Set("X-Quarvel-Cli-Version", c.header);
    const Answer version = Call("GET", "/version", admin_, std::nullopt, h);
    EXPECT_EQ(version.status, c.status) << "'" << c.header << "'";
    // Public routes too.
    const Answer token = Call("POST", "/token?grant_type=password&username=admin&password=brisket", "", std::nullopt, h);
    // The credentials are right in every case, so a 418 here can only come from the version check,
    // and it must win over a login that would otherwise succeed.
    EXPECT_EQ(token.status, c.status) << "'" << c.header << "'";
  }
  http::Headers old;
  // The name is in lower case here and in mixed case above, because HTTP header names are
  // case-insensitive and both must trigger the check.
  old.Set("x-quarvel-cli-version", "v0.0.1");
  EXPECT_EQ(Call("GET", "/version", admin_, std::nullopt, old).body, Error("obsolete_client"));
}

TEST_P(ApiServerTest, BearerTokenSourcesAndRefusals) {
  // The token argument stays empty on purpose: given one, Send would set Authorization itself and
  // replace the value under test.
  const auto withAuthorization = [&](const std::string& value, const std::string& query = "") {
    http::Headers h;
    h.Set("Authorization", value);
    return Call("GET", "/version" + query, "", std::nullopt, h).status;
  };
  // Extra spaces around the token are tolerated, but a further word after it, as two lines below,
  // spoils the header.
  EXPECT_EQ(withAuthorization("Bearer  " + admin_ + " "), 200);
  // An Authorization header of another scheme is not passed over in favour of the query: the valid
  // token in "bearer" does not rescue the request. The query parameter works when the header is
  // absent, as shown below.
  EXPECT_EQ(withAuthorization("Basic " + admin_, "?bearer=" + admin_), 401);
  EXPECT_EQ(withAuthorization("Bearer " + admin_ + " Bearer"), 401);
  EXPECT_EQ(Call("GET", "/version?bearer=" + admin_).status, 200);
  EXPECT_EQ(Call("GET", "/version?bearer=").body, Error("invalid_token"));
  EXPECT_EQ(Call("GET", "/version").status, 401);
  EXPECT_EQ(Call("GET", "/version", "not-a-token").status, 401);
  // A "qvpat_" token is only ever a personal access token.
  store::CreateTokenEntity(*store_, nullptr, {"qvpat_looks-like-a-pat", adminId_, tool::NowNs()});
  // The entity was written straight to the store for an existing user and with the current time,
  // so the prefix is what must keep it from being accepted as a login token.
  EXPECT_EQ(Call("GET", "/version", "qvpat_looks-like-a-pat").status, 401);

  // A disabled user, or one whose provider is disabled, is refused without description.
  service::DisableUser(*s_, bobId_);
  // The token in bob_ dates from SetUp, before the user was disabled, so the user's state has to
  // be checked on each request and not just at login.
  EXPECT_EQ(Call("GET", "/version", bob_).body, Error("forbidden"));
  EXPECT_EQ(Call("GET", "/version", bob_).status, 403);
}

// While the database refuses connections, a route answers 503 with the sentinel's text (not the
// database's message), and the first request after its return is served.
TEST_P(ApiServerTest, ADatabaseThatIsAwayAnswers503UntilItIsBack) {
  if (GetParam() == store::Backend::Sqlite) GTEST_SKIP() << "a SQLite file does not go away";
  // PostgreSQL does not let a session disallow connections to the database it is itself connected
  // to, so the statements below go through a separate administrative connection.
  const auto admin = store::AdminDatabase();
  const auto allowConnections = [&](bool allowed) {
    admin->Session()->Exec("ALTER DATABASE " + pgDatabase_ + " ALLOW_CONNECTIONS " + (allowed ? "true" : "false"));
  };
  // Connections are disallowed before the existing ones are ended. In the other order the service
  // could reconnect in between, and the count below might never reach zero.
  allowConnections(false);
  const std::string others = " FROM pg_stat_activity WHERE datname = '" + pgDatabase_ + "'";
  // Starts at 1 so that the loop below queries at least once before it can decide that no session
  // is left.
  std::int64_t left = 1;
  // pg_terminate_backend only signals a backend, which may still be listed for a moment
  // afterwards. The returned rows are therefore ignored and the sessions are counted until none
  // remains.
  admin->Session()->Query("SELECT pg_terminate_backend(pid) AS ended" + others, {}, [](const store::Row&) {});
  for (int i = 0; i < 1500 && left > 0; ++i) {  // gone for good, within 30 s
    admin->Session()->Query("SELECT count(*) AS n" + others, {}, [&](const store::Row& row) { left = row.Int(0); });
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(left, 0);
  const Answer away = Call("GET", "/profile", admin_);
  EXPECT_EQ(away.status, 503);
  EXPECT_EQ(away.body, Error("service_unavailable", "The database is unavailable"));
  allowConnections(true);
  // Sent once and without a retry, since a service that needed one failed request to notice the
  // return of the database would break the rule above.
  const Answer back = Call("GET", "/profile", admin_);
  EXPECT_EQ(back.status, 200) << back.body;
}

TEST_P(ApiServerTest, FallbacksAndTwinListRoutes) {
  // These calls carry no token, so the fallbacks must answer before authentication, which would
  // give 401. A path that has routes for other methods gets 405, an unknown path 404.
  EXPECT_EQ(Call("PATCH", "/users/x").body, Error("method_not_allowed"));
  EXPECT_EQ(Call("PATCH", "/version").status, 405);
  EXPECT_EQ(Call("GET", "/noSuchThing").body, Error("not_found"));
  EXPECT_EQ(Call("GET", "/noSuchThing").status, 404);

  // List routes read their filter from a JSON body, even on GET. The twin is a POST with the
  // header x-http-method-override: GET, for clients that cannot send a body with GET.
  const Answer get = Call("GET", "/userReports", admin_, "{}");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.body["userReports"].size(), 3u);  // admin, bob and demo
  EXPECT_EQ(get.body["totalCount"], 3);
  EXPECT_EQ(Call("POST", "/userReports", admin_, "{}", Override()).body, get.body);
  // Without the override header the same POST matches no route and falls back to 405, so the
  // header takes part in choosing the route.
  EXPECT_EQ(Call("POST", "/userReports", admin_, "{}").body, Error("method_not_allowed"));
  // A missing or malformed body is the client's error.
  for (const std::optional<std::string>& body : {std::optional<std::string>(), std::optional<std::string>("{\"limit\": \"x\"}")}) {
    // The first case reaches the router as an empty body, the second as valid JSON with a text
    // where "limit" needs a number. Only the code is compared below, which leaves the wording of
    // the description free.
    const Answer bad = Call("POST", "/userReports", admin_, body, Override());
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["error"], "invalid_request");
  }
}

// Every registered route, called with no token, by a user, by a demo administrator and by an
// administrator, with an empty JSON object as body and unknown ids.
TEST_P(ApiServerTest, RouteTable) {
  // The three figures show the order of the checks. With "POST /users" {403, 403, 400}, bob and
  // the demo administrator are stopped by role, and only the administrator gets as far as the
  // empty body. With "DELETE /tasks/{taskId}" {404, 403, 404}, bob passes to the lookup of the
  // unknown id, while the demo check stops its user before it.
  struct Expected {
    int nonAdmin, demoAdmin, admin;
  };
  // Keys are the method, a space and the path pattern, with " override" added for the POST twins.
  // A new route needs an entry here, or the loop below reports it.
  const std::map<std::string, Expected> table = {
      {"POST /token", {400, 400, 400}},
      {"GET /version", {200, 200, 200}},
      {"GET /doc/doc.json", {200, 200, 200}},
      {"GET /doc/index.html", {200, 200, 200}},
      {"GET /doc/", {200, 200, 200}},
      // "unknown-id" is no padded base64url path: refused after the role checks on reads,
      // before them on writes.
      {"GET /nodes/{nodeId}/pathReports/{encodedPath}", {403, 403, 400}},
      {"POST /nodes/{nodeId}/pathReports/{encodedPath} override", {403, 403, 400}},
      {"PUT /nodes/{nodeId}/paths/{encodedPath}", {400, 400, 400}},
      {"DELETE /nodes/{nodeId}/paths/{encodedPath}", {400, 400, 400}},
      {"GET /fileLinks/{fileLinkId}", {404, 404, 404}},
      {"GET /userReports", {403, 200, 200}},
      {"POST /userReports override", {403, 200, 200}},
      {"GET /userReports/{userId}", {403, 404, 404}},
      {"GET /users/{userId}", {403, 404, 404}},
      {"POST /users", {403, 403, 400}},
      {"PUT /users/{userId}", {403, 403, 400}},
      {"DELETE /users/{userId}", {403, 403, 404}},
      {"POST /users/{userId}/disable", {403, 403, 404}},
      {"GET /profileReport", {200, 200, 200}},
      {"GET /profile", {200, 200, 200}},
      {"PUT /profile", {200, 403, 200}},
      {"GET /personalAccessTokenReports", {200, 200, 200}},
      {"POST /personalAccessTokenReports override", {200, 200, 200}},
      {"POST /personalAccessTokens", {400, 403, 400}},
      {"DELETE /personalAccessTokens/{personalAccessTokenId}", {404, 403, 404}},
      {"GET /loginAuthProviders", {200, 200, 200}},
      {"POST /loginAuthProviders override", {200, 200, 200}},
      {"GET /authProviderReports", {403, 200, 200}},
      {"POST /authProviderReports override", {403, 200, 200}},
      {"GET /authProviders/{authProviderId}", {403, 404, 404}},
      {"POST /authProviders", {403, 403, 400}},
      {"PUT /authProviders/{authProviderId}", {403, 403, 404}},
      {"DELETE /authProviders/{authProviderId}", {403, 403, 404}},
      {"GET /teamReports", {403, 200, 200}},
      {"POST /teamReports override", {403, 200, 200}},
      {"GET /teamReports/{teamId}", {403, 404, 404}},
      {"GET /teams/{teamId}", {403, 404, 404}},
      {"POST /teams", {403, 403, 400}},
      {"PUT /teams/{teamId}", {403, 403, 400}},
      {"DELETE /teams/{teamId}", {403, 403, 404}},
      {"GET /teamUserReports", {403, 200, 200}},
      {"POST /teamUserReports override", {403, 200, 200}},
      {"POST /teamUsers", {403, 403, 400}},
      {"DELETE /teamUsers/{teamId}/{userId}", {403, 403, 404}},
      {"GET /projectTeamReports", {403, 200, 200}},
      {"POST /projectTeamReports override", {403, 200, 200}},
      {"POST /projectTeams", {403, 403, 400}},
      {"PUT /projectTeams/{projectId}/{teamId}", {403, 403, 400}},
      {"DELETE /projectTeams/{projectId}/{teamId}", {403, 403, 404}},
      {"GET /projectUserReports", {403, 200, 200}},
      {"POST /projectUserReports override", {403, 200, 200}},
      {"POST /projectUsers", {403, 403, 400}},
      {"PUT /projectUsers/{projectId}/{userId}", {403, 403, 400}},
      {"DELETE /projectUsers/{projectId}/{userId}", {403, 403, 404}},
      {"GET /projectReports", {200, 200, 200}},
      {"POST /projectReports override", {200, 200, 200}},
      {"GET /projectLightReports/{projectId}", {404, 404, 404}},
      {"GET /projects/{projectId}", {404, 404, 404}},
      {"POST /projects", {403, 403, 400}},
      {"PUT /projects/{projectId}", {403, 403, 404}},
      {"DELETE /projects/{projectId}", {403, 403, 404}},
      {"GET /projectContexts/{projectId}", {404, 404, 404}},
      {"PUT /projectContexts/{projectId}", {403, 403, 404}},
      {"GET /taskReports", {200, 200, 200}},
      {"POST /taskReports override", {200, 200, 200}},
      {"GET /taskReports/{taskId}", {404, 404, 404}},
      {"GET /tasks/{taskId}", {404, 404, 404}},
      {"POST /tasks", {400, 403, 400}},
      {"PUT /tasks/{taskId}", {400, 403, 400}},
      {"DELETE /tasks/{taskId}", {404, 403, 404}},
      {"GET /webhookReports", {200, 200, 200}},
      {"POST /webhookReports override", {200, 200, 200}},
      {"GET /webhookReports/{webhookId}", {404, 404, 404}},
      {"GET /webhooks/{webhookId}", {404, 404, 404}},
      {"POST /webhooks", {400, 403, 400}},
      {"PUT /webhooks/{webhookId}", {400, 403, 400}},
      {"DELETE /webhooks/{webhookId}", {404, 403, 404}},
      {"GET /calendarReports", {200, 200, 200}},
      {"POST /calendarReports override", {200, 200, 200}},
      {"GET /calendarReports/{calendarId}", {404, 404, 404}},
      {"GET /calendars/{calendarId}", {404, 404, 404}},
      {"POST /calendars", {400, 403, 400}},
      {"PUT /calendars/{calendarId}", {404, 403, 404}},
      {"DELETE /calendars/{calendarId}", {404, 403, 404}},
      {"POST /calendars/{calendarId}/importIcal", {404, 403, 404}},
      {"POST /calendars/{calendarId}/sync", {404, 403, 404}},
      {"POST /calendarPeriodReports override", {404, 404, 404}},
      {"POST /calendars/{calendarId}/periods", {400, 403, 400}},
      {"DELETE /calendars/{calendarId}/periods/{beginTs}", {400, 400, 400}},
      {"GET /publicGlobalReport", {200, 200, 200}},
      {"GET /customLogo", {404, 404, 404}},
      {"GET /globalReport", {200, 200, 200}},
      {"PUT /global", {403, 403, 400}},
      {"GET /backupSettingsReport", {200, 200, 200}},
      {"GET /backupSettings", {200, 200, 200}},
      {"PUT /backupSettings", {403, 403, 200}},
      {"POST /backupSettings/launch", {403, 403, 400}},
      {"GET /lastReleaseVersion", {200, 200, 200}},
      {"GET /dependencies", {200, 200, 200}},
      {"GET /supportReport", {403, 200, 200}},
      {"GET /executionReports", {200, 200, 200}},
      {"POST /executionReports override", {200, 200, 200}},
      {"GET /executionReports/{executionId}", {404, 404, 404}},
      {"GET /executions/{executionId}", {404, 404, 404}},
      {"POST /executions", {400, 400, 400}},
      {"POST /executions/{executionId}/abort", {404, 404, 404}},
      {"DELETE /executions/{executionId}", {404, 403, 404}},
      {"GET /executionDatas/{executionId}", {404, 404, 404}},
      {"GET /executionHttpRequestResponseBodies/{executionId}/download", {404, 404, 404}},
      {"GET /subExecutionReports", {200, 200, 200}},
      {"POST /subExecutionReports override", {200, 200, 200}},
      {"GET /subExecutionChartDatas/{executionId}/{subExecutionId}", {404, 404, 404}},
      {"GET /executionEvents/stream", {200, 200, 200}},
      {"GET /executionLogs/{executionId}/download", {404, 404, 404}},
      {"GET /executionLogs/{executionId}/stream", {404, 404, 404}},
      {"GET /subExecutionLogs/{executionId}/{subExecutionId}", {404, 404, 404}},
      {"GET /subExecutionLogs/{executionId}/{subExecutionId}/download", {404, 404, 404}},
      {"GET /subExecutionLogs/{executionId}/{subExecutionId}/stream", {404, 404, 404}},
      {"GET /nodeReports", {200, 200, 200}},
      {"POST /nodeReports override", {200, 200, 200}},
      {"GET /nodeReports/{nodeId}", {404, 404, 404}},
      {"GET /nodes/{nodeId}", {404, 404, 404}},
      {"POST /nodes/{nodeId}/ping", {403, 404, 404}},
      {"POST /nodes/{nodeId}/hostKeyReset", {403, 403, 404}},
      {"POST /internalNodes", {403, 403, 400}},
      {"PUT /internalNodes/{nodeId}", {403, 403, 400}},
      {"DELETE /internalNodes/{nodeId}", {403, 403, 404}},
      {"GET /nodeSourceReports", {200, 200, 200}},
      {"POST /nodeSourceReports override", {200, 200, 200}},
      {"GET /nodeSourceReports/{nodeSourceId}", {404, 404, 404}},
      {"GET /nodeSources/{nodeSourceId}", {403, 404, 404}},
      {"POST /nodeSources", {403, 403, 400}},
      {"PUT /nodeSources/{nodeSourceId}", {403, 403, 400}},
      {"DELETE /nodeSources/{nodeSourceId}", {403, 403, 404}},
      {"POST /nodeSources/{nodeSourceId}/sync", {403, 403, 404}},
      {"GET /credentialReports", {403, 200, 200}},
      {"POST /credentialReports override", {403, 200, 200}},
      {"GET /credentialReports/{credentialId}", {403, 404, 404}},
      {"GET /credentials/{credentialId}", {403, 404, 404}},
      {"POST /credentials", {403, 403, 400}},
      {"PUT /credentials/{credentialId}", {403, 403, 400}},
      {"DELETE /credentials/{credentialId}", {403, 403, 404}},
      {"GET /databaseReports", {200, 200, 200}},
      {"POST /databaseReports override", {200, 200, 200}},
      {"GET /databaseReports/{databaseId}", {404, 404, 404}},
      {"GET /databases/{databaseId}", {404, 404, 404}},
      {"POST /databases", {403, 403, 400}},
      {"PUT /databases/{databaseId}", {403, 403, 400}},
      {"DELETE /databases/{databaseId}", {403, 403, 404}},
      {"POST /databases/{databaseId}/ping", {403, 404, 404}},
      {"GET /notifierReports", {200, 200, 200}},
      {"POST /notifierReports override", {200, 200, 200}},
      {"GET /notifierReports/{notifierId}", {404, 404, 404}},
      {"GET /notifiers/{notifierId}", {404, 404, 404}},
      {"POST /notifiers", {400, 403, 400}},
      {"PUT /notifiers/{notifierId}", {400, 403, 400}},
      {"DELETE /notifiers/{notifierId}", {404, 403, 404}},
      {"POST /notifiers/{notifierId}/test", {404, 403, 404}},
      {"GET /projects/{projectId}/linearIntegrationTeamReports", {403, 200, 200}},
      {"POST /projects/{projectId}/linearIntegrationTeamReports override", {403, 200, 200}},
      {"GET /projects/{projectId}/linearIntegrationLabelReports", {403, 200, 200}},
      {"POST /projects/{projectId}/linearIntegrationLabelReports override", {403, 200, 200}},
      {"GET /projects/{projectId}/youtrackIntegrationProjectReports", {403, 200, 200}},
      {"POST /projects/{projectId}/youtrackIntegrationProjectReports override", {403, 200, 200}},
      {"GET /projects/{projectId}/youtrackIntegrationTagReports", {403, 200, 200}},
      {"POST /projects/{projectId}/youtrackIntegrationTagReports override", {403, 200, 200}},
  };
  // Counts the routes found in the table. Compared with the table's size at the end, it reveals
  // entries whose route is no longer registered; the failed lookup in the loop covers the opposite
  // case.
  std::size_t seen = 0;
  for (const RegisteredRoute& route : api_->Routes()) {
    const std::string key = route.method + " " + route.path + (route.overrideHeader ? " override" : "");
    const auto it = table.find(key);
    if (it == table.end()) {
      ADD_FAILURE() << "no expectation for " << key;
      // The failure above is not fatal, so one missing expectation does not hide the results of
      // the remaining routes.
      continue;
    }
    ++seen;
    std::string target = route.path;
    // Replaces one placeholder per turn: "/teamUsers/{teamId}/{userId}" becomes
    // "/teamUsers/unknown-id/{userId}" and then "/teamUsers/unknown-id/unknown-id". The loop ends
    // because the replacement holds no brace.
    for (std::size_t open; (open = target.find('{')) != std::string::npos;)
      target.replace(open, target.find('}') - open + 1, "unknown-id");
    const http::Headers headers = route.overrideHeader ? Override() : http::Headers();
    const Expected& e = it->second;
    // Send is used rather than Call because some routes, such as the documentation page, do not
    // answer with JSON, and Call would fail to parse them. Send also ends a streamed answer, so
    // the stream routes return.
    const int anonymous = Send(route.method, target, "", "{}", headers).status;
    // A public route does not look at the caller, so the administrator's figure holds for a
    // request without a token as well. Any other route must give 401, whatever the body or id.
    EXPECT_EQ(anonymous, route.isPublic ? e.admin : 401) << key;
    EXPECT_EQ(Send(route.method, target, bob_, "{}", headers).status, e.nonAdmin) << key << " (user)";
    EXPECT_EQ(Send(route.method, target, demo_, "{}", headers).status, e.demoAdmin) << key << " (demo administrator)";
    EXPECT_EQ(Send(route.method, target, admin_, "{}", headers).status, e.admin) << key << " (administrator)";
  }
  EXPECT_EQ(seen, table.size());
  // The administrator check comes first, then the demo check.
  EXPECT_EQ(Call("POST", "/users", bob_, "{}").body, Error("forbidden", "Only administrator can perform this action"));
  EXPECT_EQ(Call("POST", "/users", demo_, "{}").body, Error("forbidden", "Demo users cannot perform this action"));
}

TEST_P(ApiServerTest, UsersOverTheApi) {
  // Carol is an ordinary user, so her being enabled does not affect the rule about the last
  // internal administrator tested further down.
  const json carol = {{"enabledFg", true},
                      {"fullName", "Carol"},
                      {"adminFg", false},
                      {"internalUser", {{"name", "carol"}, {"password", "pw-carol"}}}};
  const Answer created = Call("POST", "/users", admin_, carol.dump());
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.body["internalUser"]["name"], "carol");
  EXPECT_FALSE(created.body.contains("password"));
  const std::string carolId = created.body["userId"];
  EXPECT_EQ(Call("GET", "/users/" + carolId, admin_).body["fullName"], "Carol");
  EXPECT_EQ(Call("GET", "/userReports/" + carolId, admin_).status, 200);

  EXPECT_EQ(Call("POST", "/users", admin_, carol.dump()).body,
            Error("invalid_request", "Another internal user has the same name"));
  json noInternal = carol;
  noInternal.erase("internalUser");
  EXPECT_EQ(Call("POST", "/users", admin_, noInternal.dump()).body, Error("invalid_request", "Missing internal user details"));
  json longPassword = carol;
  // The new name "dave" rules out the duplicate name as the reason for the refusal. What remains
  // is the password: 73 bytes, one more than the 72 that bcrypt takes.
  longPassword["internalUser"] = {{"name", "dave"}, {"password", std::string(73, 'x')}};
  EXPECT_EQ(Call("POST", "/users", admin_, longPassword.dump()).status, 400);

  // "admin" is the last enabled internal administrator once the demo one is gone.
  ASSERT_EQ(Call("DELETE", "/users/" + AddUser("extra", false), admin_).status, 200);
  // The fixture keeps only the demo user's token, not its id, so the id is looked up by name.
  const std::string demoId = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "demo").UserId;
  // The demo user was created as an enabled internal administrator and counts as one. Left
  // enabled, it would let the three refusals below succeed.
  ASSERT_EQ(Call("POST", "/users/" + demoId + "/disable", admin_).status, 200);
  const json lastAdmin = Error("invalid_request", "There should be at least one enabled internal admin user");
  // The body is not JSON, yet the answer is about the last administrator, so this route must not
  // parse it. Disabling, deleting and demoting are each tried, as any of them would leave no
  // administrator.
  EXPECT_EQ(Call("POST", "/users/" + adminId_ + "/disable", admin_, "ignored body").body, lastAdmin);
  EXPECT_EQ(Call("DELETE", "/users/" + adminId_, admin_).body, lastAdmin);
  // The user stays enabled and keeps its name; only adminFg changes, so the refusal can be traced
  // to the demotion alone.
  json demote = {{"enabledFg", true}, {"fullName", "Admin"}, {"adminFg", false}, {"internalUser", {{"name", "admin"}}}};
  EXPECT_EQ(Call("PUT", "/users/" + adminId_, admin_, demote.dump()).body, lastAdmin);

  const Answer deleted = Call("DELETE", "/users/" + carolId, admin_);
  EXPECT_EQ(deleted.status, 200);
  // A deletion answers with the record as it was, and the read after it gives 404.
  EXPECT_EQ(deleted.body["fullName"], "Carol");
  EXPECT_EQ(Call("GET", "/users/" + carolId, admin_).body, Error("not_found"));
}

TEST_P(ApiServerTest, ProfileAndPasswordChange) {
  const Answer report = Call("GET", "/profileReport", bob_);
  EXPECT_EQ(report.body["userId"], bobId_);
  EXPECT_EQ(report.body["authProviderType"], "INTERNAL");
  EXPECT_TRUE(report.body["pictureUrl"].is_null());
  EXPECT_EQ(Call("GET", "/profile", bob_).body, json::object());

  // A second login of the same user, made before the change, to tell the session that changes the
  // password from the others.
  const std::string otherSession = service::CreateToken(*s_, bobId_);
  const Answer changed = Call("PUT", "/profile", bob_, R"({"password": "new-pw"})");
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, json::object());
  // The session that made the change goes on working, while the next line shows that the user's
  // other session has ended.
  EXPECT_EQ(Call("GET", "/profile", bob_).status, 200);
  EXPECT_EQ(Call("GET", "/profile", otherSession).status, 401);
  EXPECT_EQ(Call("POST", "/token?grant_type=password&username=bob&password=new-pw").status, 200);
  // The raw string stops inside the password value, the 73 letters follow, and the last piece
  // closes the quote and the object. It is again one byte over bcrypt's limit.
  EXPECT_EQ(Call("PUT", "/profile", bob_, R"({"password": ")" + std::string(73, 'x') + "\"}").status, 400);
}

TEST_P(ApiServerTest, PersonalAccessTokens) {
  const Answer created = Call("POST", "/personalAccessTokens", bob_, R"({"name": "ci"})");
  ASSERT_EQ(created.status, 201);
  EXPECT_TRUE(created.body["expirationTs"].is_null());
  // The value is kept from the creation answer because the list and the deletion answer, checked
  // below, do not contain it.
  const std::string pat = created.body["personalAccessTokenValue"];
  const std::string patId = created.body["personalAccessTokenId"];
  // 50 is the 6 characters of "qvpat_" plus 44, the length of the login token in TokenEndpoint.
  EXPECT_EQ(pat.size(), 50u);
  EXPECT_EQ(pat.rfind("qvpat_", 0), 0u);
  EXPECT_EQ(Call("GET", "/profileReport", pat).body["userId"], bobId_);

  const Answer list = Call("GET", "/personalAccessTokenReports", bob_, "{}");
  ASSERT_EQ(list.body["personalAccessTokenReports"].size(), 1u);
  EXPECT_FALSE(list.body["personalAccessTokenReports"][0].contains("personalAccessTokenValue"));
  // The administrator has no tokens of its own in this test, so the one counted is bob's: an empty
  // filter shows administrators the tokens of other users.
  EXPECT_EQ(Call("GET", "/personalAccessTokenReports", admin_, "{}").body["totalCount"], 1);
  const json others = {{"userId", bobId_}};
  EXPECT_EQ(Call("GET", "/personalAccessTokenReports", demo_, others.dump()).body["totalCount"], 1);
  const std::string eve = service::CreateToken(*s_, AddUser("eve", false));
  // Eve is no administrator. Asking for bob's tokens gives her an empty list and not a refusal, so
  // the count is checked and not an error code.
  EXPECT_EQ(Call("GET", "/personalAccessTokenReports", eve, others.dump()).body["totalCount"], 0);

  EXPECT_EQ(Call("POST", "/personalAccessTokens", bob_, R"({"name": ""})").body,
            Error("invalid_request", "Personal access token name is empty"));
  EXPECT_EQ(Call("POST", "/personalAccessTokens", bob_, R"({"name": "old", "expirationTs": 1})").body,
            Error("invalid_request", "Personal access token expiration date is in the past"));

  // Administrators too delete only their own tokens.
  EXPECT_EQ(Call("DELETE", "/personalAccessTokens/" + patId, admin_).body, Error("forbidden", "Not allowed"));
  // The refused deletion must have left the token usable; after bob's own deletion the same call
  // gives 401 at once.
  EXPECT_EQ(Call("GET", "/profile", pat).status, 200);
  const Answer deleted = Call("DELETE", "/personalAccessTokens/" + patId, bob_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_FALSE(deleted.body.contains("personalAccessTokenValue"));
  EXPECT_EQ(Call("GET", "/profile", pat).status, 401);
  EXPECT_EQ(Call("DELETE", "/personalAccessTokens/" + patId, bob_).body, Error("not_found"));
}
// Wrong logins wait for their answers on timers, not on worker threads: while 32 of them wait,
// other requests are answered at once; the failures on one name are answered a step apart each.
TEST_P(ApiServerTest, WrongLoginsWaitWithoutHoldingWorkers) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  constexpr auto kStep = 100ms;
  constexpr int kGuesses = 32;
  s_->failedLoginMap.SetStep(kStep);
  http::ServerOptions options;
  // Far fewer workers than the 32 guesses: if a waiting login held its worker, the version request
  // below would have to queue behind the waits.
  options.workerThreads = 4;
  // This test needs a real server on a socket. The in-process Send waits for the handler to
  // return, and the timers of its RecordedStream never fire, so a delayed answer would not arrive.
  auto server = http::testing::StartServer([this](http::Request& r, http::ResponseWriter& w) { router_.Serve(r, w); }, options);
  // A password longer than bcrypt takes fails without hashing: the guesses cost no CPU, so that
  // only the waits are measured.
  const std::string guess = "POST /api/v1/token?grant_type=password&username=ghost&password=" + std::string(80, 'x') +
                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const auto exchange = [&](const std::string& request) {
    http::testing::RawClient c(server->Port(), 20000);
    c.Send(request);
    // Reading to the end relies on "Connection: close" in the requests: the server closes after
    // its answer, and that marks the end of the data.
    EXPECT_TRUE(c.ReadToEnd());
    return c.Received();
  };
  // One failure first, so that each guess below waits a step more than the one before it.
  const Clock::time_point start = Clock::now();
  // The start is taken before this first failure, so it is earlier than any failure the delays are
  // counted from, and the lower bounds at the end stay valid.
  EXPECT_NE(exchange(guess).find("400 Bad Request"), std::string::npos);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Clock::time_point> arrivals;
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuesses; ++i)
    guessers.emplace_back([&] {
      // The exchange runs before the lock is taken, so the guesses wait side by side. The mutex
      // guards only the recording of the arrival.
      const std::string answer = exchange(guess);
      std::lock_guard lock(mutex);
      arrivals.push_back(Clock::now());
      arrived.notify_all();
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 ")) << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"error\":\"invalid_grant\"}\n")) << answer;
    });
  {
    // The first delayed answer has come: every guess has reached the server by now.
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before this wait began. The block ends right after
    // it to release the mutex; held during the version request, it would keep the guessers from
    // recording their arrivals.
    arrived.wait(lock, [&] { return !arrivals.empty(); });
  }
  const Clock::time_point asked = Clock::now();
  const std::string version = exchange("GET /api/v1/version HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + admin_ +
                                       "\r\nConnection: close\r\n\r\n");
  const Clock::duration took = Clock::now() - asked;
  EXPECT_NE(version.find("200 OK"), std::string::npos) << version;
  // The last guess is due no sooner than 32 × 100 ms = 3.2 s after the start, so a version answer
  // within 1 s did not sit out the whole row of waits.
  EXPECT_LT(took, 1s);
  std::cout << "GET /version while " << kGuesses << " wrong logins wait: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  // Joining comes before the vector is read without the lock, and before the locals that the
  // threads hold by reference go out of scope.
  for (auto& t : guessers) t.join();

  // Fatal, as the loop below indexes the vector up to kGuesses - 1.
  ASSERT_EQ(arrivals.size(), std::size_t{kGuesses});
  std::sort(arrivals.begin(), arrivals.end());
  // Answer 0 may come no sooner than 100 ms after the start, answer 31 no sooner than 3200 ms.
  // Only lower bounds are checked, so a slow machine cannot fail the test here.
  for (int i = 0; i < kGuesses; ++i) EXPECT_GE(arrivals[i] - start, (i + 1) * kStep) << i;
}

// GoogleTest runs TEST_P bodies only for an instantiated suite, and this line supplies the
// backends that GetParam returns. JsonResponse is a plain TEST and runs once.
QUARVEL_STORE_TEST_SUITE(ApiServerTest);

}  // namespace
}  // namespace quarvel::apisrvV1
