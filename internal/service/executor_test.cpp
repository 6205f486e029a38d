// The executors of LOCAL_COMMAND, HTTP_REQUEST and WORKFLOW tasks, run through the service with
// real processes and local HTTP servers, on both backends.
#include "internal/service/executor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/project_context.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"
#include "test/scoped_env.h"

namespace quarvel::service {
namespace {

using test::Alive;
using test::ScopedEnv;

using namespace store::tasktest;
using model::ExecutionStatus;
using std::chrono::seconds;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Takes the edit by value and returns the changed copy, so the caller's own edit keeps its
// timeout. Value and unit are set together, since the number 1 means one second only with its
// unit.
model::TaskEdit WithOneSecondTimeout(model::TaskEdit edit) {
  edit.timeout = 1;
  edit.timeoutDurationUnit = model::DurationUnit::Second;
  return edit;
}



// Open() comes first in a test: it fills service_ and store_, which the other helpers use. Run()
// gives an id, WaitEnd() waits for its end, and Folder() and Log() then show what the run left on
// disk.
class ExecutorTest : public ServiceTest {
 protected:
  Service& Open() {
    Service& s = OpenService();
    s.Start();
    // AddTask files its tasks under "p", so this project has to be in the store before the first
    // task.
    store_->Write(nullptr, [&](store::Tx& tx) { Project(tx, "p", "P"); });
    return s;
  }

  // The script runs through /bin/sh -c, so its own exit status becomes that of the program.
  // Concurrency lets one task have several runs at once, which the workflow test with four copies
  // of one child depends on.
  static model::TaskEdit LocalCommand(const std::string& script, model::LogOutput logOutput = model::LogOutput::Always) {
    model::TaskEdit edit = Edit("local", "LOCAL_COMMAND");
    edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
    model::LocalCommandTask local;
    local.program = "/bin/sh";
    local.args = {"-c", script};
    local.logOutput = logOutput;
    edit.localCommandTask = local;
    return edit;
  }

  // Writes the task straight to the store instead of saving it through the service. A task that a
  // save would refuse can be stored this way, as the workflow that contains itself shows.
  void AddTask(const std::string& id, const model::TaskEdit& edit) { store::tasktest::CreateTask(*store_, id, "p", edit); }

  // Returns once the execution has been created, not when it has ended, so a test can abort or
  // watch a run in progress. Without a userId the run belongs to no user.
  std::string Run(const std::string& taskId, const std::optional<model::UserId>& userId = std::nullopt) {
    model::InternalExecutionNew request;
    request.taskId = taskId;
    return CreateAndRunExecution(*service_, request, userId, std::nullopt).executionId;
  }

  // Reads the row from the store afresh at each call, which is what lets WaitEnd poll it.
  entity::ExecutionEntity Row(const std::string& id) { return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id); }

  // The execution once it has ended (bounded generously).
  entity::ExecutionEntity WaitEnd(const std::string& id) {
    // 6000 rounds of 10 ms make at least 60 seconds. After that the test is marked failed but goes
    // on with the row as it stands, so later checks may fail too.
    for (int i = 0; i < 6000; ++i) {
      const auto row = Row(id);
      if (row.EndTs) return row;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "never ended: " << id;
    return Row(id);
  }

  fs::path Folder(const std::string& id) { return fs::path(config_->GetLogsFolder()) / id; }

  // The lines of a log file as kind, blank and text (the time left out); the end marker as "".
  Lines Log(const std::string& id, const std::string& file = "output.log") {
    // A file that does not exist yet gives an empty list, so WaitLogLine can poll before the run
    // has created its log.
    std::ifstream in(Folder(id) / file);
    Lines lines;
    // Character 0 is the kind and the text starts at index 29; what lies between is dropped. A
    // line of 1 to 29 characters becomes its kind and one blank, so an echo of nothing reads "O ".
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.empty() ? "" : line.substr(0, 1) + " " + (line.size() > 29 ? line.substr(29) : ""));
    return lines;
  }

