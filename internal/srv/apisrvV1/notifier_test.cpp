// The notifier and pick-list routes over a real service, with local fakes of the outside services.
#include <mutex>

#include "internal/service/project_cache.h"
#include "internal/service/secret.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/store/project.h"
#include "test/fake_http_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Fixture for tests that need a project and outside services. SetUp adds the project web to the
// base server and makes bob_ an executor in it, a role too low to manage notifiers. Integrations
// then points the project's trackers at a local fake server, and is called only by the test that
// needs them. One test follows a chat notifier from creation to deletion, the other reads pick
// lists from the fake trackers.
class NotifierApiTest : public ApiServerTest {
 protected:
  void SetUp() override {
    // The base goes first, as the calls below need its server, tokens and store.
    ApiServerTest::SetUp();
    // A skip in the base only ends the base's SetUp. Without this return the code below would go
    // on without what the base had still to build.
    if (IsSkipped()) return;
    // If this fails, the fatal failure also keeps the test body from running without its project.
    ASSERT_EQ(Call("POST", "/projects", admin_, R"({"projectId": "web", "name": "Web"})").status, 201);
    Grant(bobId_, "web", model::ProjectRole::Executor);
  }
  // Turns the project's Linear and YouTrack integrations on, pointed at the fake.
  void Integrations(int port) {
    // Call this after the fake has started, when its port can be read.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The Linear address is a setting of the whole service, while the YouTrack address is stored
    // with the project.
    s_->issueTrackerEndpoints.linearGraphqlUrl = base + "/graphql";
    // The row is written directly, so the save checks of the project route do not run. Tokens are
    // stored encrypted, because the service decrypts them before use. The timestamp moves on with
    // the change, as for an ordinary edit.
    store_->Write(nullptr, [&](store::Tx& tx) {
      tx.Exec("UPDATE project SET linear_integration_enabled_fg = true, encrypted_linear_integration_api_token = :l, "
              "youtrack_integration_enabled_fg = true, youtrack_integration_service_url = :y, "
              "encrypted_youtrack_integration_api_token = :t, update_ts = update_ts + 1",
              {{"l", service::EncryptSecret(*s_, "lin")}, {"y", base + "/yt"}, {"t", service::EncryptSecret(*s_, "yt")}});
    });
    // The direct write bypasses the project cache, so the changed row is put there by hand.
    // Otherwise the service could go on using the copy in which both integrations are off.
    service::PutProjectCache(*s_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "web"));
  }
};

