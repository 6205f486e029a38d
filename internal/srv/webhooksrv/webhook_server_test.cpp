/*
 * Drives the webhook server through a router in memory, on top of a store and a service that
 * really run. The fixture replaces the executor of HTTP_REQUEST tasks by Runs, which records the
 * parameters of a run and can hold it, so the tests see what a call started without sending a
 * request. AddTask and AddWebhook prepare the rows and Post makes the call; a test then checks the
 * answer, the recorded parameters and the number of executions. One last test uses a real
 * listener, because it needs a caller who hangs up.
 */
#include "internal/srv/webhooksrv/webhook_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "internal/http/server_testing.h"
#include "internal/service/execution.h"
#include "internal/service/project_cache.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/webhook.h"
#include "internal/srv/webhooksrv/signature.h"
#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/store/webhook.h"

namespace quarvel::webhooksrv {
namespace {

using nlohmann::json;
using namespace store::tasktest;
using model::WebhookType;

// What a call got back. Json throws on an empty body, so it cannot be used for a 405 or for the
// 500 of an escaped failure.
struct Answer {
  int status = 0;
  std::string body;
  json Json() const { return json::parse(body); }
};

// The runs the service hands to its executors: their parameters, held until the test opens the gate.
class Runs {
 public:
  // Stands in for the HTTP request of a task. It records the parameters before it waits, so that
  // Parameters can see a run that is still held. A wait that ends with the gate still shut gives
  // an aborted run.
  service::ExecutorResult Run(const tool::Context& ctx, service::ActiveExecution& active) {
    std::unique_lock lock(mutex_);
    parameters_.push_back(active.executionParameters);
    // The same condition variable serves the gate and Parameters, so all waiters are woken and
    // test their own predicate again.
    changed_.notify_all();
    if (!ctx.Wait(changed_, lock, [&] { return open_; })) return {model::ExecutionStatus::Aborted, ""};
    return {model::ExecutionStatus::Done, ""};
  }
  // Hold(true) shuts the gate for the runs to come; Hold(false) opens it and wakes the runs that
  // wait.
  void Hold(bool hold) {
    std::lock_guard lock(mutex_);
    open_ = !hold;
    changed_.notify_all();
  }
  // The parameters of the n-th run (from 1), once it has started.
  std::vector<model::ExecutionParameter> Parameters(std::size_t n) {
    // Runs start on other threads than the test's, so this waits for the n-th one, at most 30 s.
    // The size is tested again for the return value, because after a timeout the index n - 1 would
    // lie past the end.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return parameters_.size() >= n; })) << "run " << n;
    return parameters_.size() >= n ? parameters_[n - 1] : std::vector<model::ExecutionParameter>();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  // One entry for each run in the order of their start, whatever the task: the numbers count
  // through the whole test.
  std::vector<std::vector<model::ExecutionParameter>> parameters_;
  // Open at first, so runs end at once unless a test holds them.
  bool open_ = true;
};

// GoogleTest builds a new fixture object for each test, so run numbers and webhookIds_ start
// afresh. The tests are parameterised, and the suites at the end of the file give them their
// databases.
class WebhookServerTest : public service::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base class only returns from its own SetUp, so it has to be asked for here
    // before the store is used.
    if (IsSkipped()) return;
    // The forge webhooks of these tests store their secrets encrypted.
    UseAesSecretEncryption();
    s_ = &OpenService();
    s_->Start();
    // The tasks of these tests are HTTP_REQUEST tasks, so replacing this one executor catches
    // their runs and no request goes out.
    s_->executors.httpRequest = [this](service::Service&, const tool::Context& ctx, service::ActiveExecution& active,
                                       const tool::Logger&) { return runs_.Run(ctx, active); };
    server_ = WebhookServer::New(*config_, *s_, router_.Prefix("/wh"));
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
    store_->Write(nullptr, [](store::Tx& tx) { Project(tx, "p", "P"); });
    // The project was written straight into the store, past the service, so the service's cache is
    // filled by hand.
    service::PutProjectCache(*s_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
    AddTask("T", model::MultipleExecutionPolicy::Concurrency);
  }
  void TearDown() override {
    // A test that stopped early may have left the gate shut. Opening it lets the held runs end
    // before the base class cleans up.
    runs_.Hold(false);
    ServiceTest::TearDown();
  }

