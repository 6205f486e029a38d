// Execution endpoints: a run from creation to deletion as users call it, the refusals of each
// route, the execution data with the response-body download, the chart data and the log reads.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/srv/apisrvV1/execution_api_test_fixture.h"

namespace quarvel::apisrvV1 {
namespace {

// Runs of "T" in project p: the runner starts and aborts, bob (VIEWER of p) only reads, the
// manager deletes; a caller without a role in p sees nothing.
TEST_P(ExecutionApiTest, ARunIsStartedReadListedAbortedAndDeleted) {
  // Nothing releases this run from the gate, so it stays active until the abort below ends it.
  const std::string id = Start();
  EXPECT_EQ(Call("GET", "/executions/" + id, bob_).body["taskId"], "T");
  const Answer report = Call("GET", "/executionReports/" + id, bob_);
  EXPECT_EQ(report.body["projectId"], "p");
  EXPECT_EQ(report.body["projectRole"], "VIEWER");
  const Answer list = Call("POST", "/executionReports", bob_, R"({"taskId": "T"})", Override());
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["executionReports"].size(), 1u);
  EXPECT_EQ(list.body["totalCount"], 1);
  // The refusal to delete and the abort below are meant for a running run, not one still PENDING.
  WaitStatus(id, "RUNNING");

  // A caller without a role in p: an empty list, and the run stays out of reach.
  const std::string stranger = service::CreateToken(*s_, AddUser("stranger", false));
  const Answer none = Call("GET", "/executionReports", stranger, "{}");
  EXPECT_EQ(none.body["executionReports"].size(), 0u);
  EXPECT_EQ(none.body["totalCount"], 0);
  // The two routes refuse the same caller differently: the report is not found, the execution
  // itself is forbidden.
  EXPECT_EQ(Call("GET", "/executionReports/" + id, stranger).status, 404);
  EXPECT_EQ(Call("GET", "/executions/" + id, stranger).status, 403);

  // A viewer may not abort; a running run cannot be deleted.
  const Answer refused = Call("POST", "/executions/" + id + "/abort", bob_);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, Error("forbidden", "User must be at least a project executor to perform this action"));
  // The manager passes the role check, so this refusal comes from the active run alone.
  EXPECT_EQ(Call("DELETE", "/executions/" + id, boss_).body,
            Error("forbidden", "Existing active execution(s) prevent this action"));

  const Answer aborted = Call("POST", "/executions/" + id + "/abort", runner_);
  EXPECT_EQ(aborted.status, 200);
  EXPECT_EQ(aborted.body["executionStatus"], "ABORTING");
  // There is no wait between the two aborts, so the second must answer not_found whether the run
  // is still ABORTING or already ABORTED.
  EXPECT_EQ(Call("POST", "/executions/" + id + "/abort", runner_).body, Error("not_found"));
  WaitStatus(id, "ABORTED");

  // The run has ended by now, so these two refusals can only come from who is asking.
  EXPECT_EQ(Call("DELETE", "/executions/" + id, runner_).body,
            Error("forbidden", "User must be at least a project manager to perform this action"));
  EXPECT_EQ(Call("DELETE", "/executions/" + id, demo_).body, Error("forbidden", "Demo users cannot perform this action"));
  // Without this, the check after the deletion would also pass for a folder that never existed.
  ASSERT_TRUE(std::filesystem::exists(Folder(id)));
  const Answer deleted = Call("DELETE", "/executions/" + id, boss_);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["executionId"], id);
  EXPECT_EQ(deleted.body["taskId"], "T");
  EXPECT_TRUE(deleted.body["endTs"].is_number());
  EXPECT_FALSE(std::filesystem::exists(Folder(id)));
  // Even an administrator finds nothing after the deletion, and a second delete answers not_found
  // rather than succeeding again.
  EXPECT_EQ(Call("GET", "/executions/" + id, admin_).body, Error("not_found"));
  EXPECT_EQ(Call("DELETE", "/executions/" + id, boss_).body, Error("not_found"));
}

