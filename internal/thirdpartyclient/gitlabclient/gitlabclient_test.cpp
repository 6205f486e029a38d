/*
 * Runs the GitLab client against a local fake server and checks URLs, headers, bodies, error texts
 * and log lines. The fixture registers the routes, starts the server and captures the log before
 * each test; Make then yields a client pointed at that server. Two tests need no answer from it:
 * one looks only at how the base URL is built, the other aims at a port of its own to provoke a
 * transport failure.
 */
#include "internal/thirdpartyclient/gitlabclient/gitlabclient.h"

#include <gtest/gtest.h>

#include <mutex>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"

namespace quarvel::gitlabclient {
namespace {

using test::FakeHttpServer;

class GitlabClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->Get("/api/v4/user", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      res.status = req.get_header_value("PRIVATE-TOKEN") == "good" ? 200 : 401;
    });
    // The pattern .+ also accepts slashes, so a project given by its full path reaches this
    // handler. The project name "refused" selects the 400 answer.
    server_->Post(R"(/api/v4/projects/(.+)/issues)", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      res.status = req.matches[1] == "refused" ? 400 : 201;
      res.set_content(res.status == 400 ? R"({"message":"title is missing"})" : "{}", "application/json");
    });
    server_.Start();
    // Log lines are gathered in log_ under m_, and the test that reads them takes the same lock.
    tool::SetLogWriter([this](std::string_view line) {
      std::lock_guard lock(m_);
      log_ += line;
    });
  }
  // The writer captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { tool::SetLogWriter(nullptr); }

  // The added "/" sends each client made here through the trimming of trailing slashes; the routes
  // would not match a doubled one.
  Client Make(const std::string& token) { return NewClient(tool::DefaultLogger(), server_.Url() + "/", token); }

  FakeHttpServer server_;
  std::mutex m_;
  std::string log_;
};

TEST_F(GitlabClientTest, ApiUrlDropsTrailingSlashes) {
  for (const std::string url : {"https://git.example", "https://git.example/", "https://git.example//"})
    EXPECT_EQ(NewClient(tool::DefaultLogger(), url, "t").ApiUrl(), "https://git.example/api/v4") << url;
}

TEST_F(GitlabClientTest, CheckCredentialSendsTheTokenAndJudgesTheStatus) {
  Make("good").CheckCredential(tool::Context());
  const test::SeenRequest seen = server_.Last();
  EXPECT_EQ(seen.Header("PRIVATE-TOKEN"), "good");
  EXPECT_EQ(seen.Header("Accept"), "application/json");

  try {
    Make("wrong").CheckCredential(tool::Context());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to check Gitlab Credential, HTTP status code = 401");
  }
}

TEST_F(GitlabClientTest, CreateIssueEscapesTheProjectAndWritesTheIssue) {
  Make("good").CreateIssue(tool::Context(), "group/sub project", Issue{"T", "D", {}});
  test::SeenRequest seen = server_.Last();
  // Compares the raw target, where the project's slash and space must still be escaped.
  EXPECT_EQ(seen.target, "/api/v4/projects/group%2Fsub%20project/issues");
  EXPECT_EQ(seen.body, R"({"title":"T","description":"D"})");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
  EXPECT_EQ(seen.Header("Accept"), "application/json");
  EXPECT_EQ(seen.Header("PRIVATE-TOKEN"), "good");

  Make("good").CreateIssue(tool::Context(), "42", Issue{"T", "D", {"A", "B"}});
  EXPECT_EQ(server_.Last().body, R"({"title":"T","description":"D","labels":"A,B"})");
}

TEST_F(GitlabClientTest, RefusedIssueIsLoggedAndReportedByStatus) {
  try {
    Make("good").CreateIssue(tool::Context(), "refused", Issue{"T", "D", {}});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The server's explanation stays out of the error and is looked for in the log below.
    EXPECT_EQ(e.Text(), "HTTP status code = 400");
  }
  std::lock_guard lock(m_);
  EXPECT_NE(log_.find("WRN Unable to create an issue tp_client=gitlab http_status_code=400 body="), std::string::npos) << log_;
  EXPECT_NE(log_.find("title is missing"), std::string::npos) << log_;
}

TEST_F(GitlabClientTest, TransportFailureIsReportedByItsCauseAlone) {
  // A free port is one where nothing should be listening, so the connection itself fails.
  const Client client = NewClient(tool::DefaultLogger(), "http://127.0.0.1:" + std::to_string(tool::GetFreeTcpPort()), "t");
  for (int operation = 0; operation < 2; ++operation) {
    try {
      if (operation == 0) client.CheckCredential(tool::Context());
      if (operation == 1) client.CreateIssue(tool::Context(), "1", Issue{"T", "D", {}});
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // The text must name the host that failed but not the full request URL.
      EXPECT_EQ(std::string(e.what()).find("http://"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace quarvel::gitlabclient
