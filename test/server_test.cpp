// The real binary serving: liveness, the web application, CORS, stop on a signal, port conflicts, runs on stop.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/srv/store_settings.h"
#include "internal/store/store.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"
#include "test/log_order.h"
#include "test/process.h"
#include "test/running_server.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only a number is returned, and the server started later binds it itself. Tests that restart a
// server keep the number in a variable so that each start uses the same port.
int FreePort() { return tool::GetFreeTcpPort(); }

// Gives each test its own working folder. The server gets the relative "-c conf", so its settings
// and default database live in conf below that folder, and a second start within one test finds
// what the first one left.
class ServerTest : public ::testing::Test {
 protected:
  // Outlives the servers declared in a test body: locals are destroyed before fixture members, so
  // the child is ended before its folder is removed.
  TempDir dir_;
};

// The OIDC callback always answers a page, which must not be kept nor leak its address, and
// always removes the single-use binding cookie.
TEST_F(ServerTest, OidcCallbackPagesAreNeitherCachedNorReferredAndEndTheBinding) {
  RunningServer server(dir_.Path(), FreePort());
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  // The cookie repeats the part of state after the dot ("abc"), and the page checked below then
  // complains about the provider, not about the binding.
  const auto page = server.Client().Get("/oidc/callback?state=nope.abc&code=c", {{"Cookie", "oidcLoginState=abc"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
  // An empty value with Max-Age=0 and a past Expires makes the browser drop the cookie. Name and
  // path must be those the cookie was set with, or the browser would treat it as a different one.
  EXPECT_EQ(page->get_header_value("Set-Cookie"),
            "oidcLoginState=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Lax");
  // The status stays 200 even for a failed login; the reason travels to the web application
  // through the browser's session storage.
  EXPECT_NE(page->body.find("sessionStorage.setItem('oidcLastError', 'Unknown authProvider');"), std::string::npos) << page->body;
}

TEST_F(ServerTest, ServesAndStopsCleanly) {
  const int port = FreePort();
  RunningServer server(dir_.Path(), port);
  httplib::Client& c = server.Client();
  // The constructor also returns when its wait ran out or the child ended, so each test has to
  // check this first. Without a server the client's results are empty, and the -> accesses below
  // would dereference null.
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();

  auto alive = c.Get("/isalive");
  EXPECT_EQ(alive->body, "true\n");
  EXPECT_EQ(alive->get_header_value("Content-Type"), "application/json");
  // 405 and not 404: the path is known, only the method is refused.
  EXPECT_EQ(c.Post("/isalive", "", "text/plain")->status, 405);

  auto index = c.Get("/");
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Cache-Control"), "no-cache");
  EXPECT_NE(index->body.find("Quarvel"), std::string::npos);
  EXPECT_FALSE(index->get_header_value("Last-Modified").empty());
  // A missing script must be a real 404. Answering it with the application's HTML page would make
  // the browser try to run HTML as JavaScript.
  auto missing = c.Get("/assets/missing-bundle.js");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body.find("<html"), std::string::npos);

  auto api = c.Get("/api/v1/no-such-thing");
  EXPECT_EQ(api->status, 404);
  EXPECT_EQ(api->body, "{\"error\":\"not_found\"}\n");

  // Origin together with Access-Control-Request-Method is what makes an OPTIONS request a CORS
  // preflight.
  httplib::Headers allowed = {{"Origin", "http://elsewhere.example"},
                              {"Access-Control-Request-Method", "GET"},
                              {"Access-Control-Request-Headers", "x-quarvel-cli-version"}};
  auto preflight = c.Options("/api/v1/projects", allowed);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight->get_header_value("Access-Control-Allow-Headers").find("x-quarvel-cli-version"), std::string::npos);
  // The refusal shows in the absent headers, not in a status: without Access-Control-Allow-Origin
  // the browser does not send the real request.
  httplib::Headers patch = {{"Origin", "http://elsewhere.example"}, {"Access-Control-Request-Method", "PATCH"}};
  auto refused = c.Options("/api/v1/projects", patch);
  EXPECT_TRUE(refused->get_header_value("Access-Control-Allow-Methods").find("PATCH") == std::string::npos);
  EXPECT_TRUE(refused->get_header_value("Access-Control-Allow-Origin").empty());

  // Stop returns the output of the whole run, so the log can be searched for lines written during
  // shutdown. Exit code 0 shows that the signal was handled as a normal end.
  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Received signal signal=terminated"), std::string::npos);
  EXPECT_NE(r.out.find("INF Server stopped"), std::string::npos) << r.out;
  // The forced port is for this run only.
  std::ifstream in(fs::path(dir_.Path()) / "conf/config.json");
  EXPECT_EQ(nlohmann::json::parse(in)["port"], 6700);
}

TEST_F(ServerTest, SecondStartAppliesNoMigrationAndAPortInUseIsFatal) {
  const int port = FreePort();
  RunningServer first(dir_.Path(), port);
  ASSERT_TRUE(first.Alive());
  const std::string firstLog = first.Child().OutputSoFar();
  EXPECT_NE(firstLog.find("Update scripts applied origin=store count="), std::string::npos);

  // The same port again: refused before the service starts.
  TempDir other;
  // A separate folder leaves the port as the only thing the two servers compete for. RunProcess
  // sends no signal, so this returns only because the program gives up by itself.
  const ProcessResult busy = RunProcess(QuarvelBinary(), {"-c", "conf", "run", "-n", std::to_string(port)}, other.Path());
  EXPECT_EQ(busy.exitCode, 1);
  // This line is expected even though binding fails, so it must not be taken as proof that the
  // port was obtained.
  EXPECT_NE(busy.out.find("Server listening"), std::string::npos);
  EXPECT_NE(busy.out.find("ERR Unable start the server"), std::string::npos) << busy.out;
  EXPECT_EQ(busy.out.find("Start service"), std::string::npos);
  // SIGINT has to end the server as cleanly as SIGTERM. It must be gone before the next start,
  // which reuses both its port and its folder.
  EXPECT_EQ(first.Child().Stop(SIGINT).exitCode, 0);

  RunningServer second(dir_.Path(), port);
  ASSERT_TRUE(second.Alive());
  // The applied scripts are remembered in the database in the folder, so a second start there
  // finds nothing left to do.
  EXPECT_NE(second.Child().OutputSoFar().find("Update scripts applied origin=store count=0"), std::string::npos);
  EXPECT_EQ(second.Child().Stop(SIGTERM).exitCode, 0);
}

TEST_F(ServerTest, PostgresqlBackendFromTheConfigurationFile) {
  // The host variable alone decides whether the test runs. When it is set, the port, user and
  // password variables must be set too, as they are read without a check.
  const char* host = std::getenv("QUARVEL_TEST_PG_HOST");
  if (host == nullptr) GTEST_SKIP() << "no test PostgreSQL server (run through make test)";
  // The process id keeps test processes running at the same time apart, e.g. qv_server_4242 for
  // process 4242.
  const std::string dbname = "qv_server_" + std::to_string(::getpid());
  // The start of a shell command, completed by a quoted statement after "-c ". It connects to the
  // postgres database because the one under test does not exist yet at the first use and cannot be
  // dropped from within at the second.
  const std::string admin = std::string("PGPASSWORD=") + std::getenv("QUARVEL_TEST_PG_PASSWORD") + " psql -q -h " + host +
                            " -p " + std::getenv("QUARVEL_TEST_PG_PORT") + " -U " + std::getenv("QUARVEL_TEST_PG_USER") +
                            " -d postgres -c ";
  ASSERT_EQ(std::system((admin + "'CREATE DATABASE " + dbname + "'").c_str()), 0);
  fs::create_directories(fs::path(dir_.Path()) / "conf");
  nlohmann::json config = {{"port", 6700},
                           {"backendDatabaseType", "POSTGRESQL"},
                           {"postgresqlBackendDatabase",
                            {{"host", host},
                             {"port", std::atoi(std::getenv("QUARVEL_TEST_PG_PORT"))},
                             {"user", std::getenv("QUARVEL_TEST_PG_USER")},
                             {"password", std::getenv("QUARVEL_TEST_PG_PASSWORD")},
                             {"dbname", dbname}}},
                           {"secretEncryptionType", "PLAIN"}};
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server starts and reads it. The folder had to be created first, since a stream
  // creates no folders.
  std::ofstream(fs::path(dir_.Path()) / "conf/config.json") << config.dump();
  {
    RunningServer server(dir_.Path(), FreePort());
    ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
    const ProcessResult r = server.Child().Stop(SIGTERM);
    // The database is new, so this counts the full set of store scripts; adding a script means
    // raising the number.
    EXPECT_NE(r.out.find("Update scripts applied origin=store count=24"), std::string::npos) << r.out;
    // No SQLite file may appear, which shows that the configured backend replaced the default one
    // and was not merely opened beside it.
    EXPECT_FALSE(fs::exists(fs::path(dir_.Path()) / "conf/db.sqlite"));
  }
  // FORCE ends connections that are still open, which would otherwise make PostgreSQL refuse the
  // drop.
  std::system((admin + "'DROP DATABASE " + dbname + " WITH (FORCE)'").c_str());
}

// Rebuilds in the test process the configuration a server saved in its conf folder, so that a test
// can open the same store directly. Call it after a server has run there, because config.json must
// already exist.
config::ServerConfig SavedConfig(const fs::path& conf) {
  config::ServerConfig c(conf.string(), false);
  std::ifstream in(conf / "config.json");
  std::stringstream text;
  text << in.rdbuf();
  c.SetEditable(config::ParseServerEditableConfig(text.str()));
  return c;
}

TEST_F(ServerTest, TheServiceStartsAndStopsInOrderAndTheAdminPasswordIsNeverLogged) {
  const std::string password = "Vx-never-in-a-log-4412";
  const int port = FreePort();
  RunningServer server(dir_.Path(), port, {}, {"QUARVEL_ADMIN_PASSWORD=" + password}, true);
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_EQ(r.exitCode, 0);
  // The order on the way down matters: the scheduler stops and new executions are forbidden before
  // the active ones are aborted, so none can slip in behind. Event broadcasting ends only after
  // the aborted ones have finished.
  ExpectInOrder(r.out, {"Create service", "Create SSH Manager", "Create WINRM Manager", "Create scheduler",
                        "No enabled admin user found: default admin user created", "Clean old Executions",
                        "Clean old Execution Logs", "Old executions deleted", "scheduleOldTokensCleaning",
                        "scheduleOldExecutionsCleaning", "scheduleDbAnalyse", "scheduleBackup", "Start service",
                        "Start cron", "Start last release checker", "Mark remaining active executions as aborted",
                        "Start scheduler", "Received signal", "Close service", "Stop scheduler", "Forbid new executions", "Abort remaining active executions",
                        "Wait end of aborted executions", "Stop broadcasting execution events",
                        "Stop last release checker", "Stop cron", "Server stopped"});
  EXPECT_EQ(r.out.find("Stop scheduler"), r.out.rfind("Stop scheduler"));  // once
  EXPECT_EQ(r.out.find(password), std::string::npos);
  EXPECT_EQ(r.err.find(password), std::string::npos);
  // The warning about the built-in password belongs to starts without QUARVEL_ADMIN_PASSWORD, as
  // in the disabled admin test below.
  EXPECT_EQ(r.out.find("default password"), std::string::npos);

  const config::ServerConfig c = SavedConfig(fs::path(dir_.Path()) / "conf");
  // Opened only after the server has exited, using the settings it saved, so this reads what was
  // really stored.
  const auto s = store::Store::Open(srv::StoreSettingsOf(c));
  const auto admin = store::ReadUserEntityFromUserName(*s, tool::Context::Background(), nullptr, "admin");
  EXPECT_TRUE(admin.EnabledFg && admin.AdminFg);
  EXPECT_TRUE(entity::CheckPassword(admin.InternalHashedPassword.value_or(""), password));
  s->Close();
}

// A login, then authenticated reads with the token in the header and in the query, in debug
// mode: no line of the log holds the password, the token or a query string.
TEST_F(ServerTest, LoginOverTheApiLeavesNoSecretInTheLog) {
  const std::string password = "Pw-only-in-the-query-7731";
  const int port = FreePort();
  RunningServer server(dir_.Path(), port, {}, {"QUARVEL_ADMIN_PASSWORD=" + password}, true);
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  httplib::Client& c = server.Client();

  const auto login = c.Post("/api/v1/token?grant_type=password&username=admin&password=" + password, "", "text/plain");
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string token = nlohmann::json::parse(login->body)["access_token"];
  const auto list = c.Get("/api/v1/userReports?bearer=" + token, {{"x-http-method-override", "GET"}});
  EXPECT_EQ(list->status, 400);  // a list read needs its filter body
  // The override header makes this POST count as a GET while it still carries a body; "{}" is
  // accepted as the filter.
  EXPECT_EQ(c.Post("/api/v1/userReports?bearer=" + token, {{"x-http-method-override", "GET"}}, "{}", "application/json")->status,
            200);
  EXPECT_EQ(c.Get("/api/v1/version", {{"Authorization", "Bearer " + token}})->status, 200);
  // The same read without a token fails, so the 200 above is owed to the header.
  EXPECT_EQ(c.Get("/api/v1/version")->status, 401);
  // Dot segments and encoded slashes never reach the routes.
  EXPECT_EQ(c.Get("/api/v1/doc/%2e%2e/version?bearer=" + token)->status, 400);
  // Decoded, this would be /api/v1/version, which answers 200 to a valid token. With the token
  // supplied, the 400 must come from the form of the path and not from a missing login.
  EXPECT_EQ(c.Get("/api/v1%2Fversion?bearer=" + token)->status, 400);

  const ProcessResult r = server.Child().Stop(SIGTERM);
  EXPECT_NE(r.out.find("User: Admin"), std::string::npos) << r.out;
  // Besides the two secret values, the parameter names are searched for, so a logged query string
  // is caught even if its values were masked.
  for (const std::string& secret : {password, token, std::string("bearer="), std::string("grant_type")}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

// Runs of a real LOCAL_COMMAND task: a stop aborts them and waits for their end; runs left by a
// killed server are marked ABORTED by the next start.
TEST_F(ServerTest, ActiveRunsEndAbortedOnStopAndAfterAKill) {
  const std::string password = "Pw-stop-test-5120";
  const int port = FreePort();
  // Shared by the lambdas below through references. The token is replaced at each login, while
  // taskId is set once and stays valid across restarts because the task is stored in the folder.
  std::string token, taskId;
  // Call it after each start, before anything that uses headers(). ASSERT_EQ needs a function
  // returning void and leaves only this lambda, not the test.
  const auto login = [&](RunningServer& server) {
    const auto r = server.Client().Post("/api/v1/token?grant_type=password&username=admin&password=" + password, "",
                                        "text/plain");
    ASSERT_EQ(r->status, 200) << r->body;
    token = nlohmann::json::parse(r->body)["access_token"];
  };
  const auto headers = [&] { return httplib::Headers{{"Authorization", "Bearer " + token}}; };
  // Gives an empty string when the request fails or is not answered with 200, so a polling caller
  // simply tries again.
  const auto status = [&](RunningServer& server, const std::string& id) {
    const auto r = server.Client().Get("/api/v1/executions/" + id, headers());
    return r && r->status == 200 ? nlohmann::json::parse(r->body)["executionStatus"].get<std::string>() : std::string();
  };
  // Starts the task and returns the execution's id once it is RUNNING, polling for up to 300 x 100
  // ms = 30 s. Because it returns a value it can only use EXPECT, not ASSERT.
  const auto startRunning = [&](RunningServer& server) {
    const auto r = server.Client().Post("/api/v1/executions", headers(),
                                        nlohmann::json({{"taskId", taskId}}).dump(), "application/json");
    EXPECT_EQ(r->status, 201) << r->body;
    const std::string id = nlohmann::json::parse(r->body)["executionId"];
    for (int i = 0; i < 300 && status(server, id) != "RUNNING"; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(status(server, id), "RUNNING");
    return id;
  };
  const std::vector<std::string> env = {"QUARVEL_ADMIN_PASSWORD=" + password};

  std::vector<std::string> stopped;
  {
    RunningServer server(dir_.Path(), port, {}, env);
    ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
    login(server);
    ASSERT_EQ(server.Client().Post("/api/v1/projects", headers(), R"({"projectId": "ops", "name": "Ops"})",
                                   "application/json")->status, 201);
    // Left alone, a run sleeps for 20 s, longer than the 15 s allowed for the stop below.
    // CONCURRENCY is set because two runs of this one task are started one after the other without
    // waiting for an end.
    const nlohmann::json task = {{"projectId", "ops"},
                                 {"name", "Long"},
                                 {"taskType", "LOCAL_COMMAND"},
                                 {"multipleExecutionPolicy", "CONCURRENCY"},
                                 {"localCommandTask",
                                  {{"useShellFg", false}, {"program", "/bin/sleep"}, {"args", {"20"}}, {"logOutput", "ALWAYS"}}}};
    const auto created = server.Client().Post("/api/v1/tasks", headers(), task.dump(), "application/json");
    ASSERT_EQ(created->status, 201) << created->body;
    taskId = nlohmann::json::parse(created->body)["taskId"];
    stopped = {startRunning(server), startRunning(server)};
    const auto begin = std::chrono::steady_clock::now();
    const ProcessResult r = server.Child().Stop(SIGTERM);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);  // the runs were aborted, not waited out
    ExpectInOrder(r.out, {"Close service", "Forbid new executions", "Abort remaining active executions",
                          "Wait end of aborted executions", "Server stopped"});
  }
  std::string killed;
  {
    RunningServer server(dir_.Path(), port, {}, env);
    ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
    login(server);
    // Asked of a new process, so the status must have reached the store and not just the memory of
    // the stopped server.
    for (const std::string& id : stopped) EXPECT_EQ(status(server, id), "ABORTED") << id;
    killed = startRunning(server);
    // SIGKILL cannot be caught, so none of the shutdown steps run and the execution is left as
    // active in the store.
    server.Child().Stop(SIGKILL);  // its sleep ends by itself within 20 s
  }
  RunningServer server(dir_.Path(), port, {}, env);
  ASSERT_TRUE(server.Alive()) << server.Child().OutputSoFar();
  login(server);
  // Read once without polling: leftovers are marked while the service starts, not at some later
  // time.
  EXPECT_EQ(status(server, killed), "ABORTED");
  EXPECT_EQ(server.Child().Stop(SIGTERM).exitCode, 0);
}

TEST_F(ServerTest, AStartWhoseOnlyAdministratorIsADisabledAdminEnds) {
  const int port = FreePort();
  {
    // This first run creates the configuration, the store and the default admin that the rest of
    // the test alters.
    RunningServer first(dir_.Path(), port);
    ASSERT_TRUE(first.Alive());
    const ProcessResult r = first.Child().Stop(SIGTERM);
    EXPECT_NE(r.out.find("WRN The default admin user has the built-in default password"), std::string::npos) << r.out;
  }
  const config::ServerConfig c = SavedConfig(fs::path(dir_.Path()) / "conf");
  const auto s = store::Store::Open(srv::StoreSettingsOf(c));
  // The account keeps its name but no longer counts as an enabled administrator. The next start
  // therefore tries to create the default admin and meets the name already taken. The table name
  // is quoted because user is a reserved word in SQL.
  s->Write(nullptr, [](store::Tx& tx) { tx.Exec("UPDATE \"user\" SET enabled_fg = false WHERE internal_user_name = 'admin'"); });
  s->Close();

  // RunProcess suits a start that is expected to fail: it waits for the program's own end and does
  // not poll for an answer.
  const ProcessResult r = RunProcess(QuarvelBinary(), {"-c", "conf", "run", "-n", std::to_string(port)}, dir_.Path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERR Unable to create default admin user origin=service error=\"Another internal user has the same name\""),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Start service"), std::string::npos);
}

}  // namespace
}  // namespace quarvel::test
