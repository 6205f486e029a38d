// The API document: served without a token, covering every registered route, valid OpenAPI 3.1
// (checked by an independent validator), and shown by its page in a real browser.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "internal/http/server_testing.h"
#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/tool/process.h"

namespace quarvel::apisrvV1 {
namespace {

// Checks the API document at three depths: through in-process calls compared with the registered
// routes, through a validator script run on a saved copy, and through the DOM that headless
// Chromium builds from the page. The first two need no listening server, so Port() starts one on
// first use, and Run() collects the output of the script and of the browser.
class DocTest : public ApiServerTest {
 protected:
  void TearDown() override {
    // The server's handler captures this fixture and calls router_, so the server has to end
    // before the base class takes its state down.
    server_.reset();
    ApiServerTest::TearDown();
  }
  int Port() {
    // Started on the first call and kept, so later calls within a test give the same port.
    if (!server_) server_ = http::testing::StartServer([this](http::Request& r, http::ResponseWriter& w) { router_.Serve(r, w); });
    return server_->Port();
  }
  // Runs a command to its end; its standard output, or the test fails.
  static std::string Run(const std::string& program, const std::vector<std::string>& args, int* exitCode = nullptr) {
    tool::Command command;
    command.program = program;
    command.args = args;
    command.killGrace = std::chrono::seconds(2);
    command.waitDelay = std::chrono::seconds(10);
    std::string out;
    // The whole run is bounded to three minutes. The callback ignores the character that comes
    // with each line and puts back the line end.
    const tool::ProcessEnd end = tool::RunCommand(tool::Context::WithTimeout(tool::Context(), std::chrono::minutes(3)), command,
                                                  [&](char, std::string_view line) { out.append(line).append("\n"); });
    // The caller learns the exit code only by passing a pointer; the browser test passes none and
    // judges by the DOM text.
    if (exitCode) *exitCode = end.exitCode;
    return out;
  }
  std::unique_ptr<http::Server> server_;
};

// Route methods are upper case while OpenAPI names operations in lower case, so "GET" is looked up
// as "get". The cast to unsigned char matters because std::tolower is undefined for negative
// values.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_P(DocTest, TheDocumentIsPublicAndDocumentsEveryRegisteredRoute) {
  const Answer doc = Call("GET", "/doc/doc.json");
  ASSERT_EQ(doc.status, 200);
  EXPECT_EQ(doc.body["openapi"], "3.1.0");
  EXPECT_EQ(doc.body["info"]["title"], "Quarvel API");
  EXPECT_EQ(doc.body["servers"], json::parse(R"([{"url": "/api/v1"}])"));
  for (const RegisteredRoute& route : api_->Routes()) {
    const std::string key = route.method + " " + route.path;
    // The ASSERTs must come before the lookups below them: the parsed body is const here, and a
    // const json may not be indexed with a missing key.
    ASSERT_TRUE(doc.body["paths"].contains(route.path)) << key << " is not documented";
    const json& op = doc.body["paths"][route.path];
    ASSERT_TRUE(op.contains(Lower(route.method))) << key << " is not documented";
    const json& operation = op[Lower(route.method)];
    // Checked in both directions: a public route must carry no security entry, and a route that
    // needs a token must carry one.
    EXPECT_EQ(operation.contains("security"), !route.isPublic) << key;
    const bool override = std::any_of(operation["parameters"].begin(), operation["parameters"].end(),
                                      [](const json& p) { return p["name"] == "x-http-method-override"; });
    // Equality also catches a parameter documented on a route that does not take the header.
    EXPECT_EQ(override, route.overrideHeader) << key;
  }
  // The page, also where the placeholder page links it.
  for (const char* page : {"/doc/index.html", "/doc/"}) {
    const http::ResponseWriter w = Send("GET", page);
    EXPECT_EQ(w.status, 200) << page;
    EXPECT_EQ(w.headers.Get("Content-Type"), "text/html; charset=utf-8") << page;
    EXPECT_NE(w.body.find("fetch(settings.url)"), std::string::npos) << page;
  }
  // The client-version check still applies.
  http::Headers old;
  old.Set("x-quarvel-cli-version", "v0.0.1");
  EXPECT_EQ(Call("GET", "/doc/doc.json", "", std::nullopt, old).status, 418);
}

TEST_P(DocTest, TheDocumentIsValidOpenApi) {
  const std::string file = config_->GetLogsFolder() + "/doc.json";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script opens it.
  std::ofstream(file) << api_->Document();
  int exitCode = -1;
  const std::string out = Run(QUARVEL_SOURCE_DIR "/scripts/validate-openapi.sh", {file}, &exitCode);
  // Exit code 2 means the validator itself could not run, which skips the test; other non-zero
  // codes fail it with the script's output.
  if (exitCode == 2) GTEST_SKIP() << "the validator could not run: " << out;
  EXPECT_EQ(exitCode, 0) << out;
}

TEST_P(DocTest, ThePageListsTheOperationsInABrowser) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  // A sibling of the logs folder, so the browser does not use the profile of whoever runs the
  // tests.
  const std::string profile = config_->GetLogsFolder() + "/../chromium";
  std::filesystem::create_directories(profile);
  // The fragment names a tag and an operation; "/Nodes/get-nodes-nodeId" is the element
  // "operations-Nodes-get-nodes-nodeId" looked for below.
  const std::string page = "http://127.0.0.1:" + std::to_string(Port()) + "/api/v1/doc/index.html#/Nodes/get-nodes-nodeId";
  // The page as the browser has built it, once its script has loaded the document.
  const std::string dom = Run(chromium, {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                         "--user-data-dir=" + profile, "--virtual-time-budget=20000", "--dump-dom", page});
  EXPECT_NE(dom.find("<h1>Quarvel API</h1>"), std::string::npos) << dom.substr(0, 2000);
  EXPECT_NE(dom.find("id=\"tag-Nodes\""), std::string::npos);
  EXPECT_NE(dom.find("/nodes/{nodeId}/ping"), std::string::npos);
  EXPECT_NE(dom.find("Read node reports"), std::string::npos);
  // The deep link opened its operation, with its answer's record.
  const std::size_t linked = dom.find("id=\"operations-Nodes-get-nodes-nodeId\"");
  ASSERT_NE(linked, std::string::npos);
  // Takes the rest of the opening tag, from its id up to the next '>'. In a tag such as <details
  // id="x" open=""> that leaves id="x" open="", so the open attribute is found only when it stands
  // after the id.
  const std::string tag = dom.substr(linked, dom.find('>', linked) - linked);
  EXPECT_NE(tag.find(" open="), std::string::npos) << tag;
  // Searching from the linked operation leaves out matches earlier in the page, and the '<' ends
  // the name, so modelV1.NodeReport would not count.
  EXPECT_NE(dom.find("modelV1.Node<", linked), std::string::npos);
}

QUARVEL_STORE_TEST_SUITE(DocTest);

}  // namespace
}  // namespace quarvel::apisrvV1
