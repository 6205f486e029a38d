#pragma once
// The API over a real service on both backends, served by the router in process: an
// administrator, a user ("bob") and a demo administrator with their login tokens, and Call,
// which sends one request through the "/api/v1" router and reads its JSON answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "internal/http/router.h"
#include "apiV1/modelV1/api_error.h"
#include "internal/service/project_member.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/token.h"
#include "internal/service/user.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/store/user.h"

namespace quarvel::apisrvV1 {

using nlohmann::json;

struct Answer {
  int status = 0;
  json body;
};

// The stream of an answer served in process: keeps what is pushed; the client leaves (End) as
// soon as the handler has returned. Timers never fire.
class RecordedStream final : public http::Stream {
 public:
  bool Push(std::string_view data) override {
    if (closed_) return false;
    text += data;
    return true;
  }
  void Close() override { closed_ = true; }
  bool Closed() const override { return closed_; }
  std::size_t QueuedBytes() const override { return 0; }
  void OnClose(std::function<void()> callback) override { onClose_.push_back(std::move(callback)); }
  void After(std::chrono::steady_clock::duration, std::function<void()>) override {}
  void End() {
    closed_ = true;
    for (const auto& callback : std::exchange(onClose_, {})) callback();
  }
  std::string text;

 private:
  std::atomic<bool> closed_ = false;
  std::vector<std::function<void()>> onClose_;
};

// A request and the error answer it must get, with the status of the error's code.
struct Refusal {
  std::string method, path, token;
  json body;  // null: no body
  json answer;
};

class ApiServerTest : public service::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    s_ = &OpenService();
    api_ = ApiServer::New(*config_, *s_, router_.Prefix("/api/v1"));
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
    admin_ = service::CreateToken(*s_, adminId_);
    bobId_ = AddUser("bob", false);
    bob_ = service::CreateToken(*s_, bobId_);
    // A demo administrator: may read everything, write nothing.
    const model::UserId demoId = AddUser("demo", true);
    RawDatabase()->Session()->Exec("UPDATE \"user\" SET demo_fg = true WHERE user_id = :id", {{"id", demoId}});
    demo_ = service::CreateToken(*s_, demoId);
  }

  model::UserId AddUser(const std::string& name, bool admin) {
    model::UserEdit e;
    e.enabledFg = true;
    e.adminFg = admin;
    e.fullName = "User " + name;
    e.internalUser = model::InternalUserEdit{name, "pw-" + name};
    return service::CreateInternalUser(*s_, e).userId;
  }

  // The answer as it is, for bodies that are not JSON.
  http::ResponseWriter Send(const std::string& method, const std::string& target, const std::string& token = "",
                            std::optional<std::string> body = std::nullopt, http::Headers headers = {}) {
    http::Request r;
    r.method = method;
    http::SetTarget(r, "/api/v1" + target);
    if (!token.empty()) headers.Set("Authorization", "Bearer " + token);
    r.headers = std::move(headers);
    r.body = body.value_or("");
    http::ResponseWriter w([](http::ResponseWriter&) { return std::make_shared<RecordedStream>(); });
    router_.Serve(r, w);
    if (w.Streaming()) static_cast<RecordedStream&>(*w.GetStream()).End();  // the client leaves
    return w;
  }
  Answer Call(const std::string& method, const std::string& target, const std::string& token = "",
              std::optional<std::string> body = std::nullopt, http::Headers headers = {}) {
    const http::ResponseWriter w = Send(method, target, token, std::move(body), std::move(headers));
    Answer a{w.status, json()};
    if (!w.Streaming() && !w.body.empty()) a.body = json::parse(w.body);
    return a;
  }
  // A direct role of the user in the project.
  void Grant(const model::UserId& userId, const std::string& projectId, model::ProjectRole role) {
    model::ProjectUserNew grant;
    grant.projectId = projectId;
    grant.userId = userId;
    grant.projectRole = role;
    service::CreateProjectUser(*s_, grant);
  }
  void ExpectRefusals(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      const Answer a = Call(c.method, c.path, c.token, c.body.is_null() ? "" : c.body.dump());
      EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path << " " << c.body;
      EXPECT_EQ(a.status, model::StatusCode(c.answer["error"].get<std::string>())) << c.method << " " << c.path;
    }
  }
  static http::Headers Override() {
    http::Headers h;
    h.Set("x-http-method-override", "GET");
    return h;
  }

  service::Service* s_ = nullptr;
  http::Router router_;
  std::unique_ptr<ApiServer> api_;
  model::UserId adminId_, bobId_;
  std::string admin_, bob_, demo_;
};

// Task records to create, and a record with some fields replaced (a JSON merge patch).
inline json LocalCommandTask(const std::string& projectId) {
  return {{"projectId", projectId},
          {"name", "Disk usage"},
          {"taskType", "LOCAL_COMMAND"},
          {"multipleExecutionPolicy", "CONCURRENCY"},
          {"localCommandTask", {{"useShellFg", true}, {"commandLine", "df -h"}, {"logOutput", "ALWAYS"}}}};
}

inline json HttpRequestTask(const std::string& projectId, const std::string& name = "Health check") {
  return {{"projectId", projectId},
          {"name", name},
          {"taskType", "HTTP_REQUEST"},
          {"httpRequestTask", {{"method", "GET"}, {"url", "http://127.0.0.1:1/health"}, {"logHttpResponse", "NEVER"}}}};
}

inline json Patched(json base, const json& patch) {
  base.merge_patch(patch);
  return base;
}

inline json Error(const std::string& code, const std::string& description = "") {
  json j{{"error", code}};
  if (!description.empty()) j["errorDescription"] = description;
  return j;
}

// The description of the refusal of a project manager's operation to anyone less.
inline const std::string kManagerRequired = "User must be at least a project manager to perform this action";

// The browser of the tests that load a page, or empty where none is installed.
inline std::string Chromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

}  // namespace quarvel::apisrvV1