  // An HTTP_REQUEST task (a kind without targets) with a TEXT parameter MESSAGE (default "dflt")
  // and a TEXT parameter PAYLOAD filled with the webhook payload.
  void AddTask(const std::string& id, model::MultipleExecutionPolicy policy) {
    model::TaskEdit edit = Edit(id, "HTTP_REQUEST");
    edit.multipleExecutionPolicy = policy;
    edit.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false,
                                                  model::LogHttpResponse::Never};
    model::Parameter message;
    message.parameterName = message.label = "MESSAGE";
    message.parameterType = model::ParameterType::Text;
    // The 100 is the greatest length; RefusedRunsAnswerTheirOwnText sends 101 characters to go
    // over it.
    message.textParameter = model::TextParameter{"dflt", 100, false, false};
    model::Parameter payload = message;
    payload.parameterName = payload.label = "PAYLOAD";
    // The limit of 1 MiB lies above the 128 KiB payload of a later test, so that payload is
    // refused by the environment limit and not by this one.
    payload.textParameter = model::TextParameter{"", 1 << 20, true, true};
    edit.parameters = {message, payload};
    CreateTask(*store_, id, "p", edit);
  }

  // A webhook of the task; gives its URL id.
  std::string AddWebhook(WebhookType type, std::optional<std::string> secret = std::nullopt,
                         std::optional<std::string> condition = std::nullopt, const std::string& taskId = "T") {
    model::WebhookNew w;
    w.taskId = taskId;
    w.name = "hook";
    w.enabledFg = true;
    w.webhookType = type;
    w.executionCondition = std::move(condition);
    model::GithubWebhookEdit section;
    // No secret becomes the empty one, for which the server skips the sender check.
    section.secret = secret.value_or("");
    switch (type) {
      case WebhookType::Github: w.githubWebhook = section; break;
      case WebhookType::Gitlab: w.gitlabWebhook = section; break;
      case WebhookType::Gitea: w.giteaWebhook = section; break;
      case WebhookType::Forgejo: w.forgejoWebhook = section; break;
      case WebhookType::Generic: break;
    }
    const model::Webhook created = service::CreateWebhook(*s_, w, adminId_);
    // Kept in the order of creation, so webhookIds_[0] belongs to the first webhook a test adds.
    webhookIds_.push_back(created.webhookId);
    return store::ReadWebhookEntity(*store_, tool::Context::Background(), nullptr, created.webhookId).WebhookUrlId;
  }

  // Hands the request to the router on the calling thread, without a socket. The target is the URL
  // id and may carry a query string, which SetTarget puts where the server reads it.
  Answer Post(const std::string& target, const std::string& body = "", http::Headers headers = {},
              const std::string& method = "POST") {
    http::Request r;
    r.method = method;
    http::SetTarget(r, "/wh/" + target);
    r.headers = std::move(headers);
    r.body = body;
    http::ResponseWriter w;
    router_.Serve(r, w);
    // A 405 and the 500 of an escaped failure carry no content type. The 500 answers that do have
    // a JSON body are passed over here as well.
    if (w.status != 405 && w.status != 500) {
      EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
    }
    return {w.status, w.body};
  }
  static http::Headers Header(const std::string& name, const std::string& value) {
    http::Headers h;
    h.Set(name, value);
    return h;
  }
  std::int64_t Executions() {
    return store_->Read(nullptr, [](store::Tx& tx) { return CountRows(tx, "SELECT count(*) FROM execution"); });
  }