// Follows one Slack notifier through creation, test messages, an edit, refused requests, use by a
// task and deletion. The fake chat server counts the messages that reach it, which tells a real
// send from a mere success answer.
TEST_P(NotifierApiTest, CreateTestUpdateAndDelete) {
  test::FakeHttpServer chat;
  int status = 204;
  std::mutex lock;
  int calls = 0;
  // The handler runs on the fake's own thread and captures status by reference, so the test can
  // change the reply between two calls.
  chat->Post("/hook", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard guard(lock);
    ++calls;
    res.status = status;
  });
  chat.Start();
  const json notifier = {{"projectId", "web"},
                         {"name", "Team chat"},
                         {"enabledFg", false},
                         {"notifierType", "SLACK"},
                         {"slackNotifier", {{"url", "http://127.0.0.1:" + std::to_string(chat.Port()) + "/hook"}}}};
  const Answer created = Call("POST", "/notifiers", admin_, notifier.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(created.body["slackNotifier"], json::object());  // the URL is never shown
  // Details of other kinds are null, while those of the notifier's own kind are an object, here
  // empty because its only field is secret.
  EXPECT_TRUE(created.body["emailNotifier"].is_null());
  const std::string id = created.body["notifierId"];

  // A disabled notifier's test still sends; a refusal is the caller's error.
  EXPECT_EQ(Call("POST", "/notifiers/" + id + "/test", admin_).body, json::object());
  status = 400;
  EXPECT_EQ(Call("POST", "/notifiers/" + id + "/test", admin_).body,
            Error("invalid_request", "Unable to send notification: HTTP status code = 400"));
  // The accepted message and the refused one both reached the chat server.
  EXPECT_EQ(calls, 2);

  // An update without the URL keeps it.
  json edit = notifier;
  // An edit is built from the creation body without the project, which is not part of it.
  edit.erase("projectId");
  // The details object stays, only without its URL.
  edit["slackNotifier"] = json::object();
  edit["enabledFg"] = true;
  EXPECT_EQ(Call("PUT", "/notifiers/" + id, admin_, edit.dump()).body["enabledFg"], true);
  status = 200;
  EXPECT_EQ(Call("POST", "/notifiers/" + id + "/test", admin_).status, 200);
  // The third message arrives at the same address, which proves that the edit kept the URL. This
  // time the chat server replies 200, which counts as success just as 204 did.
  EXPECT_EQ(calls, 3);

  json noProject = notifier;
  noProject["projectId"] = "nope";
  json forbiddenName = notifier;
  forbiddenName["notifierType"] = "DISCORD";
  forbiddenName["name"] = "Discord";
  // Valid Discord details are supplied so that the name is the only thing left to refuse.
  forbiddenName["discordNotifier"] = notifier["slackNotifier"];
  // The demo rows fail before the service is asked, the bob_ rows on his role. For the same
  // notifier bob_ gets forbidden from the notifier route but not_found from its report.
  ExpectRefusals({
      {"POST", "/notifiers", admin_, noProject, Error("invalid_request", "Unknown Project Id")},
      {"POST", "/notifiers", admin_, forbiddenName, Error("invalid_request", "This notifier name is forbidden")},
      {"POST", "/notifiers", bob_, notifier, Error("forbidden", "User must be at least a project manager to perform this action")},
      {"POST", "/notifiers", demo_, notifier, Error("forbidden", "Demo users cannot perform this action")},
      {"POST", "/notifiers/" + id + "/test", demo_, nullptr, Error("forbidden", "Demo users cannot perform this action")},
      {"POST", "/notifiers/" + id + "/test", bob_, nullptr,
       Error("forbidden", "User must be at least a project manager to perform this action")},
      {"GET", "/notifiers/" + id, bob_, nullptr, Error("forbidden", "User must be at least a project manager to perform this action")},
      {"GET", "/notifierReports/" + id, bob_, nullptr, Error("not_found")},
      {"PUT", "/notifiers/nope", admin_, edit, Error("not_found")},
  });
  // Listing is not refused for an executor; it just yields nothing.
  EXPECT_EQ(Call("GET", "/notifierReports", bob_, "{}").body["notifierReports"], json::array());
  // The list route is reached by POST with Override() here. Slack is not an issue tracker, so the
  // one notifier matches false and none matches true.
  EXPECT_EQ(Call("POST", "/notifierReports", admin_, R"({"issueTrackingFg": false})", Override()).body["totalCount"], 1);
  EXPECT_EQ(Call("POST", "/notifierReports", admin_, R"({"issueTrackingFg": true})", Override()).body["totalCount"], 0);

  // A task that uses it keeps it.
  json task = LocalCommandTask("web");
  // The map is keyed by notifier id, and this entry is what links the task to the notifier.
  task["taskNotifierMap"] = {{id, {{"notifyAtStartupFg", false}, {"notifyAtEndFg", true}, {"notifyOnFailureFg", false},
                                   {"notifyDifferentEndFg", false}}}};
  const Answer t = Call("POST", "/tasks", admin_, task.dump());
  ASSERT_EQ(t.status, 201) << t.body;
  // The order matters: the deletion is refused while the task exists and succeeds once the task is
  // gone.
  EXPECT_EQ(Call("DELETE", "/notifiers/" + id, admin_).body, Error("invalid_request", "Existing linked task prevent this action"));
  EXPECT_EQ(Call("DELETE", "/tasks/" + t.body["taskId"].get<std::string>(), admin_).status, 200);
  EXPECT_EQ(Call("DELETE", "/notifiers/" + id, admin_).body["name"], "Team chat");
  EXPECT_EQ(Call("GET", "/notifiers/" + id, admin_).body, Error("not_found"));
}

