// Inbound-webhook definitions over the API: a manager's walk through them, who else may see them,
// and every refusal with its code.
#include <gtest/gtest.h>

#include "internal/service/webhook.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

// Prepares what each test here needs: the project "web", an HTTP task in it and bob as its
// manager. Tests build their request bodies from one valid webhook and change only the fields they
// are about.
class WebhookApiTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // A skip in the base SetUp only leaves that function, so without this line the calls below
    // would run with no server prepared.
    if (IsSkipped()) return;
    ASSERT_EQ(Call("POST", "/projects", admin_, R"({"projectId": "web", "name": "Web"})").status, 201);
    const json task = {{"projectId", "web"},
                       {"name", "Deploy"},
                       {"taskType", "HTTP_REQUEST"},
                       {"httpRequestTask", {{"method", "POST"}, {"url", "http://127.0.0.1:1/deploy"}, {"logHttpResponse", "NEVER"}}}};
    const Answer created = Call("POST", "/tasks", admin_, task.dump());
    ASSERT_EQ(created.status, 201);
    taskId_ = created.body["taskId"];
    Grant(bobId_, "web", model::ProjectRole::Manager);
  }
  // Gives a valid GENERIC webhook with the given fields laid over it by JSON merge patch:
  // Webhook({{"name", ""}}) differs from the default in its name alone. Under that standard a null
  // value removes a field instead of setting it to null.
  json Webhook(const json& fields = json::object()) const {
    json w = {{"taskId", taskId_}, {"name", "On push"}, {"enabledFg", true}, {"webhookType", "GENERIC"}};
    w.merge_patch(fields);
    return w;
  }
  std::string taskId_;
};

// A manager creates a webhook for a task, finds its address in the report, lists, renames and
// deletes it; the address never changes, and a forge secret is written once and never shown.
TEST_P(WebhookApiTest, AManagerDefinesAWebhook) {
  // The settings are read in full, changed in one field and put back, so the other settings keep
  // their values. The external address is needed because webhookUrl is built on it.
  json settings = Call("GET", "/globalReport", admin_).body;
  settings["externalUrl"] = "https://quarvel.example:8443";
  ASSERT_EQ(Call("PUT", "/global", admin_, settings.dump()).status, 200);

  // The blanks around the condition are sent on purpose: the answer must hold it trimmed.
  const Answer created = Call("POST", "/webhooks", bob_, Webhook({{"executionCondition", "  body.ref == 'main'  "}}).dump());
  ASSERT_EQ(created.status, 201);
  EXPECT_EQ(created.body["executionCondition"], "body.ref == 'main'");
  EXPECT_EQ(created.body["userId"], bobId_);
  // The answer to a create carries no address; a client has to read the report to learn it.
  EXPECT_FALSE(created.body.contains("webhookUrl"));
  const std::string id = created.body["webhookId"];

  const Answer report = Call("GET", "/webhookReports/" + id, bob_);
  ASSERT_EQ(report.status, 200);
  const std::string url = report.body["webhookUrl"];
  const std::string prefix = "https://quarvel.example:8443/wh/";
  // With a start position of 0, rfind can match only at the beginning, so this asks whether url
  // starts with the prefix. It is an ASSERT because the substr below relies on it.
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  const std::string urlId = url.substr(prefix.size());
  // The last part of the address is 60 characters, all digits or ASCII letters, so it needs no
  // escaping in a URL.
  EXPECT_EQ(urlId.size(), 60u);
  EXPECT_EQ(urlId.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);

  const Answer list = Call("GET", "/webhookReports", bob_, json({{"taskId", taskId_}}).dump());
  ASSERT_EQ(list.body["totalCount"], 1);
  EXPECT_EQ(list.body["webhookReports"][0], report.body);
  // The filter can also be sent by a POST with Override(), and must give exactly the same list as
  // the GET with a body.
  EXPECT_EQ(Call("POST", "/webhookReports", bob_, json({{"taskId", taskId_}}).dump(), Override()).body, list.body);

  // An update sends the whole webhook, not just the changes. A condition of one blank is trimmed
  // to nothing and comes back as null, which removes the condition set at creation.
  const Answer renamed = Call("PUT", "/webhooks/" + id, bob_, Webhook({{"name", "On tag"}, {"executionCondition", " "}}).dump());
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body["name"], "On tag");
  EXPECT_TRUE(renamed.body["executionCondition"].is_null());
  EXPECT_EQ(Call("GET", "/webhookReports/" + id, bob_).body["webhookUrl"], url);

  // A forge secret: stored, never read back, kept by an update that leaves it out.
  const Answer forge = Call("POST", "/webhooks", bob_, Webhook({{"webhookType", "GITLAB"}, {"gitlabWebhook", {{"secret", "s3cret"}}}}).dump());
  ASSERT_EQ(forge.status, 201);
  // The empty object tells the client that the webhook has a gitlab block, while the secret itself
  // is left out.
  EXPECT_EQ(forge.body["gitlabWebhook"], json::object());
  const std::string forgeId = forge.body["webhookId"];
  const Answer kept = Call("PUT", "/webhooks/" + forgeId, bob_, Webhook({{"webhookType", "GITLAB"}, {"gitlabWebhook", json::object()}}).dump());
  ASSERT_EQ(kept.status, 200);
  EXPECT_EQ(Call("GET", "/webhooks/" + forgeId, bob_).body["gitlabWebhook"], json::object());
  const std::string forgeUrl = Call("GET", "/webhookReports/" + forgeId, bob_).body["webhookUrl"];
  // The API never shows the secret, so the test asks the service for it, using the last part of
  // the address as the key. This is the check that the update with an empty gitlab block kept the
  // old value.
  const model::WebhookWithSecret stored = service::ReadWebhookWithSecretFromWebhookUrlId(*s_, tool::Context::Background(), forgeUrl.substr(prefix.size()));
  ASSERT_TRUE(stored.gitlabWebhook);
  EXPECT_EQ(stored.gitlabWebhook->secret, "s3cret");

  const Answer deleted = Call("DELETE", "/webhooks/" + id, bob_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["name"], "On tag");
  EXPECT_EQ(Call("GET", "/webhooks/" + id, bob_).body, Error("not_found"));
  // The GENERIC webhook is gone and the GITLAB one was never deleted, which leaves one.
  EXPECT_EQ(Call("GET", "/webhookReports", admin_, "{}").body["totalCount"], 1);
}