TEST_P(ExecutionApiTest, CreationRefusals) {
  AddTask("R", "p", model::MultipleExecutionPolicy::Reject);
  AddTask("OTHER", "p", model::MultipleExecutionPolicy::Concurrency);
  // Held at the gate through the table below: the Reject policy refuses a second run of "R" only
  // while this one is active.
  const std::string first = Start("R");
  gate_.Release(Start("OTHER"));
  // "OTHER" has been started just once, so the first report is that run. Its id serves as a
  // failedExecutionId that belongs to a different task than "T".
  const std::string other = Call("GET", "/executionReports", admin_, R"({"taskId": "OTHER"})").body["executionReports"][0]["executionId"];
  struct Case {
    std::string token;
    json body;
    Answer want;
  } cases[] = {
      {runner_, {{"taskId", "NOPE"}}, {400, Error("invalid_request", "Unknown Task Id")}},
      {runner_, {{"taskId", "T"}, {"failedExecutionId", other}}, {400, Error("invalid_request", "Failed Execution Task doesn't match")}},
      {runner_, {{"taskId", "R"}}, {403, Error("forbidden", "Concurrent executions are forbidden for this task")}},
      {bob_, {{"taskId", "T"}}, {403, Error("forbidden", "User must be at least a project executor to perform this action")}},
  };
  // Each case is wrong in one respect only, so status and message show which check refused it.
  for (const Case& c : cases) {
    const Answer a = Call("POST", "/executions", c.token, c.body.dump());
    EXPECT_EQ(a.status, c.want.status) << c.body;
    EXPECT_EQ(a.body, c.want.body) << c.body;
  }
  EXPECT_EQ(Call("POST", "/executions", runner_).status, 400);  // no body
  // The held run is let go and finishes before the service is closed, so Close does not meet a run
  // still waiting at the gate.
  gate_.Release(first);
  WaitStatus(first, "DONE");

  // After the service began to stop, nothing more starts.
  s_->Close();
  // The runner may start "T" at any other time, so only the stopped service explains the refusal.
  EXPECT_EQ(Call("POST", "/executions", runner_, R"({"taskId": "T"})").body,
            Error("forbidden", "No more executions are allowed"));
}