  // Waits until the log holds a line that starts with the text; gives that line's text after it.
  std::string WaitLogLine(const std::string& id, const std::string& start) {
    // Reads the whole log again each round, for at least 30 seconds in all, and gives the first
    // line that matches.
    for (int i = 0; i < 3000; ++i) {
      for (const auto& line : Log(id))
        if (line.starts_with(start)) return line.substr(start.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no line " << start;
    return "";
  }
};

TEST_P(ExecutorTest, LocalCommandFailureIsLoggedAndRetried) {
  Open();
  model::TaskEdit edit = LocalCommand("echo hi; echo err >&2; exit 3");
  // Two retries after the first attempt make three attempts in all, which is why RetryCount ends
  // at 2 and the loop below runs three times.
  edit.localCommandTask->maxRetries = 2;
  AddTask("T", edit);
  const auto row = WaitEnd(Run("T"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(row.EndReport, "exit status 3");
  EXPECT_EQ(row.RetryCount, 2);
  Lines want;
  // Attempt 0 has no retry line; attempts 1 and 2 each begin with one. That makes 3 x 3 + 2 = 11
  // lines, and the end marker makes 12.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) want.push_back("C Retry #" + std::to_string(attempt) + ", waiting 0 seconds");
    // The two streams are read side by side: only the order within each is fixed.
    want.insert(want.end(), {"E err", "O hi", "C Failed: exit status 3"});
  }
  // The end marker comes once, after the last attempt: all attempts write to the same log.
  want.push_back("");
  Lines got = Log(row.ExecutionId);
  // Puts "E err" before "O hi" wherever they came the other way round. Writing the bound as i + 2
  // < size keeps it right for an empty log, where size - 2 would wrap around; the end marker is
  // left out of the pairs.
  for (std::size_t i = 0; i + 2 < got.size(); ++i)
    if (got[i] == "O hi" && got[i + 1] == "E err") std::swap(got[i], got[i + 1]);
  EXPECT_EQ(got, want);
}

TEST_P(ExecutorTest, LocalCommandLogOutputDecidesWhichFoldersStay) {
  Open();
  struct Case {
    const char* script;
    model::LogOutput logOutput;
    ExecutionStatus status;
    bool folderKept;
  };
  // ON_FAILURE_OR_ABORT appears twice because the outcome decides there: dropped after DONE, kept
  // after FAILED. NEVER leaves no folder even for a failing script that printed something, and
  // ALWAYS keeps it after success.
  const Case cases[] = {
      {"true", model::LogOutput::OnFailureOrAbort, ExecutionStatus::Done, false},
      {"false", model::LogOutput::OnFailureOrAbort, ExecutionStatus::Failed, true},
      {"echo x; false", model::LogOutput::Never, ExecutionStatus::Failed, false},
      {"true", model::LogOutput::Always, ExecutionStatus::Done, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string taskId = "T" + std::to_string(++n);
    AddTask(taskId, LocalCommand(c.script, c.logOutput));
    const auto row = WaitEnd(Run(taskId));
    EXPECT_EQ(row.ExecutionStatus, c.status);
    EXPECT_EQ(fs::exists(Folder(row.ExecutionId)), c.folderKept);
    // The log can be read only where the folder stayed. Its last line must be the end marker,
    // which shows that the log was closed and not just left behind.
    if (c.folderKept) {
      EXPECT_EQ(Log(row.ExecutionId).back(), "");
    }
  }
}

TEST_P(ExecutorTest, LocalCommandGetsParametersAndConstantsButNoServerSecret) {
  Open();
  // Sets the variable in the test's own process, which is also the server here, so a child that
  // simply inherited the environment would print it.
  const ScopedEnv secret("QUARVEL_ADMIN_PASSWORD", "never-inherited");
  UpdateProjectContext(*service_, "p", model::ProjectContextEdit{{{"DEMO", "constant"}}}, std::nullopt);
  // The form ${NAME-unset} prints "unset" only when the variable does not exist; one that was
  // merely blanked would print nothing and fail the check. $HOME shows that the ordinary
  // environment still gets through.
  model::TaskEdit edit = LocalCommand("echo \"$QVP_NAME/$QPC_DEMO/${QUARVEL_ADMIN_PASSWORD-unset}\"; echo \"$HOME\"");
  model::Parameter name;
  name.parameterName = "NAME";
  name.label = "Name";
  name.parameterType = model::ParameterType::Text;
  // Run() sends no parameter values, so the "a b" in the log comes from the parameter's own
  // definition. The blank in it shows that the value arrives whole.
  name.textParameter = model::TextParameter{"a b", 0, false, false};
  edit.parameters = {name};
  AddTask("T", edit);
  const auto row = WaitEnd(Run("T"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  // getenv gives null when HOME is not set, and a std::string must not be built from null.
  const char* home = std::getenv("HOME");
  EXPECT_EQ(Log(row.ExecutionId), (Lines{"O a b/constant/unset", "O " + std::string(home ? home : ""), "C Done", ""}));
}

TEST_P(ExecutorTest, LocalCommandAbortKillsTheShellAndItsChildren) {
  Open();
  // $$ is the shell's process id and $! that of the sleep in the background. The wait keeps the
  // shell alive, so there are two processes for the abort to end.
  AddTask("T", LocalCommand("sleep 600 & echo $$ $!; wait"));
  const auto id = Run("T");
  std::istringstream pids(WaitLogLine(id, "O "));
  pid_t shell = 0;
  pid_t sleeper = 0;
  pids >> shell >> sleeper;
  // Both must be alive before the abort, otherwise finding them gone afterwards would prove
  // nothing. ASSERT ends the test here if they are not.
  ASSERT_TRUE(Alive(shell) && Alive(sleeper));
  const auto start = std::chrono::steady_clock::now();
  AbortActiveExecution(*service_, id, std::nullopt);
  const auto row = WaitEnd(id);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(9));  // no wait for the KILL
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Aborted);
  // An abort by request leaves no end report; the run ended by its deadline further down has
  // "Timeout" instead.
  EXPECT_EQ(row.EndReport, std::nullopt);
  EXPECT_FALSE(Alive(shell));
  EXPECT_FALSE(Alive(sleeper));
  EXPECT_EQ(Log(id).back(), "");
  // The end marker is the last line, so index -2 from the end is the last line with text.
  EXPECT_EQ(Log(id).end()[-2], "C Aborted");

  // The deadline ends it the same way, with "Timeout"; so does an abort during a retry delay.
  const model::TaskEdit timed = WithOneSecondTimeout(LocalCommand("sleep 600"));
  AddTask("TIMED", timed);
  const auto timedRow = WaitEnd(Run("TIMED"));
  EXPECT_EQ(timedRow.ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_EQ(timedRow.EndReport, "Timeout");

  model::TaskEdit retried = LocalCommand("false");
  retried.localCommandTask->maxRetries = 1;
  // The delay is far longer than the roughly 60 seconds WaitEnd allows, so the run can end in time
  // only if the abort cuts the delay short.
  retried.localCommandTask->retryDelay = 600;
  AddTask("RETRIED", retried);
  const auto retriedId = Run("RETRIED");
  // The retry line shows that the first attempt is over. An abort sent without waiting for it
  // could hit the attempt itself and leave the delay untested.
  WaitLogLine(retriedId, "C Retry #1");
  AbortActiveExecution(*service_, retriedId, std::nullopt);
  EXPECT_EQ(WaitEnd(retriedId).ExecutionStatus, ExecutionStatus::Aborted);
}

TEST_P(ExecutorTest, LocalCommandThroughPowerShellGetsTheEncodedCommandLine) {
  Open();
  // The ULID gives each run of the test a folder of its own, so the two backends do not share one.
  const fs::path dir = fs::temp_directory_path() / ("quarvel-pwsh-" + tool::CreateUlid());
  fs::create_directories(dir);
  {
    // The inner block closes the file before the task starts: the text is then fully written, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream fake(dir / "pwsh");
    // Prints arguments 7 and 8 as they are, then decodes argument 9 from base64 and prints its
    // bytes as one run of hex digits. The encoding can so be compared byte by byte: "G" gives 4700
    // and "é" gives e900.
    fake << "#!/bin/sh\necho \"$7 $8\"; echo \"$9\" | base64 -d | od -An -tx1 | tr -d ' \\n'; echo\n";
  }
  // A file made by ofstream is not executable, so it could not be started as a program without
  // this.
  fs::permissions(dir / "pwsh", fs::perms::owner_all);
  // The folder goes first so that this script is found before any real pwsh. The old PATH stays
  // behind it because the script itself needs base64, od and tr.
  const ScopedEnv path("PATH", dir.string() + ":" + std::getenv("PATH"));
  model::TaskEdit edit = Edit("pwsh", "LOCAL_COMMAND");
  edit.localCommandTask = model::LocalCommandTask{true, "Get-Date é", std::nullopt, {}, model::LogOutput::Always, 0, 0};
  AddTask("T", edit);
  const auto row = WaitEnd(Run("T"));
  // Removed only after WaitEnd, since the run has to find the script there.
  fs::remove_all(dir);
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  // "Get-Date é" in UTF-16 little-endian.
  EXPECT_EQ(Log(row.ExecutionId),
            (Lines{"O Bypass -EncodedCommand", "O 4700650074002d0044006100740065002000e900", "C Done", ""}));
}

TEST_P(ExecutorTest, LocalCommandOfADisabledServerFailsWithoutFiles) {
  // Set before Open(), so that the service is opened with local commands already disabled.
  config_->SetDisableLocalCommandTasks(true);
  Open();
  AddTask("T", LocalCommand("true"));
  const auto row = WaitEnd(Run("T"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(row.EndReport, "Local command tasks are not supported on this instance");
  // LocalCommand asks for ALWAYS, yet there is no folder: the refusal comes before any log is
  // created.
  EXPECT_FALSE(fs::exists(Folder(row.ExecutionId)));
}

// ---- HTTP_REQUEST

model::TaskEdit HttpRequest(const std::string& url, model::LogHttpResponse logHttpResponse = model::LogHttpResponse::Always) {
  // The base for the HTTP tests: a GET without headers or body, with the server's certificate
  // checked. Tests change single fields of the result.
  model::TaskEdit edit = Edit("http", "HTTP_REQUEST");
  edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
  edit.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, url, {}, "", false, logHttpResponse};
  return edit;
}

// Binary mode keeps the bytes as they are, so bodies can be compared exactly. A file that cannot
// be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_P(ExecutorTest, HttpRequestIsSentAndItsResponseRecordedByTheTaskSetting) {
  Open();
  test::FakeHttpServer server;
  server->Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    server.Record(req);
    // The two names differ only in case. They must come back as one entry, "X-Seen", with both
    // values in the order sent.
    res.set_header("x-seen", "one");
    res.set_header("X-SEEN", "two");
    res.set_content(R"({"b":[1,2.50],"a":{}})", "Application/JSON; charset=utf-8");
  });
  server->Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    // A 204 answer has no body by the rules of HTTP. For the others the byte \xff is not valid
    // UTF-8, so the preview has to show the replacement character EF BF BD in its place.
    if (res.status != 204) res.set_content("boom \xff", "text/plain");
  });
  // JSON bodies of exactly the preview limit and one byte more.
  server->Get(R"(/json/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // The two brackets and two quotes take 4 bytes, so /json/100000 answers with 99,996 letters
    // between them and exactly 100,000 bytes in all.
    const std::size_t size = std::stoul(req.matches[1]);
    res.set_content("[\"" + std::string(size - 4, 'x') + "\"]", "application/json");
  });
  server.Start();