// Only managers of the task's project see its webhooks; a demo user reads but never writes.
TEST_P(WebhookApiTest, WhoSeesAWebhook) {
  const std::string id = Call("POST", "/webhooks", admin_, Webhook().dump()).body["webhookId"];
  const model::UserId eveId = AddUser("eve", false);
  const std::string eve = service::CreateToken(*s_, eveId);
  Grant(eveId, "web", model::ProjectRole::Executor);
  // An EXECUTOR on the project is not enough, and the three reads show it differently: the list is
  // empty, the report is "not_found", and the definition is "forbidden" with the manager text.
  EXPECT_EQ(Call("GET", "/webhookReports", eve, "{}").body["totalCount"], 0);
  EXPECT_EQ(Call("GET", "/webhookReports/" + id, eve).body, Error("not_found"));
  EXPECT_EQ(Call("GET", "/webhooks/" + id, eve).body, Error("forbidden", kManagerRequired));
  EXPECT_EQ(Call("GET", "/webhookReports", bob_, "{}").body["totalCount"], 1);

  // The same webhook is readable for the demo user, so the refusals that follow come from the
  // writing and not from what this user may see.
  EXPECT_EQ(Call("GET", "/webhooks/" + id, demo_).status, 200);
  const json demoRefusal = Error("forbidden", "Demo users cannot perform this action");
  EXPECT_EQ(Call("POST", "/webhooks", demo_, Webhook().dump()).body, demoRefusal);
  EXPECT_EQ(Call("PUT", "/webhooks/" + id, demo_, Webhook().dump()).body, demoRefusal);
  EXPECT_EQ(Call("DELETE", "/webhooks/" + id, demo_).body, demoRefusal);
}

// Each row breaks one thing in an otherwise valid request, so the answer can come only from that.
// Eve is an EXECUTOR on the project and stands for a member without the manager's right.
TEST_P(WebhookApiTest, EveryRefusalWithItsCode) {
  const std::string id = Call("POST", "/webhooks", admin_, Webhook().dump()).body["webhookId"];
  const model::UserId eveId = AddUser("eve", false);
  const std::string eve = service::CreateToken(*s_, eveId);
  Grant(eveId, "web", model::ProjectRole::Executor);
  const auto bad = [](const std::string& text) { return Error("invalid_request", text); };
  // A row gives method, path, token, body and expected answer; nullptr stands for a request
  // without a body.
  ExpectRefusals({
      {"POST", "/webhooks", bob_, Webhook({{"name", ""}}), bad("Webhook name is empty")},
      {"POST", "/webhooks", bob_, Webhook({{"executionCondition", "body.["}}), bad("Execution condition is invalid")},
      {"POST", "/webhooks", bob_, Webhook({{"webhookType", "GITHUB"}}), bad("Missing github webhook details")},
      {"POST", "/webhooks", bob_, Webhook({{"webhookType", "GITLAB"}}), bad("Missing gitlab webhook details")},
      {"POST", "/webhooks", bob_, Webhook({{"webhookType", "GITEA"}}), bad("Missing gitea webhook details")},
      {"POST", "/webhooks", bob_, Webhook({{"webhookType", "FORGEJO"}}), bad("Missing forgejo webhook details")},
      {"POST", "/webhooks", bob_, Webhook({{"webhookType", "GITHUB"}, {"githubWebhook", json::object()}}),
       bad("Undefined webhook secret")},
      {"POST", "/webhooks", bob_, Webhook({{"taskId", "nope"}}), bad("Unknown Task Id")},
      {"POST", "/webhooks", eve, Webhook(), Error("forbidden", kManagerRequired)},
      {"PUT", "/webhooks/" + id, bob_, Webhook({{"name", ""}}), bad("Webhook name is empty")},
      {"PUT", "/webhooks/" + id, bob_, Webhook({{"executionCondition", "=="}}), bad("Execution condition is invalid")},
      {"PUT", "/webhooks/" + id, bob_, Webhook({{"webhookType", "FORGEJO"}}), bad("Missing forgejo webhook details")},
      // A webhook made a forge one needs a secret, as none is stored.
      {"PUT", "/webhooks/" + id, bob_, Webhook({{"webhookType", "GITEA"}, {"giteaWebhook", json::object()}}),
       bad("Undefined webhook secret")},
      {"PUT", "/webhooks/" + id, eve, Webhook(), Error("forbidden", kManagerRequired)},
      {"PUT", "/webhooks/nope", bob_, Webhook(), Error("not_found")},
      {"DELETE", "/webhooks/" + id, eve, nullptr, Error("forbidden", kManagerRequired)},
      {"DELETE", "/webhooks/nope", bob_, nullptr, Error("not_found")},
      {"GET", "/webhooks/nope", admin_, nullptr, Error("not_found")},
      {"GET", "/webhookReports/nope", admin_, nullptr, Error("not_found")},
  });
  // Only the webhook made at the start may exist. This count must stay before the last call, which
  // succeeds and would make it two.
  EXPECT_EQ(Call("GET", "/webhookReports", admin_, "{}").body["totalCount"], 1);
  // An empty secret is accepted: calls of that webhook are then not checked.
  EXPECT_EQ(Call("POST", "/webhooks", bob_, Webhook({{"webhookType", "GITHUB"}, {"githubWebhook", {{"secret", ""}}}}).dump()).status,
            201);
}