  service::Service* s_ = nullptr;
  http::Router router_;
  // The router's handlers hold a plain pointer to this object, so it is kept for as long as the
  // test posts.
  std::unique_ptr<WebhookServer> server_;
  model::UserId adminId_;
  std::vector<model::WebhookId> webhookIds_;
  Runs runs_;
};

TEST_P(WebhookServerTest, UnknownAndDisabledWebhooksAnswer404AndOtherMethods405) {
  const std::string generic = AddWebhook(WebhookType::Generic);
  const std::string github = AddWebhook(WebhookType::Github, "s");
  EXPECT_EQ(Post(std::string(60, 'x')).body, R"({"status":404,"message":"Unknown webhook"})" "\n");
  // The router refuses the method before the handler looks up the webhook, so the type makes no
  // difference.
  for (const auto& id : {generic, github}) {
    const Answer get = Post(id, "", {}, "GET");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.body, "");
  }
  // enabledFg is not set, and its default switches the webhook off, as the 404 below shows.
  model::WebhookEdit off;
  off.name = "hook";
  off.webhookType = WebhookType::Generic;
  service::UpdateWebhook(*s_, webhookIds_[0], off, std::nullopt);  // read anew on every call
  EXPECT_EQ(Post(generic).body, R"({"status":404,"message":"Unknown webhook"})" "\n");
  EXPECT_EQ(Executions(), 0);
}

TEST_P(WebhookServerTest, AGenericCallRunsTheTaskWithNoUserAndAnswersItsExecutionId) {
  const Answer a = Post(AddWebhook(WebhookType::Generic));
  ASSERT_EQ(a.status, 200) << a.body;
  const json j = a.Json();
  EXPECT_EQ(j["status"], 200);
  EXPECT_EQ(j["message"], "I got the payload!");
  EXPECT_TRUE(a.body.starts_with(R"({"status":200,"executionId":")")) << a.body;  // the keys in their order
  // The stored row shows who started the run: the webhook's id is set and the user is absent.
  const auto row = store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, j["executionId"].get<std::string>());
  EXPECT_EQ(row.WebhookId, webhookIds_[0]);
  EXPECT_FALSE(row.UserId);
  // The empty body is the payload; MESSAGE keeps its default.
  const auto parameters = runs_.Parameters(1);
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[0].textValue, "dflt");
  EXPECT_EQ(parameters[1].textValue, "");

  // A forge webhook runs the task without naming the execution.
  EXPECT_EQ(Post(AddWebhook(WebhookType::Gitlab, "")).body, R"({"status":200,"message":"I got the payload!"})" "\n");
  // Proves that the forge call started a run too: the wait fails the test when no second run
  // appears.
  runs_.Parameters(2);
}

