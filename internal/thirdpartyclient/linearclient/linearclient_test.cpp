/*
 * Checks the Linear client's credential check against a local fake server. One handler serves the
 * whole table: the loop sets the status and body it gives, then calls the client, which must
 * return or throw an Error with the expected start. The last request's headers and body are
 * compared after the loop.
 */
#include "internal/thirdpartyclient/linearclient/linearclient.h"

#include <gtest/gtest.h>

#include <mutex>

#include "internal/service/serviceerror/error.h"
#include "test/fake_http_server.h"

namespace quarvel::linearclient {
namespace {

TEST(LinearClientTest, CheckCredentialPostsTheViewerQueryAndReadsGraphqlErrors) {
  test::FakeHttpServer server;
  std::mutex m;
  int status = 200;
  std::string answer;
  server->Post("/graphql", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    // The handler runs on a server thread, so the mutex guards the status and answer that the test
    // thread changes between cases.
    std::lock_guard lock(m);
    res.status = status;
    res.set_content(answer, "application/json");
  });
  server.Start();
  thirdpartyclient::Endpoints endpoints;
  endpoints.linearGraphqlUrl = server.Url() + "/graphql";
  const Client client = NewClient(tool::DefaultLogger(), "lin_api_key", endpoints);

  struct Case {
    int status;
    std::string answer;
    std::string error;  // empty: success
  };
  // The 400 and 500 rows expect the GraphQL error rather than a status text; an error without
  // extensions leaves nothing after the prefix.
  const Case cases[] = {
      {200, R"({"data":{"viewer":{"id":"u1","name":"Me","email":"me@acme.example"}}})", ""},
      {400, R"({"errors":[{"message":"Authentication required","extensions":{"userPresentableMessage":"Your API key is invalid"}},)"
            R"({"message":"second","extensions":{"userPresentableMessage":"second"}}]})",
       "GraphQL errors: Your API key is invalid"},
      {500, R"({"errors":[{"message":"no extensions"}]})", "GraphQL errors: "},
      {200, "<html>not json</html>", "[json.exception.parse_error.101]"},
      {200, "[]", "Unable to read the GraphQL answer: not a JSON object"},
      {200, R"({"errors":"text"})", "Unable to read the GraphQL answer: \"errors\" is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    {
      // The lock has to be released before the call below: the handler takes it too, while the
      // client waits for the answer.
      std::lock_guard lock(m);
      status = c.status;
      answer = c.answer;
    }
    try {
      client.CheckCredential(tool::Context());
      EXPECT_EQ(c.error, "");
    } catch (const Error& e) {
      EXPECT_FALSE(c.error.empty()) << e.Text();
      // Only the start is compared, since the JSON parser puts details after its error id.
      EXPECT_TRUE(e.Text().starts_with(c.error)) << e.Text();
    }
  }

  const test::SeenRequest seen = server.Last();
  EXPECT_EQ(seen.Header("Authorization"), "lin_api_key");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body,
            R"({"query":"\n        query {\n            viewer {\n                id\n                name\n                email\n            }\n\t\t}\n    ","variables":null})");
}

}  // namespace
}  // namespace quarvel::linearclient