// The response body of an HTTP request run downloads under a name from its content type, with
// byte ranges; its data is for ADVANCED_EXECUTOR and better.
TEST_P(ExecutionApiTest, ExecutionDataAndResponseBodyDownload) {
  const std::string id = Start();
  // The run still waits at the gate, so its data has a request part but a null response.
  EXPECT_EQ(Call("GET", "/executionDatas/" + id, admin_).body, json::parse(R"({"httpRequest": {"response": null}})"));
  gate_.Release(id);
  WaitStatus(id, "DONE");
  const std::string body = "0123456789abcdefghij";
  // Both files are written by the test after the run is DONE, so their content is known and the
  // run no longer writes there. The body has 20 bytes, the same as bodySize below and the total in
  // each Content-Range.
  WriteFile(Folder(id) + "/responseBody.bin", body);
  // Replaces the stored response description and leaves the body file alone, so the content type
  // can change between downloads of the same bytes.
  auto setType = [&](const std::string& type) {
    const json data = {{"httpRequest", {{"response", {{"status", 200}, {"contentType", type}, {"headers", json::object()}, {"bodySize", 20}}}}}};
    WriteFile(Folder(id) + "/data.json", data.dump());
  };
  setType("application/json; charset=utf-8");
  EXPECT_EQ(Call("GET", "/executionDatas/" + id, admin_).body["httpRequest"]["response"]["contentType"],
            "application/json; charset=utf-8");
  EXPECT_EQ(Call("GET", "/executionDatas/" + id, bob_).status, 403);
  EXPECT_EQ(Call("GET", "/executionDatas/01ARZ3NDEKTSV4RRFFQ69G5FAV", admin_).body, Error("not_found"));

  const std::string target = "/api/v1/executionHttpRequestResponseBodies/" + id + "/download";
  // Goes to the router directly, since these checks need to set a Range header and to read the
  // answer's headers and raw body. The target therefore carries the full /api/v1 prefix.
  auto download = [&](const std::string& token, http::Headers headers = {}) {
    http::Request r;
    r.method = "GET";
    http::SetTarget(r, target);
    headers.Set("Authorization", "Bearer " + token);
    r.headers = std::move(headers);
    http::ResponseWriter w;
    router_.Serve(r, w);
    return w;
  };
  http::ResponseWriter whole = download(admin_);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, body);
  EXPECT_EQ(whole.headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(whole.headers.Get("Content-Disposition"), "attachment; filename=\"execution-" + id + "-body.json\"");

  // Offsets count from 0 and the end is included, so the 20 bytes are 0 to 19. "-3" means the last
  // three, 17 to 19, "hij". "25-" starts past the end and gives 416 with only the size. "0-0,0-99"
  // asks for 1 + 20 = 21 bytes once the second range is cut to the file, more than the 20 there
  // are, so the answer is a plain 200 without Content-Range.
  struct Case {
    const char* range;
    int status;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/20", "0123456789"},
      {"bytes=-3", 206, "bytes 17-19/20", "hij"},
      {"bytes=25-", 416, "bytes */20", "416 requested range not satisfiable\n"},
      {"bytes=0-0,0-99", 200, "", body},  // more than the file: the whole file
  };
  for (const Case& c : cases) {
    http::Headers h;
    h.Set("Range", c.range);
    const http::ResponseWriter w = download(admin_, h);
    EXPECT_EQ(w.status, c.status) << c.range;
    EXPECT_EQ(w.headers.Get("Content-Range"), c.contentRange) << c.range;
    EXPECT_EQ(w.body, c.body) << c.range;
  }
  http::Headers two;
  // Two bytes from each end, 4 in all, stay below the file's size, so the ranges are honoured as
  // parts. The space after the comma must be accepted, and the open "18-" becomes 18-19.
  two.Set("Range", "bytes=0-1, 18-");
  const http::ResponseWriter multi = download(admin_, two);
  EXPECT_EQ(multi.status, 206);
  const std::string type(multi.headers.Get("Content-Type"));
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // The boundary is taken from the header, since the test cannot know it beforehand; the body must
  // then use the same one before each part and, with a trailing "--", at the end.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(multi.body, "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Range: bytes 0-1/20\r\n\r\n01\r\n--" +
                            boundary + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Range: bytes 18-19/20\r\n\r\nij\r\n--" +
                            boundary + "--\r\n");

  // The extension of the first known name of the type, ".bin" for any other.
  for (const auto& [contentType, extension] : std::vector<std::pair<std::string, std::string>>{
           {"TEXT/HTML", ".htm"}, {"image/jpeg", ".jpeg"}, {"application/x-unknown", ".bin"}, {";", ".bin"}}) {
    // The upper-case "TEXT/HTML" shows that case does not matter, and ";" is a value with no type
    // before its parameters, which must fall back to ".bin".
    setType(contentType);
    EXPECT_EQ(download(admin_).headers.Get("Content-Disposition"), "attachment; filename=\"execution-" + id + "-body" + extension + "\"");
  }
  // The viewer is refused the body just as the data above.
  EXPECT_EQ(download(bob_).status, 403);
  // The body file is still in place: without the description there is no content type to serve it
  // under, and the download fails with 500.
  std::filesystem::remove(Folder(id) + "/data.json");  // no stored response
  EXPECT_EQ(download(admin_).status, 500);
}

