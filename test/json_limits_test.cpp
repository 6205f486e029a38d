// The real binary against JSON bodies nested far past the limit, from a logged-in user and from
// anyone calling a webhook: each is answered 400 and the server keeps serving.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/tool/tool.h"
#include "test/process.h"
#include "test/running_server.h"

namespace quarvel::test {
namespace {

using nlohmann::json;

TEST(JsonLimitsTest, BodiesNestedTooDeeplyAreRefusedAndTheServerStaysUp) {
  TempDir dir;
  const std::string password = "Pw-json-limits-2291";
  RunningServer server(dir.Path(), tool::GetFreeTcpPort(), {}, {"QUARVEL_ADMIN_PASSWORD=" + password});
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  httplib::Client& c = server.Client();
  const auto login = c.Post("/api/v1/token?grant_type=password&username=admin&password=" + password, "", "text/plain");
  ASSERT_EQ(login->status, 200) << login->body;
  const httplib::Headers auth = {{"Authorization", "Bearer " + json::parse(login->body)["access_token"].get<std::string>()}};
  // The result is empty when no answer came, which is how a crash of the server would show; the
  // loop below tests for that before reading the status.
  const auto post = [&](const std::string& path, const std::string& body) {
    return c.Post(path, auth, body, "application/json");
  };

  ASSERT_EQ(post("/api/v1/projects", R"({"projectId": "ops", "name": "Ops"})")->status, 201);
  const json task = {{"projectId", "ops"},
                     {"name", "True"},
                     {"taskType", "LOCAL_COMMAND"},
                     {"localCommandTask", {{"useShellFg", false}, {"program", "/bin/true"}, {"logOutput", "ALWAYS"}}}};
  const auto created = post("/api/v1/tasks", task.dump());
  ASSERT_EQ(created->status, 201) << created->body;
  const std::string taskId = json::parse(created->body)["taskId"];
  // The execution condition matters here: it makes the server parse the posted body as JSON, so a
  // deep body reaches the parser through the webhook too.
  const json webhook = {{"taskId", taskId},
                        {"name", "hook"},
                        {"enabledFg", true},
                        {"webhookType", "GENERIC"},
                        {"executionCondition", "ref == 'refs/heads/main'"}};
  const auto hook = post("/api/v1/webhooks", webhook.dump());
  ASSERT_EQ(hook->status, 201) << hook->body;
  const auto report = c.Get("/api/v1/webhookReports/" + json::parse(hook->body)["webhookId"].get<std::string>(), auth);
  const std::string url = json::parse(report->body)["webhookUrl"];
  // Keeps the part from "/wh/" on, since the client already has its host and port. A URL without
  // "/wh/" would make substr throw.
  const std::string webhookPath = url.substr(url.find("/wh/"));

  // 100,000 opening and as many closing brackets: valid JSON of 200,000 bytes, so a refusal comes
  // from the depth and not from the syntax.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The line end is a separate ordinary literal, because a raw string would keep the backslash and
  // the n as two characters.
  const std::string refused = R"({"error":"invalid_request","errorDescription":"Invalid request body: json: JSON nested deeper than 256 levels"})" "\n";
  struct Case {
    std::string path;
    std::string body;
    std::string answer;
  };
  // The first two bodies bury the array inside parameters of otherwise plausible requests; the
  // third is the array itself, and the webhook answers in its own error format.
  const Case cases[] = {
      {"/api/v1/executions", R"({"taskId":")" + taskId + R"(","parameterMap":{"A":)" + deep + "}}", refused},
      {"/api/v1/tasks",
       R"({"projectId":"ops","name":"Flow","taskType":"WORKFLOW","workflowTask":{"childTasks":[{"childTaskId":")" + taskId +
           R"(","executionParameterMap":{"A":)" + deep + "}}]}}",
       refused},
      {webhookPath, deep, R"({"status":400,"message":"Need JSON POST content to apply execution condition"})" "\n"},
  };
  for (const Case& k : cases) {
    const auto answer = post(k.path, k.body);
    // Checked before the status is read, and fatal: without an answer there is nothing to compare,
    // and the server's output is the best clue to what happened.
    ASSERT_TRUE(answer) << k.path << ": no answer\n" << server.Child().OutputSoFar().substr(0, 4000);
    EXPECT_EQ(answer->status, 400) << k.path;
    EXPECT_EQ(answer->body, k.answer) << k.path;
    ASSERT_TRUE(server.Alive()) << k.path;
  }
  EXPECT_EQ(server.Child().Stop(SIGTERM).exitCode, 0);
}

}  // namespace
}  // namespace quarvel::test
