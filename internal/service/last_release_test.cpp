/*
 * Tests the release check against a local HTTP server, and the version, dependency list and
 * support report against a real store. The release tests point s.lastRelease.url at one path of
 * the fake server after another and look at the stored version, either after a direct check or
 * through the timer thread. The stalled path holds its answer behind a gate, which lets a test
 * stop the timer while a request is surely in progress. The report test inserts rows with known
 * ages and compares the counts.
 */
#include "internal/service/last_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "internal/service/service_test_fixture.h"
#include "internal/service/support_report.h"
#include "internal/service/version.h"
#include "internal/tool/tool.h"
#include "internal/version/version.h"
#include "test/fake_http_server.h"

namespace quarvel::service {
namespace {

// The release-information endpoint: each path answers one way; "/stalled" answers only after Release().
class FakeReleaseServer {
 public:
  FakeReleaseServer() {
    server_->Get("/ok", [this](const httplib::Request& req, httplib::Response& res) {
      // Recorded so that Accept() can show which header the check sent.
      server_.Record(req);
      res.set_content("v1.41.0\n", "text/plain");
    });
    server_->Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      // The body is a valid version, so only the status can make the check refuse it.
      res.set_content("v9.9.9", "text/plain");
    });
    server_->Get("/garbage", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>v2</html>", "text/html"); });
    server_->Get("/almost", [](const httplib::Request&, httplib::Response& res) { res.set_content("v1.42", "text/plain"); });
    server_->Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Trimmed, this would read as the valid version v3.0.0; only the client's limit of 1024
      // bytes keeps it out.
      res.set_content("v3.0.0" + std::string(1 << 20, ' '), "text/plain");
    });
    server_->Get("/stalled", [this](const httplib::Request&, httplib::Response& res) {
      // Set before the wait, so that a test that sees it knows the request has arrived and is
      // being held.
      stalled_ = true;
      release_.wait();
      res.set_content("v8.0.0", "text/plain");
    });
    server_.Start();
  }
  // Opens the gate before the members are destroyed, so that a handler still waiting there can
  // return and the server can stop.
  ~FakeReleaseServer() { Release(); }
  std::string Url(const std::string& path) const { return server_.Url() + path; }
  std::string Accept() { return server_.Last().Header("Accept"); }
  void Release() {
    // Setting a promise twice throws, and a test may call this before the destructor does; the
    // exchange lets just the first call through.
    if (!released_.exchange(true)) releaseSource_.set_value();
  }

  std::atomic<bool> stalled_{false};

 private:
  std::promise<void> releaseSource_;
  // Made from the promise above, so it must be declared after it. It is shared so that more than
  // one request can wait on it.
  std::shared_future<void> release_ = releaseSource_.get_future().share();
  std::atomic<bool> released_{false};
  test::FakeHttpServer server_;  // stopped first, while the gate above still exists
};

class InstanceInformationTest : public ServiceTest {};
// The release check touches no database: one backend is enough.
class ReleaseCheckTest : public ServiceTest {};

TEST_P(ReleaseCheckTest, OnlyAnOkAnswerWithAVersionCounts) {
  FakeReleaseServer fake;
  Service& s = OpenService();
  EXPECT_FALSE(LastReleaseVersion(s));

  // Refused while no version is known yet: the value stays empty instead of becoming v9.9.9.
  s.lastRelease.url = fake.Url("/missing");
  LastReleaseCheck(s);
  EXPECT_FALSE(LastReleaseVersion(s));

  s.lastRelease.url = fake.Url("/ok");
  LastReleaseCheck(s);
  EXPECT_EQ(LastReleaseVersion(s), "v1.41.0");  // the line end is not part of it
  EXPECT_EQ(fake.Accept(), "text/plain");

  log_.clear();
  // With v1.41.0 already stored, each refused answer must leave it in place: a wrong status, a
  // page that is no version, two numbers instead of three, and a body that is too long.
  for (const char* path : {"/missing", "/garbage", "/almost", "/huge"}) {
    s.lastRelease.url = fake.Url(path);
    LastReleaseCheck(s);
    EXPECT_EQ(LastReleaseVersion(s), "v1.41.0") << path;
  }
  // A free port has no server behind it, so the request itself fails; this goes through the catch
  // branch, which logs an error, and not through the check of the answer.
  s.lastRelease.url = "http://127.0.0.1:" + std::to_string(tool::GetFreeTcpPort()) + "/version";
  LastReleaseCheck(s);
  EXPECT_EQ(LastReleaseVersion(s), "v1.41.0");
  EXPECT_NE(log_.find("ERR Unable to check last release"), std::string::npos) << log_;
  s.lastRelease.url = "file:///etc/hostname";  // only http and https are fetched
  LastReleaseCheck(s);
  EXPECT_EQ(LastReleaseVersion(s), "v1.41.0");
}