// Reads Linear teams and YouTrack tags through the API, first with the integrations off, then
// against the fake, then with the trackers refusing.
TEST_P(NotifierApiTest, PickListsFromTheTrackers) {
  test::FakeHttpServer trackers;
  int youtrackStatus = 200;
  trackers->Post("/graphql", [](const httplib::Request& req, httplib::Response& res) {
    // The header must be the bare token, with no scheme before it, which also proves that the
    // stored token was decrypted. A query other than Teams gets a GraphQL error in the body, not
    // in the HTTP status; the label request below depends on it.
    if (req.get_header_value("Authorization") != "lin") res.status = 401;
    else if (req.body.find("query Teams") != std::string::npos)
      res.set_content(R"({"data":{"teams":{"nodes":[{"id":"t1","name":"beta","key":"B"},{"id":"t2","name":"Alpha","key":"A"},
                         {"id":"t3","name":"alpha","key":"C"}]}}})", "application/json");
    else res.set_content(R"({"errors":[{"message":"x","extensions":{"userPresentableMessage":"Bad key"}}],"data":{}})",
                         "application/json");
  });
  trackers->Get("/yt/api/tags", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = youtrackStatus;
    // The full target is compared, so a change in the requested fields or in the empty query shows
    // up here.
    EXPECT_EQ(req.target, "/yt/api/tags?fields=id,name&query=");
    res.set_content(R"([{"id":"2","name":"urgent"},{"id":"1","name":"Backlog"}])", "application/json");
  });
  trackers.Start();

  // Integrations off: empty lists, no call.
  EXPECT_EQ(Call("GET", "/projects/web/linearIntegrationTeamReports", admin_, "{}").body,
            json({{"linearIntegrationTeamReports", json::array()}, {"offset", 0}, {"totalCount", 0}}));
  Integrations(trackers.Port());
  const Answer teams = Call("GET", "/projects/web/linearIntegrationTeamReports", admin_, "{}");
  // The fake sends beta, Alpha, alpha, and the answer is ordered by name: t2, t3, t1. Each entry
  // also gains the project id, and the tracker's id and key become teamId and teamKey.
  EXPECT_EQ(teams.body, json::parse(R"({"linearIntegrationTeamReports": [
      {"projectId": "web", "teamId": "t2", "name": "Alpha", "teamKey": "A"},
      {"projectId": "web", "teamId": "t3", "name": "alpha", "teamKey": "C"},
      {"projectId": "web", "teamId": "t1", "name": "beta", "teamKey": "B"}], "offset": 0, "totalCount": 3})"));
  const Answer tags = Call("POST", "/projects/web/youtrackIntegrationTagReports", admin_, "{}", Override());
  // Backlog came second from the fake and is now first, so tags are sorted by name as well.
  EXPECT_EQ(tags.body["youtrackIntegrationTagReports"][0]["name"], "Backlog");
  EXPECT_EQ(tags.body["youtrackIntegrationTagReports"][1]["tagId"], "2");

  // Tracker refusals are internal errors; the role refusal is the caller's.
  youtrackStatus = 401;
  // YouTrack fails by its HTTP status and Linear by an error in the body, yet both give the same
  // answer without the tracker's text. The team list still works for an administrator, so bob_
  // fails on his role alone.
  ExpectRefusals({
      {"GET", "/projects/web/youtrackIntegrationTagReports", admin_, json::object(), Error("internal_error")},
      {"GET", "/projects/web/linearIntegrationLabelReports", admin_, json::object(), Error("internal_error")},
      {"GET", "/projects/web/linearIntegrationTeamReports", bob_, json::object(),
       Error("forbidden", "User must be at least a project manager to perform this action")},
  });
}

// A parameterised suite needs its own instantiation, and that of the base class does not cover
// this derived fixture.
QUARVEL_STORE_TEST_SUITE(NotifierApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
