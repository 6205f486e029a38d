// Notifications through the real binary: one run of a task with start and end notifications to a
// chat service, an SMTP server and an issue tracker, and a stop during a slow send.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/tool/tool.h"
#include "test/fake_http_server.h"
#include "test/process.h"
#include "test/running_server.h"
#include "test/smtp_sink.h"

namespace quarvel::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* const kPassword = "Pw-notify-test-7781";
// The administrator's password, and a release check on a closed loopback port.
const std::vector<std::string> kEnv = {std::string("QUARVEL_ADMIN_PASSWORD=") + kPassword,
                                       "QUARVEL_RELEASE_URL=http://127.0.0.1:9/download/version"};

// A logged-in administrator of a running server.
struct Api {
  // Only a reference, so the server has to outlive this object.
  RunningServer& server;
  std::string token;

  explicit Api(RunningServer& s) : server(s) {
    const auto r =
        server.Client().Post(std::string("/api/v1/token?grant_type=password&username=admin&password=") + kPassword, "", "text/plain");
    EXPECT_EQ(r->status, 200);
    token = json::parse(r->body)["access_token"];
  }
  // Returns the parsed answer so that callers can take the new id from it. An unexpected status is
  // recorded as a failure, but the test goes on.
  json Post(const std::string& path, const json& body, int status = 201) {
    const auto r = server.Client().Post("/api/v1" + path, {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
    EXPECT_EQ(r->status, status) << path << " " << r->body;
    return json::parse(r->body);
  }
  // Gives an empty string when there is no answer or the status is not 200, so a caller that polls
  // simply asks again.
  std::string Status(const std::string& executionId) {
    const auto r = server.Client().Get("/api/v1/executions/" + executionId, {{"Authorization", "Bearer " + token}});
    return r && r->status == 200 ? json::parse(r->body)["executionStatus"].get<std::string>() : "";
  }
};

// Records the bodies posted to it.
struct Recorder {
  // The handlers add bodies from the fake server's threads while the test polls, so both sides
  // take the lock.
  std::mutex lock;
  std::vector<std::string> bodies;
  void Add(const std::string& body) {
    std::lock_guard guard(lock);
    bodies.push_back(body);
  }
  // Returns a copy, so callers can go through it without the lock while more bodies arrive.
  std::vector<std::string> Get() {
    std::lock_guard guard(lock);
    return bodies;
  }
};

// Polls 600 times with 50 ms between, about 30 s plus the time the checks take, and looks once
// more after the last sleep.
template <class Done>
bool Until(Done done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The command ends at once and successfully, so a run goes from started to done without delay. The
// notifiers argument maps a notifier's id to its settings for this task.
json Task(const std::string& name, const json& notifiers) {
  return {{"projectId", "ops"},
          {"name", name},
          {"taskType", "LOCAL_COMMAND"},
          {"multipleExecutionPolicy", "CONCURRENCY"},
          {"localCommandTask", {{"useShellFg", false}, {"program", "/bin/true"}, {"args", json::array()}, {"logOutput", "ALWAYS"}}},
          {"taskNotifierMap", notifiers}};
}

// One message at the start and one at the end: each enabled notifier is to send two for a run.
const json kStartAndEnd = {{"notifyAtStartupFg", true}, {"notifyAtEndFg", true}, {"notifyOnFailureFg", false},
                           {"notifyDifferentEndFg", false}};

TEST(NotificationEndToEndTest, StartAndEndOfARunReachEveryKind) {
  TempDir dir;
  // Declared before the fake server, whose handlers hold references to them, so they are destroyed
  // after it.
  Recorder chat, issues;
  FakeHttpServer fakes;
  fakes->Post("/chat", [&](const httplib::Request& req, httplib::Response&) { chat.Add(req.body); });
  // An empty handler is enough: httplib answers 200 when a handler sets no status.
  fakes->Get("/gitlab/api/v4/user", [](const httplib::Request&, httplib::Response&) {});
  fakes->Post("/gitlab/api/v4/projects/.*/issues", [&](const httplib::Request& req, httplib::Response& res) {
    // Compares the raw target, because the project id "ops/infra" has to arrive as one path
    // segment, with its slash sent as %2F.
    EXPECT_EQ(req.target, "/gitlab/api/v4/projects/ops%2Finfra/issues");
    issues.Add(req.body);
    res.status = 201;
  });
  fakes.Start();
  SmtpSink smtp(QUARVEL_TEST_DIR);
  const std::string base = "http://127.0.0.1:" + std::to_string(fakes.Port());

  // The external address differs from the one the server listens on, so the links checked below
  // can only come from this setting.
  RunningServer server(dir.Path(), tool::GetFreeTcpPort(), {"-set-external-url", "https://q.example.test"}, kEnv);
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  Api api(server);
  api.Post("/projects", {{"projectId", "ops"},
                         {"name", "Ops"},
                         {"gitlabIntegrationEnabledFg", true},
                         {"gitlabIntegrationInstanceUrl", base + "/gitlab"},
                         {"gitlabIntegrationApiToken", "gl-token"}});
  // The section's key depends on the type, for example "slackNotifier" for SLACK, so both are
  // passed.
  const auto notifier = [&](const std::string& name, bool enabled, const std::string& type, const std::string& key, const json& section) {
    return api.Post("/notifiers", {{"projectId", "ops"}, {"name", name}, {"enabledFg", enabled}, {"notifierType", type}, {key, section}})
        ["notifierId"].get<std::string>();
  };
  const std::string slack = notifier("chat", true, "SLACK", "slackNotifier", {{"url", base + "/chat"}});
  // Posts to the same address as the enabled one, so anything it sent would show up as an extra
  // chat body.
  const std::string muted = notifier("muted", false, "SLACK", "slackNotifier", {{"url", base + "/chat"}});
  const std::string email = notifier("mail", true, "EMAIL", "emailNotifier",
                                     {{"smtpHost", "127.0.0.1"}, {"smtpPort", smtp.Port()}, {"smtpUsername", "mailer"},
                                      {"smtpPassword", "mail-pass"}, {"ignoreSslCert", true}, {"from", "quarvel@example.test"},
                                      {"to", "ops@example.test"}});
  const std::string gitlab = notifier("issues", true, "GITLAB", "gitlabNotifier", {{"projectId", "ops/infra"}, {"labels", {"ci"}}});
  const std::string taskId =
      api.Post("/tasks", Task("Nightly", {{slack, kStartAndEnd}, {muted, kStartAndEnd}, {email, kStartAndEnd}, {gitlab, kStartAndEnd}}))
          ["taskId"];
  const std::string id = api.Post("/executions", {{"taskId", taskId}})["executionId"];
  ASSERT_TRUE(Until([&] { return api.Status(id) == "DONE"; }));
  // A run can be DONE while its messages are still on their way, hence a second wait. At least
  // two, not exactly two, so that a surplus message ends the wait and is caught by the exact
  // counts after the stop.
  ASSERT_TRUE(Until([&] { return chat.Get().size() >= 2 && issues.Get().size() >= 2 && smtp.Has(2); }))
      << chat.Get().size() << " " << issues.Get().size() << " " << server.Child().OutputSoFar();

  const std::string link = "https://q.example.test/#/projects/ops/tasks/" + taskId + "/executions/" + id;
  // Messages show only the last five characters of the execution id.
  const std::string shortId = id.substr(id.size() - 5);
  std::vector<std::string> statuses;
  for (const std::string& body : chat.Get()) {
    const json message = json::parse(body);
    EXPECT_EQ(message["blocks"][0]["text"]["text"], "*Execution <" + link + "|#" + shortId + ">* of *Ops* / *Nightly*");
    statuses.push_back(message["blocks"][1]["fields"][0]["text"]);
    // Only a message with a second field carries a duration; the other has just its status.
    if (message["blocks"][1]["fields"].size() == 2) {
      EXPECT_EQ(message["blocks"][1]["fields"][1]["text"], "Duration: 0s");
    }
  }
  // Messages may arrive in either order, so they are sorted. Strings compare by bytes: U+1F535 is
  // F0 9F 94 B5 and U+1F7E2 is F0 9F 9F A2, so "Started" comes first.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<std::string>{"Status: \U0001F535 Started", "Status: \U0001F7E2 Done"}));
  std::vector<std::string> titles;
  for (const std::string& body : issues.Get()) {
    const json issue = json::parse(body);
    titles.push_back(issue["title"]);
    EXPECT_NE(issue["description"].get<std::string>().find("[Open execution page](" + link + ")"), std::string::npos);
    // The notifier holds its labels as an array; the issue carries them as a plain string.
    EXPECT_EQ(issue["labels"], "ci");
  }
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles, (std::vector<std::string>{"\U0001F535 Execution #" + shortId + " of Ops / Nightly: Started",
                                              "\U0001F7E2 Execution #" + shortId + " of Ops / Nightly: Done"}));
  for (int n : {1, 2}) {
    std::string html = smtp.Message(n);  // quoted-printable: soft line breaks, "=" as =3D
    // A soft break can fall inside the link, so the three bytes of each are removed before
    // searching.
    for (std::size_t at; (at = html.find("=\r\n")) != std::string::npos;) html.erase(at, 3);
    EXPECT_NE(html.find("<a href=3D'" + link + "'>Open</a>"), std::string::npos) << html;
  }
  // Stopping comes before the final counts: once the process has ended, no late message can change
  // them.
  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 0);
  // Exactly the four messages of each kind: the disabled notifier sent nothing.
  EXPECT_EQ(chat.Get().size(), 2u);
  EXPECT_EQ(issues.Get().size(), 2u);
  EXPECT_FALSE(smtp.Has(3));
  // No address or token of a notifier reaches the log.
  for (const std::string& secret : {std::string("gl-token"), std::string("mail-pass"), base + "/chat"})
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
}

TEST(NotificationEndToEndTest, StopDuringASlowSendWaitsAtMostForItsTimeout) {
  TempDir dir;
  // Set by the fake server's thread and read by the test's, hence atomic.
  std::atomic<bool> received = false;
  FakeHttpServer slow;
  slow->Post("/slow", [&](const httplib::Request&, httplib::Response&) {
    received = true;
    std::this_thread::sleep_for(3s);  // a chat service slow to answer: the stop finds the send running
  });
  slow.Start();
  RunningServer server(dir.Path(), tool::GetFreeTcpPort(), {}, kEnv);
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  Api api(server);
  api.Post("/projects", {{"projectId", "ops"}, {"name", "Ops"}});
  const std::string notifierId = api.Post("/notifiers", {{"projectId", "ops"},
                                                         {"name", "slow"},
                                                         {"enabledFg", true},
                                                         {"notifierType", "MATTERMOST"},
                                                         {"mattermostNotifier",
                                                          {{"url", "http://127.0.0.1:" + std::to_string(slow.Port()) + "/slow"}}}})
                                     ["notifierId"];
  const std::string taskId = api.Post("/tasks", Task("Slow", {{notifierId, kStartAndEnd}}))["taskId"];
  const std::string id = api.Post("/executions", {{"taskId", taskId}})["executionId"];
  // The signal must not go out before the request has arrived, or the stop would find no send in
  // progress and the test would show nothing.
  ASSERT_TRUE(Until([&] { return received.load(); }));
  const auto begin = std::chrono::steady_clock::now();
  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);  // the send's 30 s time-out, with room for a slow machine
  // The exit code alone does not show how far the shutdown got; this log line shows that it ran to
  // its end.
  EXPECT_NE(r.out.find("Server stopped"), std::string::npos);
}

}  // namespace
}  // namespace quarvel::test