// Anyone who knows a webhook's address runs its task: for the kinds that run on the server itself
// only an administrator may create, change or delete one, as for the task.
TEST_P(WebhookApiTest, ServerSideTasksTakeWebhooksOnlyFromAdministrators) {
  // One entry for each kind of task that runs on the server itself, holding just the fields that
  // differ between them; the loop merges them into a common task.
  const json kinds[] = {
      {{"taskType", "LOCAL_COMMAND"},
       {"localCommandTask", {{"useShellFg", true}, {"commandLine", "id"}, {"logOutput", "ALWAYS"}}}},
      {{"taskType", "ANSIBLE_PLAYBOOK"},
       {"ansiblePlaybookTask",
        {{"playbookSource", "INLINE"}, {"playbookContent", "- hosts: all"}, {"nodeSetFilter", json::object()}, {"logOutput", "ALWAYS"}}}},
  };
  const json refusal = Error("forbidden", "Only admin user can perform this action");
  for (const json& kind : kinds) {
    // Adds the task type to a failure message, which would otherwise not tell the two rounds of
    // the loop apart.
    SCOPED_TRACE(kind["taskType"]);
    json task = {{"projectId", "web"}, {"name", kind["taskType"]}};
    task.merge_patch(kind);
    const Answer created = Call("POST", "/tasks", admin_, task.dump());
    ASSERT_EQ(created.status, 201);
    // Two bodies for the same task: hook is a GITHUB webhook with a secret, opened is a GENERIC
    // one without. Putting opened over hook would take the secret check away, which is the change
    // a manager must not be able to make.
    const json hook = Webhook({{"taskId", created.body["taskId"]}, {"webhookType", "GITHUB"}, {"githubWebhook", {{"secret", "s"}}}});
    const json opened = Webhook({{"taskId", created.body["taskId"]}});
    EXPECT_EQ(Call("POST", "/webhooks", bob_, opened.dump()).body, refusal);
    const Answer made = Call("POST", "/webhooks", admin_, hook.dump());
    ASSERT_EQ(made.status, 201);
    const std::string path = "/webhooks/" + made.body["webhookId"].get<std::string>();
    // The second row names the fixture's HTTP task in its body, as Webhook() does by default, and
    // is still refused: the decision rests on the task the stored webhook belongs to, not on the
    // one in the request.
    ExpectRefusals({
        {"PUT", path, bob_, opened, refusal},
        {"PUT", path, bob_, Webhook({{"webhookType", "GITHUB"}, {"githubWebhook", {{"secret", ""}}}}), refusal},
        {"DELETE", path, bob_, nullptr, refusal},
    });
    // The type also proves that the refused calls changed nothing: a successful PUT of opened
    // would have made it GENERIC, and a successful DELETE would have left nothing to read.
    EXPECT_EQ(Call("GET", path, bob_).body["webhookType"], "GITHUB");  // a manager still reads it
    EXPECT_EQ(Call("PUT", path, admin_, opened.dump()).status, 200);
    EXPECT_EQ(Call("DELETE", path, admin_).status, 200);
  }
}

// Gives the parameterised tests above their runs; the cases of this class depend on it.
QUARVEL_STORE_TEST_SUITE(WebhookApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
