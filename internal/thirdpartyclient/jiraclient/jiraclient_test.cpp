/*
 * Checks how the site URL is put together and how the token check authenticates. The first test
 * uses the default endpoints without traffic; the second redirects scheme and domain to a local
 * fake server that accepts one exact Basic credential.
 */
#include "internal/thirdpartyclient/jiraclient/jiraclient.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"

namespace quarvel::jiraclient {
namespace {

TEST(JiraClientTest, ApiUrlIsTheSiteOfTheCloudDomain) {
  EXPECT_EQ(NewClient(tool::DefaultLogger(), "acme", "me@acme.example", "t").ApiUrl(),
            "https://acme.atlassian.net/rest/api/3");
}

TEST(JiraClientTest, CheckCredentialSendsBasicAuthorisationToTheSite) {
  test::FakeHttpServer server;
  const std::string good = "Basic " + tool::Base64Encode("me@acme.example:good");
  server->Get("/rest/api/3/myself", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    res.status = req.get_header_value("Authorization") == good ? 200 : 401;
  });
  server.Start();
  thirdpartyclient::Endpoints endpoints;
  endpoints.jiraCloudScheme = "http";
  // The client puts the site name in front, giving "acme.localhost" and the port, so the machine
  // has to resolve that name to itself for the request to arrive.
  endpoints.jiraCloudDomain = "localhost:" + std::to_string(server.Port());

  const Client client = NewClient(tool::DefaultLogger(), "acme", "me@acme.example", "good", endpoints);
  EXPECT_EQ(client.ApiUrl(), "http://acme.localhost:" + std::to_string(server.Port()) + "/rest/api/3");
  client.CheckCredential(tool::Context());
  const test::SeenRequest seen = server.Last();
  // The Host header shows that the site name was kept in the request and not just used to connect.
  EXPECT_EQ(seen.Header("Host"), "acme.localhost:" + std::to_string(server.Port()));
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");

  try {
    NewClient(tool::DefaultLogger(), "acme", "me@acme.example", "wrong", endpoints).CheckCredential(tool::Context());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to check Jira Credential, HTTP status code = 401");
  }
}

}  // namespace
}  // namespace quarvel::jiraclient