TEST_P(ReleaseCheckTest, TheTimerChecksAtOnceAndItsStopEndsACheckInProgress) {
  FakeReleaseServer fake;
  Service& s = OpenService();
  s.lastRelease.url = fake.Url("/ok");
  StartLastReleaseChecker(s);
  // The first check runs on the timer's thread, so the test polls for its result: 500 waits of 10
  // ms, about 5 seconds at most.
  for (int i = 0; i < 500 && !LastReleaseVersion(s); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(LastReleaseVersion(s), "v1.41.0");
  StopLastReleaseChecker(s);  // in its 24 hours' wait

  // The timer's thread reads url without a lock, so it is changed only now that Stop has joined
  // that thread.
  s.lastRelease.url = fake.Url("/stalled");
  // Starting the same timer again also shows that the cancelled context of the first run is not
  // reused.
  StartLastReleaseChecker(s);
  while (!fake.stalled_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Cleared once the request is being held, so that the log afterwards shows just what the stop
  // causes.
  log_.clear();
  StopLastReleaseChecker(s);  // does not wait for the answer, which never comes while it runs
  // The held answer, v8.0.0, is let go only after the stop and must not be stored.
  fake.Release();
  EXPECT_EQ(LastReleaseVersion(s), "v1.41.0");
  EXPECT_EQ(log_.find("Unable to check last release"), std::string::npos) << log_;  // a stop is no failure
}

TEST_P(InstanceInformationTest, VersionDependenciesAndSupportReport) {
  // Set before the service opens; the report below must show this 7.
  config::ServerEditableConfig editable = config_->Editable();
  editable.maxRunningExecutions = 7;
  config_->SetEditable(editable);
  Service& s = OpenService();
  EXPECT_EQ(ReadVersion(s).appVersion, version::Version());
  const std::string& dependencies = JsonDependencies(s);
  // Compares addresses, not texts: both calls must return the same object.
  EXPECT_EQ(&JsonDependencies(s), &dependencies);  // built once
  EXPECT_TRUE(dependencies.starts_with(R"({"backend":[{"name":)")) << dependencies;
  EXPECT_TRUE(dependencies.ends_with(R"(],"frontend":[]})")) << dependencies;
  // No dependency may be listed with an empty version.
  EXPECT_EQ(dependencies.find(R"("version":"")"), std::string::npos) << dependencies;
  EXPECT_NE(dependencies.find(R"("name":"SQLite")"), std::string::npos) << dependencies;

  // Rows go in parents first: the execution names the task, and the task names the project.
  store_->Write(nullptr, [](store::Tx& tx) {
    tx.Exec("INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, auth_provider_id, "
            "internal_user_name) VALUES ('u1', 1, 1, true, 'Ann', false, 'internal', 'ann')");
    tx.Exec("INSERT INTO project (project_id, creation_ts, update_ts, name, description) VALUES ('p', 1, 1, 'P', '')");
    tx.Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, task_type) "
            "VALUES ('t', 1, 1, 'p', 't', '', false, 'COMMAND')");
    // One hour in nanoseconds, the unit of the stored times.
    const std::int64_t hour = 3'600'000'000'000;
    const std::int64_t now = tool::NowNs();
    // e1 is one hour old and counts in both periods; e2 is 25 hours old, past one day but within
    // seven. Hence the counts 1 and 2 below.
    tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status) "
            "VALUES ('e1', :a, :a, 't', 'DONE'), ('e2', :b, :b, 't', 'DONE')",
            {{"a", now - hour}, {"b", now - 25 * hour}});
  });
  const std::int64_t before = tool::NowNs();
  const model::SupportReport r = GetSupportReport(s);
  EXPECT_GE(r.generatedTs, before);
  EXPECT_EQ(r.version, version::Version());
  EXPECT_EQ(r.os, "linux");
  EXPECT_FALSE(r.arch.empty());
  EXPECT_EQ(r.backendDatabaseType, (GetParam() == store::Backend::Sqlite) ? "SQLITE" : "POSTGRESQL");
  EXPECT_EQ(r.secretEncryptionType, "PLAIN");
  EXPECT_EQ(r.maxRunningExecutions, 7);
  EXPECT_EQ(r.stat.userCount, 2);  // the first administrator and Ann
  EXPECT_EQ(r.stat.commandTaskCount, 1);
  EXPECT_EQ(r.stat.executionCount1d, 1);
  EXPECT_EQ(r.stat.executionCount7d, 2);

  // With a table missing, the statistics cannot be read, and the error must say so. PostgreSQL
  // needs CASCADE to drop a table that other objects depend on; SQLite has no such clause.
  store_->Write(nullptr, [&](store::Tx& tx) { tx.Exec((GetParam() == store::Backend::Sqlite) ? "DROP TABLE webhook" : "DROP TABLE webhook CASCADE"); });
  try {
    GetSupportReport(s);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.Text().starts_with("Unable to retrieve stats: ")) << e.Text();
  }
}

QUARVEL_STORE_TEST_SUITE(InstanceInformationTest);
INSTANTIATE_TEST_SUITE_P(Backends, ReleaseCheckTest, ::testing::Values(store::Backend::Sqlite), store::BackendName);

}  // namespace
}  // namespace quarvel::service
