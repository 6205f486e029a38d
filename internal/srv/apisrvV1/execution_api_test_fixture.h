#pragma once
// The API of executions over a real service on both backends, served by a real HTTP server on
// loopback for the streams: a project "p" where bob is VIEWER, "runner" an EXECUTOR and "boss"
// a MANAGER; HTTP_REQUEST tasks run by a gate executor that writes "output.log" and waits for
// the test (Release) or an abort.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "internal/http/server_testing.h"
#include "internal/logline/logline.h"
#include "internal/service/execution.h"
#include "internal/service/execution_log.h"
#include "internal/service/project_cache.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/store/project.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::apisrvV1 {

class GateExecutor {
 public:
  service::ExecutorResult Run(service::Service& s, const tool::Context& ctx, service::ActiveExecution& active) {
    auto log = logline::LogFile::Create(service::createExecutionLogFolder(s, active.executionId) + "/output.log");
    logline::AddLogLine(logline::kOutput, "started", *log);
    std::unique_lock lock(mutex_);
    ctx.Wait(changed_, lock, [&] { return all_ || released_.count(active.executionId) > 0; });
    log->End();
    if (ctx.Done()) return {model::ExecutionStatus::Aborted, service::AbortedEndReport(ctx)};
    return {model::ExecutionStatus::Done, ""};
  }
  void Release(const std::string& id = "") {
    std::lock_guard lock(mutex_);
    if (id.empty()) all_ = true;
    released_.insert(id);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::set<std::string> released_;
  bool all_ = false;
};

class ExecutionApiTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    if (IsSkipped()) return;
    s_->Start();
    s_->executors.httpRequest = [this](service::Service& s, const tool::Context& ctx, service::ActiveExecution& active,
                                       const tool::Logger&) { return gate_.Run(s, ctx, active); };
    using namespace store::tasktest;
    store_->Write(nullptr, [&](store::Tx& tx) {
      Project(tx, "p", "P");
      Project(tx, "q", "Q");
      User(tx, "runner");
      User(tx, "boss");
      Role(tx, "p", bobId_, "VIEWER");
      Role(tx, "q", bobId_, "MANAGER");
      Role(tx, "p", "runner", "EXECUTOR");
      Role(tx, "p", "boss", "MANAGER");
    });
    for (const char* project : {"p", "q"}) service::PutProjectCache(*s_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, project));
    runner_ = service::CreateToken(*s_, "runner");
    boss_ = service::CreateToken(*s_, "boss");
    AddTask("T", "p", model::MultipleExecutionPolicy::Concurrency);
  }
  void TearDown() override {
    gate_.Release();
    server_.reset();  // streams end before the service goes
    ApiServerTest::TearDown();
  }

  void AddTask(const std::string& id, const std::string& project, model::MultipleExecutionPolicy policy) {
    model::TaskEdit edit = store::tasktest::Edit("task " + id, "HTTP_REQUEST");
    edit.multipleExecutionPolicy = policy;
    edit.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false,
                                                  model::LogHttpResponse::Never};
    store::tasktest::CreateTask(*store_, id, project, edit);
  }

  // Starts a run of the task as the runner; gives its id.
  std::string Start(const std::string& taskId = "T", const std::string& token = "") {
    const Answer a = Call("POST", "/executions", token.empty() ? runner_ : token, json{{"taskId", taskId}}.dump());
    EXPECT_EQ(a.status, 201) << a.body;
    return a.body.value("executionId", "");
  }
  std::string Status(const std::string& id) { return Call("GET", "/executions/" + id, admin_).body["executionStatus"]; }
  void WaitStatus(const std::string& id, const std::string& status) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Status(id) != status && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Status(id), status);
  }
  std::string Folder(const std::string& id) { return config_->GetLogsFolder() + "/" + id; }
  static void WriteFile(const std::string& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << bytes;
  }

  // The API on a real server, for streams.
  int Port() {
    if (!server_)
      server_ = http::testing::StartServer([this](http::Request& r, http::ResponseWriter& w) { router_.Serve(r, w); });
    return server_->Port();
  }

  GateExecutor gate_;
  std::string runner_, boss_;
  std::unique_ptr<http::Server> server_;
};

// A stream read from a raw connection, with its chunked framing removed.
class StreamClient {
 public:
  StreamClient(int port, const std::string& target, int timeoutMs = 20000) : client_(port, timeoutMs) {
    client_.Send("GET /api/v1" + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  // The status line and headers.
  std::string Head() {
    client_.ReadUntil("\r\n\r\n");
    return client_.Received().substr(0, client_.Received().find("\r\n\r\n"));
  }
  // Reads until the body holds the text count times; false on timeout or close.
  bool WaitFor(const std::string& text, std::size_t count = 1) {
    while (Count(text) < count)
      if (!client_.ReadSome()) return Count(text) >= count;
    return true;
  }
  std::size_t Count(const std::string& text) {
    const std::string body = Body();
    std::size_t n = 0;
    for (auto at = body.find(text); at != std::string::npos; at = body.find(text, at + text.size())) ++n;
    return n;
  }
  std::string Body() {
    const std::string& raw = client_.Received();
    auto at = raw.find("\r\n\r\n");
    if (at == std::string::npos) return {};
    at += 4;
    std::string body;
    while (at < raw.size()) {
      const auto eol = raw.find("\r\n", at);
      if (eol == std::string::npos) break;
      const std::size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
      if (size == 0 || eol + 2 + size > raw.size()) break;
      body.append(raw, eol + 2, size);
      at = eol + 2 + size + 2;
    }
    return body;
  }
  http::testing::RawClient& Raw() { return client_; }

 private:
  http::testing::RawClient client_;
};

}  // namespace quarvel::apisrvV1