  model::TaskEdit post = HttpRequest(server.Url() + "/echo");
  post.httpRequestTask->method = model::HttpRequestMethod::Post;
  // Two request headers whose names differ only in case must both be sent, not merged: the server
  // counts 2 for X-Token. The content type given here belongs to the request only.
  post.httpRequestTask->headers = {{"x-token", "a"}, {"X-TOKEN", "b"}, {"content-type", "text/plain"}};
  post.httpRequestTask->body = "payload";
  AddTask("POST", post);
  const auto row = WaitEnd(Run("POST"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  const test::SeenRequest seen = server.Last();
  EXPECT_EQ(seen.body, "payload");
  EXPECT_EQ(seen.headers.count("X-Token"), 2u);
  // The file holds the body just as received, while the preview below is laid out anew. Both come
  // from the same 21 bytes.
  EXPECT_EQ(ReadFile(Folder(row.ExecutionId) / "responseBody.bin"), R"({"b":[1,2.50],"a":{}})");
  const model::ExecutionData data = ReadExecutionData(*service_, tool::Context::Background(), row.ExecutionId, std::nullopt);
  ASSERT_TRUE(data.httpRequest && data.httpRequest->response);
  const auto& response = *data.httpRequest->response;
  EXPECT_EQ(response.status, 200);
  // The media type is put in lower case; its charset parameter stays.
  EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(response.headers.at("X-Seen"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(response.bodySize, 21);
  // The layout adds tabs and line breaks but keeps the key order ("b" before "a") and the digits
  // of 2.50, which a round trip through a sorted map and a double would lose.
  EXPECT_EQ(response.bodyPreview, "{\n\t\"b\": [\n\t\t1,\n\t\t2.50\n\t],\n\t\"a\": {}\n}");
  EXPECT_NE(ReadFile(Folder(row.ExecutionId) / "data.json").back(), '\n');

  struct Case {
    std::string path;
    model::LogHttpResponse logHttpResponse;
    ExecutionStatus status;
    std::optional<std::string> endReport;
    bool recorded;
    std::optional<std::string> preview;
  };
  const std::string full(99'996, 'x');
  // ON_FAILURE records the 500 but not the 204, and NEVER records neither folder nor response. The
  // last two lie on either side of the preview limit: at 100,000 bytes there is a preview, at
  // 100,001 there is none, though the body is still stored.
  const Case cases[] = {
      {"/status/204", model::LogHttpResponse::OnFailure, ExecutionStatus::Done, std::nullopt, false, std::nullopt},
      {"/status/500", model::LogHttpResponse::OnFailure, ExecutionStatus::Failed, "HTTP Status code: 500", true,
       "boom \xEF\xBF\xBD"},
      {"/status/500", model::LogHttpResponse::Never, ExecutionStatus::Failed, "HTTP Status code: 500", false, std::nullopt},
      {"/json/100000", model::LogHttpResponse::Always, ExecutionStatus::Done, std::nullopt, true, "[\n\t\"" + full + "\"\n]"},
      {"/json/100001", model::LogHttpResponse::Always, ExecutionStatus::Done, std::nullopt, true, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::string(model::ToString(c.logHttpResponse)));
    const std::string taskId = "T" + std::to_string(++n);
    AddTask(taskId, HttpRequest(server.Url() + c.path, c.logHttpResponse));
    const auto ended = WaitEnd(Run(taskId));
    EXPECT_EQ(ended.ExecutionStatus, c.status);
    EXPECT_EQ(ended.EndReport, c.endReport);
    EXPECT_EQ(fs::exists(Folder(ended.ExecutionId)), c.recorded);
    const auto read = ReadExecutionData(*service_, tool::Context::Background(), ended.ExecutionId, std::nullopt);
    ASSERT_TRUE(read.httpRequest);  // an HTTP request run always has one
    EXPECT_EQ(read.httpRequest->response.has_value(), c.recorded);
    if (!c.recorded) continue;
    EXPECT_EQ(read.httpRequest->response->bodyPreview, c.preview);
    EXPECT_EQ(read.httpRequest->response->bodySize,
              static_cast<std::int64_t>(fs::file_size(Folder(ended.ExecutionId) / "responseBody.bin")));
  }
}

TEST_P(ExecutorTest, HttpRequestTransportFailuresRedirectsTlsAndProxy) {
  Open();
  test::FakeHttpServer server;
  // Each hop redirects to the next lower number until 0 answers. /hop/10 therefore takes exactly
  // 10 redirects and succeeds, while /hop/11 would need an eleventh.
  server->Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int left = std::stoi(req.matches[1]);
    if (left == 0) return res.set_content("end", "text/plain");
    res.set_redirect("/hop/" + std::to_string(left - 1));
  });
  server->Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Three seconds is well past the one-second deadline used below, so the run must end before
    // this answer comes.
    std::this_thread::sleep_for(seconds(3));
    res.set_content("late", "text/plain");
  });
  server.Start();
  test::FakeHttpServer tls(test::SelfSignedServer());
  tls->Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  tls.Start();
  std::atomic<int> proxied = 0;
  test::FakeHttpServer proxy;
  proxy->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.target == "http://tracker.example/x") ++proxied;
    res.set_content("via proxy", "text/plain");
  });
  proxy.Start();
  const ScopedEnv httpProxy("HTTP_PROXY", proxy.Url());
  // Replaces any value from the machine running the test, which might otherwise exempt the tracker
  // address from the proxy.
  const ScopedEnv noProxy("NO_PROXY", "other.example");

  struct Case {
    std::string url;
    bool ignoreSslCert;
    ExecutionStatus status;
    std::string endReport;  // its start
  };
  const Case cases[] = {
      {server.Url() + "/hop/10", false, ExecutionStatus::Done, ""},
      {server.Url() + "/hop/11", false, ExecutionStatus::Failed, "stopped after 10 redirects"},
      {tls.Url("https") + "/", false, ExecutionStatus::Failed, "SSL certificate problem"},
      {tls.Url("https") + "/", true, ExecutionStatus::Done, ""},
      {"http://tracker.example/x", false, ExecutionStatus::Done, ""},
      {"http://127.0.0.1:1/", false, ExecutionStatus::Failed, "Failed to connect"},
      {"ftp://127.0.0.1/", false, ExecutionStatus::Failed, "Invalid request"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    model::TaskEdit edit = HttpRequest(c.url, model::LogHttpResponse::Never);
    edit.httpRequestTask->ignoreSslCert = c.ignoreSslCert;
    const std::string taskId = "T" + std::to_string(++n);
    AddTask(taskId, edit);
    const auto row = WaitEnd(Run(taskId));
    EXPECT_EQ(row.ExecutionStatus, c.status);
    // Only the start is compared, since the rest of a transport error can vary. An empty expected
    // text matches every report, so the DONE cases are checked by their status alone.
    EXPECT_TRUE(row.EndReport.value_or("").starts_with(c.endReport)) << row.EndReport.value_or("");
  }
  EXPECT_EQ(proxied, 1);

  // The deadline ends a request that waits for its answer.
  const model::TaskEdit slow = WithOneSecondTimeout(HttpRequest(server.Url() + "/slow"));
  AddTask("SLOW", slow);
  const auto row = WaitEnd(Run("SLOW"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_EQ(row.EndReport, "Timeout");
  EXPECT_FALSE(fs::exists(Folder(row.ExecutionId)));
}

// Resident memory at its peak so far, in bytes.
std::int64_t PeakResidentBytes() {
  // Linux gives VmHWM in kB, hence the factor 1024; stoll skips the blanks after the colon and
  // stops at the unit. Where the file or the line is missing the result is 0.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

TEST_P(ExecutorTest, HttpRequestStreamsALargeBodyToItsFile) {
  Open();
  // 100 << 20 is 104,857,600 bytes. Being static, it can be used in the handlers without a
  // capture.
  static constexpr std::size_t kSize = 100 << 20;
  test::FakeHttpServer server;
  server->Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // The fake server shares the test's process, so a body built whole in memory would count in
    // the very peak being measured. It is sent instead from one shared block of 64 KiB.
    res.set_content_provider(kSize, "application/octet-stream",
                             [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               static const std::string block(64 * 1024, 'z');
                               return sink.write(block.data(), std::min({length, block.size(), kSize - offset}));
                             });
  });
  server.Start();
  AddTask("T", HttpRequest(server.Url() + "/big"));
  // The peak never goes down, so it is read just before the run and only its rise is compared. The
  // limit is half the body, 50 MiB, which a body held whole in memory would pass.
  const std::int64_t before = PeakResidentBytes();
  const auto row = WaitEnd(Run("T"));
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(fs::file_size(Folder(row.ExecutionId) / "responseBody.bin"), kSize);
  EXPECT_EQ(ReadExecutionData(*service_, tool::Context::Background(), row.ExecutionId, std::nullopt).httpRequest->response->bodySize,
            static_cast<std::int64_t>(kSize));
  EXPECT_LT(PeakResidentBytes() - before, static_cast<std::int64_t>(kSize / 2));
}

TEST_P(ExecutorTest, ExecutionDataNeedsAnAdvancedExecutorAndTellsTheKind) {
  Open();
  // Two users who differ only in their role on the project: EXECUTOR must be refused the data and
  // ADVANCED_EXECUTOR must get it.
  store_->Write(nullptr, [&](store::Tx& tx) {
    User(tx, "runner");
    Role(tx, "p", "runner", "EXECUTOR");
    User(tx, "advanced");
    Role(tx, "p", "advanced", "ADVANCED_EXECUTOR");
  });
  AddTask("HTTP", HttpRequest("http://127.0.0.1:1/", model::LogHttpResponse::Never));
  AddTask("LOCAL", LocalCommand("true"));
  const auto http = WaitEnd(Run("HTTP")).ExecutionId;
  const auto local = WaitEnd(Run("LOCAL")).ExecutionId;
  ExpectSentinel(serviceerror::ErrProjectAdvancedExecutorRequired,
                 {[&] { ReadExecutionData(*service_, tool::Context::Background(), http, std::string("runner")); }});
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadExecutionData(*service_, tool::Context::Background(), "NO-SUCH-EXECUTION", std::nullopt); }});
  const auto data = ReadExecutionData(*service_, tool::Context::Background(), http, std::string("advanced"));
  ASSERT_TRUE(data.httpRequest);
  // The request never got an answer and the task records none, so the data names an HTTP request
  // without a response. The local command below has no HTTP part at all.
  EXPECT_FALSE(data.httpRequest->response);
  EXPECT_FALSE(ReadExecutionData(*service_, tool::Context::Background(), local, std::nullopt).httpRequest);
}

