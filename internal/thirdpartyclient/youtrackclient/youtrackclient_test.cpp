/*
 * Drives the YouTrack client against a fake server that knows one good token. The fixture
 * registers a handler for each path the client uses, records every request it gets and then starts
 * the server. The tests make a client per call, then compare the results, the recorded request or
 * the error text.
 */
#include "internal/thirdpartyclient/youtrackclient/youtrackclient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "internal/service/serviceerror/error.h"
#include "test/fake_http_server.h"

namespace quarvel::youtrackclient {
namespace {

// Turns a throw into its text, so that a failure can be compared in one line; a call that returns
// gives "no error", which no expected text matches.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class YoutrackClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto authorised = [](const httplib::Request& req) { return req.get_header_value("Authorization") == "Bearer good"; };
    // Copying the captures gives the handler its own authorised, since the local one is gone when
    // SetUp returns; server_ and broken_ are still reached through this.
    server_->Get("/api/users/me", [=, this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      res.status = authorised(req) ? 200 : 401;
    });
    server_->Post("/api/issues", [=, this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      // A summary of "old" is answered with 200 and any other with 201, so one test covers both
      // accepted statuses.
      res.status = !authorised(req) ? 403 : req.body.find("\"summary\":\"old\"") != std::string::npos ? 200 : 201;
    });
    server_->Get("/api/admin/projects", [=, this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      // The cast to void lets the handler set the status and leave in one statement.
      if (!authorised(req)) return void(res.status = 403);
      res.set_content(R"([{"id":"0-2","name":"Web","shortName":"W"},{"id":"0-1","name":"Api"}])", "application/json");
    });
    server_->Get("/api/tags", [=, this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      if (!authorised(req)) return void(res.status = 403);
      res.set_content(broken_ ? "{" : R"([{"id":"6-1","name":"ops"}])", "application/json");
    });
    server_.Start();
  }

  Client Make(const std::string& token) { return NewClient(tool::DefaultLogger(), server_.Url(), token); }

  // Atomic because the test thread sets it while a server thread reads it. Declared before
  // server_, it is destroyed after it.
  std::atomic<bool> broken_ = false;  // the tag list answers with broken JSON
  test::FakeHttpServer server_;
};

TEST_F(YoutrackClientTest, ApiUrlKeepsTheServiceUrlAsGiven) {
  EXPECT_EQ(NewClient(tool::DefaultLogger(), "https://yt.example/", "t").ApiUrl(), "https://yt.example//api");
}

TEST_F(YoutrackClientTest, CheckCredentialSendsBearerAuthorisation) {
  // Success has no result to check; a throw here would fail the test.
  Make("good").CheckCredential(tool::Context());
  const test::SeenRequest seen = server_.Last();
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(ErrorOf([&] { Make("wrong").CheckCredential(tool::Context()); }),
            "Unable to check Youtrack Credential, HTTP status code = 401");
}

TEST_F(YoutrackClientTest, CreateIssueWritesTheIssueAndAcceptsOkOrCreated) {
  Make("good").CreateIssue(tool::Context(), Issue{{"0-1"}, "new", "D", {}});
  EXPECT_EQ(server_.Last().body, R"({"project":{"id":"0-1"},"summary":"new","description":"D","tags":[]})");
  Make("good").CreateIssue(tool::Context(), Issue{{"0-1"}, "old", "D", {{"6-1"}, {"6-2"}}});
  EXPECT_EQ(server_.Last().body,
            R"({"project":{"id":"0-1"},"summary":"old","description":"D","tags":[{"id":"6-1"},{"id":"6-2"}]})");
  // The client's CreateIssue sets only Authorization itself, so this header shows that the shared
  // code added its own.
  EXPECT_EQ(server_.Last().Header("Accept"), "application/json");
  EXPECT_EQ(ErrorOf([&] { Make("wrong").CreateIssue(tool::Context(), Issue{{"0-1"}, "S", "D", {}}); }),
            "HTTP status code = 403");
}

TEST_F(YoutrackClientTest, ListsKeepTheTrackerOrder) {
  const std::vector<Project> projects = Make("good").ReadProjects(tool::Context());
  EXPECT_EQ(server_.Last().target, "/api/admin/projects?fields=id,name");
  // ASSERT stops the test here on a wrong size, before the indexing below could run past the end.
  ASSERT_EQ(projects.size(), 2u);
  // "0-2" comes before "0-1" in the answer, so a client that sorted by id would fail here.
  EXPECT_EQ(projects[0].id, "0-2");
  EXPECT_EQ(projects[0].name, "Web");
  EXPECT_EQ(projects[1].name, "Api");

  const std::vector<Tag> tags = Make("good").ReadTags(tool::Context());
  EXPECT_EQ(server_.Last().target, "/api/tags?fields=id,name&query=");
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].id, "6-1");
  EXPECT_EQ(tags[0].name, "ops");

  EXPECT_EQ(ErrorOf([&] { Make("wrong").ReadProjects(tool::Context()); }), "HTTP status code = 403");
  EXPECT_EQ(ErrorOf([&] { Make("wrong").ReadTags(tool::Context()); }), "HTTP status code = 403");
  // Set last, as every later tag read in this test would get the broken list. The token is good,
  // so the error comes from the parser and not from the status.
  broken_ = true;
  EXPECT_TRUE(ErrorOf([&] { Make("good").ReadTags(tool::Context()); }).starts_with("[json.exception.parse_error"));
}

}  // namespace
}  // namespace quarvel::youtrackclient