TEST_P(ExecutionApiTest, SubExecutionChartData) {
  const std::string id = Start();
  gate_.Release(id);
  WaitStatus(id, "DONE");
  // The chart of sub-execution 1 is read from 1.json in the run's folder; the test writes it by
  // hand once the run is over.
  WriteFile(Folder(id) + "/1.json",
            R"({"chartType": "BAR", "columns": [{"name": "n", "type": "INT", "format": "", "secondAxis": false, "values": [1, 2]}],)"
            R"( "rowCount": 2, "firstAxisBeginAtZeroFg": true, "secondAxisBeginAtZeroFg": false})");
  const Answer chart = Call("GET", "/subExecutionChartDatas/" + id + "/1", bob_);
  EXPECT_EQ(chart.status, 200);
  EXPECT_EQ(chart.body["columns"][0]["values"], json({1, 2}));
  // A missing chart file is a 500, whereas a missing sub-execution log is a 404 in the next test.
  EXPECT_EQ(Call("GET", "/subExecutionChartDatas/" + id + "/2", bob_).status, 500);  // no file
  // %5C is a backslash, so the id is not letters and digits only and is refused before any file is
  // looked for.
  EXPECT_EQ(Call("GET", "/subExecutionChartDatas/" + id + "/a%5Cb", bob_).status, 404);
  EXPECT_EQ(Call("GET", "/subExecutionChartDatas/01ARZ3NDEKTSV4RRFFQ69G5FAV/1", admin_).status, 404);
}

TEST_P(ExecutionApiTest, LogDownloadsAndSubExecutionLogReads) {
  const std::string id = Start();
  gate_.Release(id);
  WaitStatus(id, "DONE");
  // One line ends in CRLF, one in LF, and an empty line follows. Read as JSON this gives three
  // lines: both endings are stripped, the empty line is kept as "", and the last newline does not
  // start a fourth.
  const std::string log = "O 2024-01-01T00:00:00.000000 one\r\nE 2024-01-01T00:00:00.000001 two\n\n";
  WriteFile(Folder(id) + "/output.log", log);
  WriteFile(Folder(id) + "/7.log", log);

  // Built by hand rather than through Call to send a Range header; bytes 0 to 9 are the ten
  // characters "O 2024-01-".
  http::Request r;
  r.method = "GET";
  http::SetTarget(r, "/api/v1/executionLogs/" + id + "/download");
  r.headers.Set("Authorization", "Bearer " + bob_);
  r.headers.Set("Range", "bytes=0-9");
  http::ResponseWriter w;
  router_.Serve(r, w);
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(w.body, "O 2024-01-");
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain");
  EXPECT_EQ(Call("GET", "/subExecutionLogs/" + id + "/7", bob_).body,
            json({{"logLines", {"O 2024-01-01T00:00:00.000000 one", "E 2024-01-01T00:00:00.000001 two", ""}}}));

  // Missing files, ids that are not file names, unknown runs and callers without a role.
  const std::string stranger = service::CreateToken(*s_, AddUser("stranger", false));
  // The malformed ids are asked for by the administrator, so a 404 there cannot come from a
  // missing role. The stranger's targets name an existing run and files that are there, so the 403
  // comes from the role alone.
  struct Case {
    std::string target;
    std::string token;
    int status;
  } cases[] = {
      {"/subExecutionLogs/" + id + "/8", bob_, 404},
      {"/subExecutionLogs/" + id + "/8/download", bob_, 404},
      {"/subExecutionLogs/" + id + "/a%5Cb", admin_, 404},
      {"/subExecutionLogs/" + id + "/a%5Cb/download", admin_, 404},
      {"/executionLogs/a%5Cb/download", admin_, 404},
      {"/executionLogs/01ARZ3NDEKTSV4RRFFQ69G5FAV/download", admin_, 404},
      {"/executionLogs/" + id + "/download", stranger, 403},
      {"/subExecutionLogs/" + id + "/7", stranger, 403},
      {"/subExecutionLogs/" + id + "/7/download", stranger, 403},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("GET", c.target, c.token).status, c.status) << c.target;
  // The same caller got this file above, so only its absence can turn the answer into 404.
  std::filesystem::remove(Folder(id) + "/output.log");
  EXPECT_EQ(Call("GET", "/executionLogs/" + id + "/download", bob_).status, 404);
}

// Parameterized tests run only once their suite is instantiated; the macro has to name the fixture
// that the TEST_P cases above use.
QUARVEL_STORE_TEST_SUITE(ExecutionApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
