/*
 * Runs the credential check against a local fake server that answers 200 to one token and 401 to
 * the rest, and compares the headers sent and the error text.
 */
#include "internal/thirdpartyclient/githubclient/githubclient.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/error.h"
#include "test/fake_http_server.h"

namespace quarvel::githubclient {
namespace {

TEST(GithubClientTest, CheckCredentialAsksForTheTokensUser) {
  test::FakeHttpServer server;
  server->Get("/user", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.status = req.get_header_value("Authorization") == "Bearer good" ? 200 : 401;
  });
  server.Start();
  thirdpartyclient::Endpoints endpoints;
  endpoints.githubApiUrl = server.Url();

  NewClient(tool::DefaultLogger(), "good", endpoints).CheckCredential(tool::Context());
  const test::SeenRequest seen = server.Last();
  EXPECT_EQ(seen.Header("Accept"), "application/vnd.github+json");
  EXPECT_FALSE(seen.Header("User-Agent").empty());

  try {
    NewClient(tool::DefaultLogger(), "wrong", endpoints).CheckCredential(tool::Context());
    // Reached only when the refused token raised nothing; without this line the test would then
    // pass with its error text never compared.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to check Github Credential, HTTP status code = 401");
  }
}

}  // namespace
}  // namespace quarvel::githubclient