// ---- WORKFLOW

model::TaskEdit Workflow(const std::vector<std::string>& children, bool concurrent = false, bool continueOnFailure = false,
                         std::optional<std::int64_t> maxWorkers = std::nullopt) {
  // The same child id may appear several times in the list; each entry then becomes a run of its
  // own.
  model::TaskEdit edit = Edit("workflow", "WORKFLOW");
  edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
  model::WorkflowTask workflow{concurrent, continueOnFailure, maxWorkers, {}};
  for (const auto& child : children) {
    model::WorkflowTaskChildTask entry;
    entry.childTaskId = child;
    workflow.childTasks.push_back(entry);
  }
  edit.workflowTask = workflow;
  return edit;
}

// Derives from ExecutorTest for its helpers, since the children of these workflows are local
// commands.
class WorkflowTest : public ExecutorTest {
 protected:
  // The ended executions of the task, oldest first.
  std::vector<entity::ExecutionEntity> RunsOf(const std::string& taskId) {
    std::vector<entity::ExecutionEntity> rows;
    store_->Read(nullptr, [&](store::Tx& tx) {
      // The query does not ask whether a run has ended, so running ones are included. The abort
      // test needs that to see that its sleeping child has been created.
      tx.Query("SELECT execution_id FROM execution WHERE task_id = :t ORDER BY creation_ts", {{"t", taskId}},
               [&](const store::Row& r) { rows.push_back(Row(r.Text(0))); });
    });
    return rows;
  }
};

