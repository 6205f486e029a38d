// A headless Chromium page follows the execution event stream with EventSource, as the web
// application does: it opens the stream with its bearer token in the query, and reports each
// "updateExecutionStatus" event back to the test, which starts a run once the stream is open.
// Skipped where no chromium is installed (make test installs it).
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/srv/apisrvV1/execution_api_test_fixture.h"
#include "internal/tool/process.h"

namespace quarvel::apisrvV1 {
namespace {

class ExecutionBrowserTest : public ExecutionApiTest {};

TEST_P(ExecutionBrowserTest, AnEventSourcePageReceivesTheStatusChangesOfARun) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  // The page and what it reports, beside the API.
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
  int seen = 0;
  const std::string page = R"(<!doctype html><script>
const events = new EventSource('/api/v1/executionEvents/stream?taskId=T&bearer=)" + runner_ + R"(');
let n = 0;
events.onopen = () => fetch('/report/open');
events.addEventListener('updateExecutionStatus', () => fetch('/report/event?n=' + (++n)));
</script>)";
  router_.Handle("GET", "/page.html", [&](http::Request&, http::ResponseWriter& w) {
    w.headers.Set("Content-Type", "text/html");
    w.Write(page);
  });
  router_.Handle("GET", "/report/{what}", [&](http::Request& r, http::ResponseWriter& w) {
    std::lock_guard lock(m);
    if (r.Var("what") == "open") opened = true;
    else seen = std::max(seen, std::stoi(r.Query("n").value_or("0")));
    cv.notify_all();
    w.status = 204;
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(Port()) + "/page.html";

  const std::string profile = config_->GetLogsFolder() + "/../chromium";
  std::filesystem::create_directories(profile);
  const tool::Context browserCtx = tool::Context::WithCancel(tool::Context());
  std::thread browser([&] {
    tool::Command command;
    command.program = chromium;
    command.args = {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile,
                    "--remote-debugging-port=0", url};
    command.killGrace = std::chrono::seconds(2);
    command.waitDelay = std::chrono::seconds(10);
    try {
      tool::RunCommand(browserCtx, command, nullptr);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  });
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return opened; })) << "the page never opened its stream";
  }
  if (opened) {
    const std::string id = Start();
    WaitStatus(id, "RUNNING");
    gate_.Release(id);
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen >= 3; })) << seen;  // PENDING, RUNNING, DONE
  }
  browserCtx.Cancel();
  browser.join();
}

QUARVEL_STORE_TEST_SUITE(ExecutionBrowserTest);

}  // namespace
}  // namespace quarvel::apisrvV1