TEST_P(WebhookServerTest, TheConditionOverTheJsonBodyMustGiveTheBooleanTrue) {
  const std::string onMain = AddWebhook(WebhookType::Generic, std::nullopt, "ref == 'refs/heads/main'");
  // In JMESPath this is a string literal: it gives the text true, not the boolean, and so must not
  // satisfy the condition.
  const std::string text = AddWebhook(WebhookType::Generic, std::nullopt, "'true'");
  const std::string failing = AddWebhook(WebhookType::Generic, std::nullopt, "abs(ref)");  // a run-time type error
  // Becomes 400,000 empty arrays of 3 bytes, "[],", together 1,200,000 bytes of text. As parsed
  // values they take far more, which exceeds the memory budget although the nesting is shallow.
  // The size is also above the 1 MiB from which the server gives memory back to the system.
  std::string wide;
  for (int i = 0; i < 400'000; ++i) wide += "[],";
  struct Case {
    const std::string& id;
    std::string body;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {onMain, R"({"ref":"refs/heads/main"})", 200, "I got the payload!"},
      {onMain, R"({"ref":"refs/heads/dev"})", 200, "Execution condition not satisfied"},
      {onMain, R"(["refs/heads/main"])", 200, "Execution condition not satisfied"},
      {onMain, "ref=refs/heads/main", 400, "Need JSON POST content to apply execution condition"},
      {onMain, "", 400, "Need JSON POST content to apply execution condition"},
      {onMain, R"({"ref":"refs/heads/main"} {})", 400, "Need JSON POST content to apply execution condition"},
      {text, "{}", 200, "Execution condition not satisfied"},
      {failing, R"({"ref":"refs/heads/main"})", 500, "Invalid execution condition"},
      // Too deep, or too many tiny values for the memory budget: refused before the condition.
      {failing, std::string(1000, '[') + std::string(1000, ']'), 400, "Need JSON POST content to apply execution condition"},
      {onMain, "[" + wide + "[]]", 400, "Need JSON POST content to apply execution condition"},
  };
  for (const Case& c : cases) {
    const Answer a = Post(c.id, c.body, Header("Content-Type", "application/json"));
    // The output is cut to 80 characters because one of the bodies is over a megabyte long.
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(a.Json()["status"], c.status) << c.body.substr(0, 80);
    EXPECT_EQ(a.Json()["message"], c.message) << c.body.substr(0, 80);
  }
  // The first case is the one that runs the task, so run 1 must hold its body.
  EXPECT_EQ(runs_.Parameters(1)[1].textValue, R"({"ref":"refs/heads/main"})");
  // An unsatisfied condition also answers 200, so the status alone would not show that nothing was
  // started.
  EXPECT_EQ(Executions(), 1);
}

TEST_P(WebhookServerTest, ForgeSendersMustProveTheSecret) {
  const std::string body = R"({"ref":"refs/heads/main"})";
  const std::string mac = HmacSha256Hex("s3cret", body);
  // The same digest in capitals. The server builds its own in lower case and compares bytes, so
  // this one must be refused.
  std::string upper = mac;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string github = AddWebhook(WebhookType::Github, "s3cret");
  const std::string gitlab = AddWebhook(WebhookType::Gitlab, "s3cret");
  const std::string gitea = AddWebhook(WebhookType::Gitea, "s3cret");
  const std::string forgejo = AddWebhook(WebhookType::Forgejo, "s3cret");
  struct Case {
    // A reference to one of the URL ids above, which live longer than the table.
    const std::string& id;
    const char* header;  // null: none
    std::string value;
    int status;
    std::string message;
  };
  const std::string ran = "I got the payload!";
  // For GitHub, "missing" covers an absent header and one without the exact prefix "sha256=",
  // while "doesn't match" starts once the prefix is there, even with nothing behind it. Gitea and
  // Forgejo send the bare digest, so a prefix makes theirs differ, and neither accepts the other's
  // header.
  const Case cases[] = {
      {github, "X-Hub-Signature-256", "sha256=" + mac, 200, ran},
      {github, nullptr, "", 401, "Valid X-Hub-Signature-256 header is missing"},
      {github, "X-Hub-Signature-256", "sha256", 401, "Valid X-Hub-Signature-256 header is missing"},
      {github, "X-Hub-Signature-256", "sha1=" + mac, 401, "Valid X-Hub-Signature-256 header is missing"},
      {github, "X-Hub-Signature-256", "SHA256=" + mac, 401, "Valid X-Hub-Signature-256 header is missing"},
      {github, "X-Hub-Signature-256", mac, 401, "Valid X-Hub-Signature-256 header is missing"},
      {github, "X-Hub-Signature-256", "sha256=", 401, "X-Hub-Signature-256 doesn't match with Secret token"},
      {github, "X-Hub-Signature-256", "sha256=" + upper, 401, "X-Hub-Signature-256 doesn't match with Secret token"},
      {github, "X-Hub-Signature-256", "sha256=" + mac + "=", 401, "X-Hub-Signature-256 doesn't match with Secret token"},
      {github, "X-Hub-Signature-256", "sha256=" + HmacSha256Hex("other", body), 401,
       "X-Hub-Signature-256 doesn't match with Secret token"},
      {gitlab, "X-Gitlab-Token", "s3cret", 200, ran},
      {gitlab, "X-Gitlab-Token", "", 401, "X-Gitlab-Token header is missing"},
      {gitlab, "X-Gitlab-Token", "s3cret ", 401, "X-Gitlab-Token doesn't match with Secret token"},
      {gitlab, "X-Gitlab-Token", "S3CRET", 401, "X-Gitlab-Token doesn't match with Secret token"},
      {gitea, "X-Gitea-Signature", mac, 200, ran},
      {gitea, nullptr, "", 401, "X-Gitea-Signature header is missing"},
      {gitea, "X-Gitea-Signature", "sha256=" + mac, 401, "X-Gitea-Signature doesn't match with Secret token"},
      {gitea, "X-Forgejo-Signature", mac, 401, "X-Gitea-Signature header is missing"},
      {forgejo, "X-Forgejo-Signature", mac, 200, ran},
      {forgejo, "X-Forgejo-Signature", upper, 401, "X-Forgejo-Signature doesn't match with Secret token"},
      {forgejo, "X-Gitea-Signature", mac, 401, "X-Forgejo-Signature header is missing"},
  };
  int runs = 0;
  for (const Case& c : cases) {
    const Answer a = Post(c.id, body, c.header ? Header(c.header, c.value) : http::Headers());
    EXPECT_EQ(a.status, c.status) << c.header << ": " << c.value;
    EXPECT_EQ(a.Json()["message"], c.message) << c.header << ": " << c.value;
    if (c.status == 200) ++runs;
  }
  // The count is taken from the expected statuses, so a refused call that still left an execution
  // behind would show here.
  EXPECT_EQ(Executions(), runs);
}

TEST_P(WebhookServerTest, TheSenderIsCheckedBeforeTheConditionAndThePingAfterIt) {
  const std::string github = AddWebhook(WebhookType::Github, "s3cret", "ref == 'refs/heads/main'");
  const std::string pass = R"({"ref":"refs/heads/main"})";
  const std::string fail = R"({"ref":"refs/heads/dev"})";
  // Signs the body with the given secret, so a wrong secret gives a well-formed header with a
  // digest that does not match. An empty event leaves the event header out.
  auto signedBy = [](const std::string& secret, const std::string& body, const std::string& event = "") {
    http::Headers h;
    h.Set("X-Hub-Signature-256", "sha256=" + HmacSha256Hex(secret, body));
    if (!event.empty()) h.Set("X-GitHub-Event", event);
    return h;
  };
  // A caller without the secret learns nothing of the condition, nor whether the body is JSON.
  for (const auto& body : {pass, fail, std::string("not json")})
    EXPECT_EQ(Post(github, body, signedBy("wrong", body)).Json()["message"], "X-Hub-Signature-256 doesn't match with Secret token");
  // With the secret proven, the condition decides.
  EXPECT_EQ(Post(github, fail, signedBy("s3cret", fail)).Json()["message"], "Execution condition not satisfied");
  // The ping answer stands behind the condition, so a ping whose body fails it gets the
  // condition's text.
  EXPECT_EQ(Post(github, fail, signedBy("s3cret", fail, "ping")).Json()["message"], "Execution condition not satisfied");
  // A ping is not exempt from the sender check.
  EXPECT_EQ(Post(github, pass, signedBy("wrong", pass, "ping")).status, 401);
  EXPECT_EQ(Post(github, pass, signedBy("s3cret", pass, "ping")).body, R"({"status":200,"message":"I'm alive!"})" "\n");
  EXPECT_EQ(Executions(), 0);
  // The event name is compared with its letter case, so "Ping" is an event like others and runs
  // the task.
  EXPECT_EQ(Post(github, pass, signedBy("s3cret", pass, "Ping")).Json()["message"], "I got the payload!");
  EXPECT_EQ(Executions(), 1);
}

TEST_P(WebhookServerTest, ParametersComeFromTheQueryStringAndTheFormBodyLastValueWinning) {
  const std::string id = AddWebhook(WebhookType::Generic);
  // The charset parameter must not keep the form type from being recognised.
  const http::Headers form = Header("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  const http::Headers jsonType = Header("Content-Type", "application/json");
  struct Case {
    std::string query;
    std::string body;
    // The last case binds this reference to a temporary, whose life the braces of the
    // initialisation extend to that of the table.
    const http::Headers& headers;
    const char* message;  // the MESSAGE the run gets
  };
  // The "dflt" cases show that one malformed text discards both sources: MESSAGE=y in the query
  // string is lost when the body holds "%zz" or the Content-Type is broken. A body of another type
  // is merely passed over and leaves the query string in force. PAYLOAD=ignored shows that the
  // payload parameter takes the body and not a value from the call.
  const Case cases[] = {
      {"?MESSAGE=a&MESSAGE=b", "", jsonType, "b"},
      {"?MESSAGE=y", "MESSAGE=x", form, "y"},
      {"?OTHER=1", "MESSAGE=x&MESSAGE=hello+there%21", form, "hello there!"},
      {"?MESSAGE=y&PAYLOAD=ignored", R"({"MESSAGE":"z"})", jsonType, "y"},
      {"?MESSAGE=y", "MESSAGE=x", jsonType, "y"},                          // a body of another type gives nothing
      {"?MESSAGE=y", "MESSAGE=%zz", form, "dflt"},                        // a malformed body: no parameter at all
      {"?MESSAGE=y;OTHER=1", "", jsonType, "dflt"},                       // ";" as a separator
      {"?MESSAGE=y", "MESSAGE=x", Header("Content-Type", "application/x-www-form-urlencoded; charset"), "dflt"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    const Answer a = Post(id + c.query, c.body, c.headers);
    // An ASSERT, because without a run the wait below would last its full 30 s.
    ASSERT_EQ(a.status, 200) << c.query << " " << a.body;
    // Waiting for run n before the next call keeps calls and runs in step, so index n - 1 belongs
    // to this case.
    const auto parameters = runs_.Parameters(++n);
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].textValue, c.message) << c.query << " " << c.body;
    EXPECT_EQ(parameters[1].textValue, c.body) << c.query;  // the raw body, whatever its type
  }
}

TEST_P(WebhookServerTest, RefusedRunsAnswerTheirOwnText) {
  AddTask("CHAINED", model::MultipleExecutionPolicy::SmartChaining);
  AddTask("REJECTED", model::MultipleExecutionPolicy::Reject);
  const std::string chained = AddWebhook(WebhookType::Generic, std::nullopt, std::nullopt, "CHAINED");
  const std::string rejected = AddWebhook(WebhookType::Generic, std::nullopt, std::nullopt, "REJECTED");
  const std::string typed = AddWebhook(WebhookType::Generic);
  // The policies act only while a run of the task is in progress, so the runs are held.
  runs_.Hold(true);

  EXPECT_EQ(Post(rejected).status, 200);
  runs_.Parameters(1);  // running
  EXPECT_EQ(Post(rejected).body, R"({"status":400,"message":"Concurrent executions are forbidden for this task"})" "\n");
  EXPECT_EQ(Post(chained).status, 200);
  // The first run must be under way before the next call, so that this call queues behind it and
  // the third finds the waiting place taken.
  runs_.Parameters(2);
  EXPECT_EQ(Post(chained).status, 200);  // pending behind the running one
  EXPECT_EQ(Post(chained).body, R"({"status":200,"message":"There is already a pending execution for this task"})" "\n");
  // This call and the next are each one over a limit: 101 characters against the 100 of MESSAGE,
  // then 128 * 1024 = 131072 bytes of payload against 131071.
  EXPECT_EQ(Post(typed + "?MESSAGE=" + std::string(101, 'm')).body,
            R"({"status":400,"message":"Text parameter value is too long"})" "\n");
  // A payload that would not fit the environment of a process.
  EXPECT_EQ(Post(typed, std::string(128 * 1024, 'p')).body,
            R"({"status":400,"message":"Size limit exceeded: QVP_PAYLOAD is longer than 131071 bytes"})" "\n");
  // Opens the gate before Close, so that the held runs can end by themselves.
  runs_.Hold(false);

  s_->Close();
  // The webhook can still be read after Close, so the call passes the checks and is refused where
  // the run would start.
  EXPECT_EQ(Post(typed).body, R"({"status":400,"message":"No more executions are allowed"})" "\n");
}

TEST_P(WebhookServerTest, FailuresAnswer500AndLogLinesNeverCarryTheUrlId) {
  const std::string github = AddWebhook(WebhookType::Github, "s3cret");
  const std::string generic = AddWebhook(WebhookType::Generic, std::nullopt, "ref == 'x'");
  // Makes the server log a warning about this webhook, which the searches below look for.
  EXPECT_EQ(Post(generic, "not json").status, 400);

  // A secret that no longer decrypts: the webhook cannot be read.
  RawDatabase()->Session()->Exec("UPDATE webhook SET encrypted_webhook_secret = 'AAAA' WHERE webhook_id = :id",
                                 {{"id", webhookIds_[0]}});
  // The failed read is neither an unknown webhook nor an absent database, so it escapes the
  // handler and the sender gets the empty 500, with the cause in the log alone.
  const Answer a = Post(github, "{}");
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "");
  EXPECT_NE(log_.find("Unable to retrieve the webhook: "), std::string::npos) << log_;
  EXPECT_NE(log_.find("Recovering Webhook Call"), std::string::npos) << log_;
  EXPECT_NE(log_.find("Need JSON POST content to apply execution condition"), std::string::npos) << log_;
  EXPECT_NE(log_.find("webhook_id=" + webhookIds_[1]), std::string::npos) << log_;
  // Answer writes the URL id in a DEBUG line for both calls, so this holds as long as the captured
  // log leaves DEBUG out.
  for (const auto& urlId : {github, generic}) EXPECT_EQ(log_.find(urlId), std::string::npos) << log_;
}

// A suite of its own, so that it can be limited to PostgreSQL: the test needs table locks and
// pg_stat_activity.
class PostgresWebhookServerTest : public WebhookServerTest {};

// A caller that leaves while its webhook is being read (here: waiting for the lock on the table)
// has the statement cancelled on the database server.
TEST_P(PostgresWebhookServerTest, ACallerLeavingCancelsTheReadOfTheWebhook) {
  const std::string urlId = AddWebhook(WebhookType::Generic);
  // Post calls the router directly and has no connection to close, so this test needs a real
  // listener.
  const auto http = http::testing::StartServer([this](http::Request& r, http::ResponseWriter& w) { router_.Serve(r, w); });
  const auto database = RawDatabase();  // apart from the locking one: a pool has one writer
  // Counts the sessions on this database that wait for a lock: 1 once the read of the webhook is
  // blocked, 0 once it is gone.
  const auto waiting = [&] {
    return store::NamedCount(*database->Session(),
                             "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND datname = current_database()",
                             {}, "no count");
  };
  // Looks every 10 ms for at most 10 s, since neither the block nor the cancellation comes at a
  // known moment; false when the time runs out.
  const auto eventually = [&](std::int64_t count) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
      if (waiting() == count) return true;
    return false;
  };
  const auto holder = RawDatabase()->Begin();
  // This mode conflicts even with the lock of a plain SELECT, so the server's read of the webhook
  // blocks until the transaction ends.
  holder->Exec("LOCK TABLE webhook IN ACCESS EXCLUSIVE MODE");
  http::testing::RawClient client(http->Port());
  client.Send("POST /wh/" + urlId + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  // The client must not leave before the read is blocked, or there would be nothing to cancel.
  ASSERT_TRUE(eventually(1));
  client.Close();
  // The table is still locked here, so the waiting read cannot have ended by getting its lock.
  EXPECT_TRUE(eventually(0));
  holder->Commit();
  EXPECT_EQ(Executions(), 0);
}

// A TEST_P runs only once its suite is instantiated, which these two lines do, the second for
// PostgreSQL alone.
QUARVEL_STORE_TEST_SUITE(WebhookServerTest);
QUARVEL_STORE_TEST_SUITE_ON(PostgresWebhookServerTest, Postgresql);

}  // namespace
}  // namespace quarvel::webhooksrv