TEST_P(WorkflowTest, SequentialChildrenStopAtAFailureUnlessTheWorkflowGoesOn) {
  Open();
  AddTask("OK", LocalCommand("true"));
  AddTask("KO", LocalCommand("false"));
  model::TaskEdit stops = Workflow({"OK", "KO", "OK"});
  // Adds a disabled copy of the first child, an entry that runWorkflowExecution leaves out of its
  // list of children.
  stops.workflowTask->childTasks.push_back(stops.workflowTask->childTasks[0]);
  stops.workflowTask->childTasks.back().disabled = true;
  AddTask("STOPS", stops);
  AddTask("GOES_ON", Workflow({"OK", "KO", "OK"}, false, true));
  AddTask("EMPTY", Workflow({}));
  model::TaskEdit busy = LocalCommand("sleep 600");
  // With Reject a second run is refused while one is active, which makes the creation of a child
  // fail instead of its run.
  busy.multipleExecutionPolicy = model::MultipleExecutionPolicy::Reject;
  AddTask("BUSY", busy);
  AddTask("REFUSED", Workflow({"BUSY", "OK"}, false, true));

  const auto stopped = WaitEnd(Run("STOPS"));
  EXPECT_EQ(stopped.ExecutionStatus, ExecutionStatus::Failed);
  // A child that ran and failed only sets the failed flag; text is added to the report when a
  // child could not be created.
  EXPECT_EQ(stopped.EndReport, std::nullopt);
  ASSERT_EQ(RunsOf("OK").size(), 1u);  // the third child was never created
  EXPECT_EQ(RunsOf("OK")[0].ParentExecutionId, stopped.ExecutionId);
  EXPECT_EQ(RunsOf("KO")[0].ExecutionStatus, ExecutionStatus::Failed);

  EXPECT_EQ(WaitEnd(Run("GOES_ON")).ExecutionStatus, ExecutionStatus::Failed);
  // One run from STOPS and two from GOES_ON, where the third child ran despite the failure.
  // REFUSED adds the fourth further down.
  EXPECT_EQ(RunsOf("OK").size(), 3u);
  EXPECT_EQ(WaitEnd(Run("EMPTY")).ExecutionStatus, ExecutionStatus::Done);

  // A child refused at creation (its task runs already) is named in the end report; the next one runs.
  const auto busyRun = Run("BUSY");
  const auto refused = WaitEnd(Run("REFUSED"));
  EXPECT_EQ(refused.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(refused.EndReport,
            "Task BUSY: " + std::string(serviceerror::ErrConcurrentExecutionsAreForbiddenTask.Text()) + " ");
  EXPECT_EQ(RunsOf("OK").size(), 4u);
  AbortActiveExecution(*service_, busyRun, std::nullopt);
  WaitEnd(busyRun);
}

TEST_P(WorkflowTest, ConcurrentChildrenRunUpToTheMaximumOfWorkers) {
  Open();
  const std::string marks = (fs::path(config_->GetLogsFolder()) / "marks").string();
  // The first number is the setting and the second the most children expected at once. With four
  // children, a maximum of 0 gives max(1, min(4, 0)) = 1, so they run one by one.
  for (const auto& [maxWorkers, most] : {std::pair<std::int64_t, int>{2, 2}, {0, 1}}) {
    SCOPED_TRACE(maxWorkers);
    // Both rounds use the same file, so marks left by the first would be counted in the second.
    fs::remove(marks);
    // Each child waits until `most` children have begun (20 s at most), then stays a moment longer,
    // so that the workers are seen all busy at once, and one too many would be seen too.
    const std::string child = "CHILD" + std::to_string(maxWorkers);
    AddTask(child, LocalCommand("echo + >> " + marks + "; i=0; while [ $(grep -c + " + marks + ") -lt " +
                                std::to_string(most) + " ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; " +
                                "sleep 0.2; echo - >> " + marks));
    const std::string taskId = "W" + std::to_string(maxWorkers);
    AddTask(taskId, Workflow(std::vector<std::string>(4, child), true, false, maxWorkers));
    EXPECT_EQ(WaitEnd(Run(taskId)).ExecutionStatus, ExecutionStatus::Done);
    int running = 0;
    int highest = 0;
    int started = 0;
    std::ifstream in(marks);
    for (std::string mark; std::getline(in, mark);) {
      // Replays the marks as a running count: "+ + - +" gives 1, 2, 1, 2 and a highest of 2. The
      // highest must equal the maximum, so both too many and too few workers fail the test.
      running += mark == "+" ? 1 : -1;
      started += mark == "+";
      highest = std::max(highest, running);
    }
    EXPECT_EQ(started, 4);
    EXPECT_EQ(highest, most);
  }
}

TEST_P(WorkflowTest, AbortAndDeadlineEndTheRunningChildAndCreateNoMore) {
  Open();
  AddTask("SLEEP", LocalCommand("sleep 600"));
  AddTask("OK", LocalCommand("true"));
  // The workflow is told to go on after a failure, so if OK never runs, the abort is the reason
  // and not the ended child before it.
  AddTask("W", Workflow({"SLEEP", "OK"}, false, true));
  const auto id = Run("W");
  // Waits up to about 30 seconds for the child to exist, so that the abort meets a workflow with a
  // child in progress.
  for (int i = 0; i < 3000 && RunsOf("SLEEP").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(RunsOf("SLEEP").size(), 1u);
  AbortActiveExecution(*service_, id, std::nullopt);
  const auto row = WaitEnd(id);
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_EQ(RunsOf("SLEEP")[0].ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_TRUE(RunsOf("OK").empty());

  // With one worker OK has to wait for the slot that SLEEP holds, so the deadline arrives while
  // RunConcurrently is waiting to start it.
  const model::TaskEdit timed = WithOneSecondTimeout(Workflow({"SLEEP", "OK"}, true, false, 1));
  AddTask("TIMED", timed);
  const auto timedRow = WaitEnd(Run("TIMED"));
  EXPECT_EQ(timedRow.ExecutionStatus, ExecutionStatus::Aborted);
  // The workflow's report has a blank at its end because its parts are strung together, each
  // followed by one. The child's own report has none; it is at index 1 because the aborted run
  // came first.
  EXPECT_EQ(timedRow.EndReport, "Timeout ");
  EXPECT_EQ(RunsOf("SLEEP")[1].EndReport, "Timeout");
  EXPECT_TRUE(RunsOf("OK").empty());
}

TEST_P(WorkflowTest, ChildrenAreCheckedWithTheCallersRoleAndNestingIsBounded) {
  Open();
  store_->Write(nullptr, [&](store::Tx& tx) {
    Project(tx, "q", "Q");
    User(tx, "runner");
    Role(tx, "p", "runner", "EXECUTOR");
  });
  // AddTask would put the task in "p", so this one is created directly in "q", where the runner
  // has no role.
  store::tasktest::CreateTask(*store_, "ELSEWHERE", "q", LocalCommand("true"));
  AddTask("W", Workflow({"ELSEWHERE"}));
  const auto refused = WaitEnd(Run("W", std::string("runner")));
  EXPECT_EQ(refused.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(refused.EndReport, "Task ELSEWHERE: " + std::string(serviceerror::ErrProjectExecutorRequired.Text()) + " ");
  // Without a user (a webhook), and for the scheduler, no check at run time.
  EXPECT_EQ(WaitEnd(Run("W")).ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(WaitEnd(Run("W", std::string())).ExecutionStatus, ExecutionStatus::Done);

  // A workflow that contains itself (stored past the save checks) ends at the depth bound.
  AddTask("SELF", Workflow({"SELF"}));
  const auto self = WaitEnd(Run("SELF"));
  EXPECT_EQ(self.ExecutionStatus, ExecutionStatus::Failed);
  const auto runs = RunsOf("SELF");
  // The first run has no workflow above it and the eleventh has 10, which is the bound, so that
  // one fails without starting a child. The failure then passes up through the ten above it, and
  // the youngest run, last in the list, holds the message.
  EXPECT_EQ(runs.size(), 11u);
  EXPECT_EQ(runs.back().EndReport, "Workflows nested more than 10 deep");
}

QUARVEL_STORE_TEST_SUITE(ExecutorTest);
// Instantiation goes by the suite's own name, so WorkflowTest needs a line of its own although it
// derives from ExecutorTest.
QUARVEL_STORE_TEST_SUITE(WorkflowTest);

}  // namespace
}  // namespace quarvel::service
