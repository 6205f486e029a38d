/*
 * Takes the service through its life against a real store and checks what is left: log lines in
 * order, stored rows, log folders, free pool tickets and broadcast events. The tests get the
 * service from the fixture's OpenService, and those that need executions write the rows straight
 * into the store. The captured log gathers text from the opening on, so two tests clear it before
 * the step whose lines they look for.
 */
#include "internal/service/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "internal/service/execution.h"
#include "internal/service/execution_log.h"
#include "internal/service/service_test_fixture.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/store/execution.h"
#include "internal/store/global.h"
#include "internal/store/sub_execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"
#include "internal/winrmManager/winrm_manager.h"
#include "test/fake_http_server.h"
#include "test/log_order.h"

namespace quarvel::service {
namespace {

using namespace store::tasktest;
namespace fs = std::filesystem;
using test::ExpectInOrder;

// Puts executions into the store without running them, so that a test can choose their status and
// age freely.
class ServiceLifeTest : public ServiceTest {
 protected:
  // A project, an HTTP task and one execution with two targets, stored as the engine stores them.
  void AddExecution(const std::string& id, const std::string& status, std::int64_t creationTs,
                    std::optional<std::int64_t> endTs = std::nullopt) {
    // Reads the store that OpenService opened, so a test calls that first.
    store::Store& s = *store_;
    s.Write(nullptr, [&](store::Tx& tx) {
      // The project and the task are made by the first call only; later executions in the same
      // test share task T.
      if (CountRows(tx, "SELECT count(*) FROM project WHERE project_id = 'p'") == 0) {
        Project(tx, "p", "P");
        model::TaskEdit edit = Edit("task", "HTTP_REQUEST");
        edit.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false, model::LogHttpResponse::Never};
        CreateTask(s, tx, "T", "p", edit);
      }
    });
    entity::ExecutionEntity e;
    e.ExecutionId = id;
    e.CreationTs = e.UpdateTs = creationTs;
    e.TaskId = "T";
    e.TechProjectId = "p";
    e.ExecutionStatus = *model::Parse<model::ExecutionStatus>(status);
    e.EndTs = endTs;
    // An ended execution counts as started at its creation; without an end time the start stays
    // unset too.
    if (endTs) e.StartTs = creationTs;
    store::CreateExecutionEntity(s, nullptr, e);
    for (const std::string sub : {"a", "b"}) {
      entity::SubExecutionEntity se;
      se.ExecutionId = id;
      se.SubExecutionId = sub;
      se.CreationTs = se.UpdateTs = creationTs;
      // Target a follows the execution's status while b is DONE from the outset, so a test can see
      // that an abort leaves finished targets alone.
      se.ExecutionStatus = sub == "a" ? e.ExecutionStatus : model::ExecutionStatus::Done;
      store::CreateSubExecutionEntity(s, nullptr, se);
    }
  }
  // Filters on both ids, so the first row read is the wanted target.
  std::string SubStatus(const std::string& executionId, const std::string& subId) {
    model::SubExecutionFilter f;
    f.executionId = executionId;
    f.subExecutionId = subId;
    return std::string(
        model::ToString(store::ReadSubExecutionReportEntities(*store_, tool::Context::Background(), nullptr, f, std::nullopt)
                            .at(0)
                            .ExecutionStatus));
  }
};

// The password is set before OpenService because New creates the administrator. The log must show
// the steps in order yet never the password, nor a warning or an error.
TEST_P(ServiceLifeTest, NewStartAndCloseRunTheirStepsInOrderAndTheAdminGetsTheConfiguredPassword) {
  const std::string password = "Zq-distinctive-7731";
  config_->SetInitialAdminPassword(password);
  test::FakeHttpServer releases;  // the release check of the start
  releases->Get("/version", [](const httplib::Request&, httplib::Response& res) { res.set_content("v1.40.0", "text/plain"); });
  releases.Start();
  Service& s = OpenService();
  // Replaced between New and Start, since the release checker begins in Start and must find the
  // local server's address.
  s.lastRelease.url = releases.Url() + "/version";
  s.Start();
  s.Close();
  // The lines before "Start service" come from the opening; the count is 0 because the fresh
  // database holds no execution to purge.
  ExpectInOrder(log_, {"INF Create service", "INF Create SSH Manager", "INF Create WINRM Manager",
                       "INF No enabled admin user found: default admin user created", "INF Clean old Executions",
                       "INF Clean old Execution Logs", "INF Old executions deleted origin=service count=0",
                       "INF Start service", "INF Start cron", "INF Start last release checker",
                       "INF Mark remaining active executions as aborted", "INF Close service",
                       "INF Forbid new executions", "INF Abort remaining active executions",
                       "INF Wait end of aborted executions", "INF Stop broadcasting execution events",
                       "INF Stop last release checker", "INF Stop cron"});
  EXPECT_EQ(log_.find(password), std::string::npos);
  EXPECT_EQ(log_.find("WRN"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("ERR"), std::string::npos) << log_;
  // Close leaves the registry refusing new executions.
  EXPECT_TRUE(s.activeExecutions->NoMore());
  // Both pools take the global setting, each in a pool of its own.
  const std::int64_t maxConnections = store::ReadGlobalReportEntity(*store_).MaxConcurrentSshConnection;
  // Without this check, two pools of size 0 would pass the comparisons below.
  EXPECT_GT(maxConnections, 0);
  // Equal counts also mean that no ticket is still taken after Close.
  EXPECT_EQ(s.sshManager->sshConnectionPool.AvailableTicketCount(), maxConnections);
  EXPECT_EQ(s.winrmManager->winrmConnectionPool.AvailableTicketCount(), maxConnections);

  const auto admin = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin");
  EXPECT_TRUE(admin.EnabledFg && admin.AdminFg);
  EXPECT_EQ(admin.FullName, "Admin");
  EXPECT_TRUE(entity::CheckPassword(admin.InternalHashedPassword.value_or(""), password));
}

// The first opening has no configured password and falls back to the built-in one; the second
// finds the administrator stored by the first and creates none.
TEST_P(ServiceLifeTest, TheBuiltInDefaultPasswordIsUsedWithAWarningAndOnlyWhileNoEnabledAdminExists) {
  OpenService();
  const auto admin = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin");
  EXPECT_TRUE(entity::CheckPassword(admin.InternalHashedPassword.value_or(""), "brisket"));
  EXPECT_NE(log_.find("WRN The default admin user has the built-in default password"), std::string::npos) << log_;
  // The warning tells that the default is in use without writing the password itself.
  EXPECT_EQ(log_.find("brisket"), std::string::npos);

  // An enabled administrator of any provider: no second default administrator.
  CloseService();
  // The first opening logged the very message that the second must not log.
  log_.clear();
  OpenService();
  EXPECT_EQ(log_.find("default admin user created"), std::string::npos) << log_;
}

TEST_P(ServiceLifeTest, CloseAbortsTheActiveExecutionsAndWaitsForTheirEnd) {
  Service& s = OpenService();
  s.Start();
  // Added after Start, which would otherwise take E1 for a leftover of an earlier process and mark
  // it ABORTED.
  AddExecution("E1", "RUNNING", tool::NowNs());
  // Registered before Close, so that the ABORTING event cannot be missed.
  const auto events = s.executorBroadcaster.Register({});
  std::vector<std::string> received;
  // Ends when Next gives nothing more, which happens once Close stops the broadcaster. The vector
  // needs no lock, as it is read only after the join.
  std::thread listener([&] {
    while (auto e = events->Next(tool::Context())) received.push_back(e->content.executionId + ":" + std::string(model::ToString(e->content.executionStatus)));
  });

  // Stand-ins for runs: each ends a while after its context is cancelled. GHOST has no stored row,
  // so its abort cannot be stored: it is cancelled all the same.
  std::atomic<int> ended = 0;
  std::vector<std::thread> runs;
  std::map<std::string, std::shared_ptr<ActiveExecution>> actives;
  for (const std::string id : {"E1", "GHOST"}) {
    // Shared by the map, the registry and the thread, so its status can still be read after the
    // run unregisters.
    auto active = std::make_shared<ActiveExecution>();
    active->executionId = id;
    active->executionStatus = model::ExecutionStatus::Running;
    actives[id] = active;
    {
      // Register takes the held lock as an argument, so the caller must own it; the block frees it
      // before the thread starts.
      const ActiveExecutions::Lock held(*s.activeExecutions);
      s.activeExecutions->Register(held, active);
    }
    runs.emplace_back([&s, &ended, active] {
      // Cancelling the context cuts the 60 s short. The 300 ms that follow keep the run alive a
      // little longer, so a Close that did not wait would return too early and be noticed.
      active->ctx.SleepFor(std::chrono::seconds(60));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      {
        const ActiveExecutions::Lock held(*s.activeExecutions);
        s.activeExecutions->Unregister(held, *active);
      }
      // Counted before Ended reports the run's end, so a wait that finishes on that report sees
      // this run in the count.
      ++ended;
      s.activeExecutions->Ended();
    });
  }
  s.Close();
  // Checked before the joins: after them the count would be 2 even if Close had not waited.
  EXPECT_EQ(ended, 2);
  for (auto& run : runs) run.join();
  listener.join();

  // One event only: GHOST's change could not be stored, so nothing was broadcast for it and its
  // status stays Running.
  EXPECT_EQ(received, std::vector<std::string>{"E1:ABORTING"});
  EXPECT_EQ(actives["E1"]->executionStatus, model::ExecutionStatus::Aborting);
  EXPECT_EQ(actives["GHOST"]->executionStatus, model::ExecutionStatus::Running);
  EXPECT_NE(log_.find("ERR Unable to abort execution origin=service executionId=GHOST"), std::string::npos) << log_;
  EXPECT_EQ(store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, "E1").ExecutionStatus, model::ExecutionStatus::Aborting);
  EXPECT_EQ(SubStatus("E1", "a"), "ABORTING");
  EXPECT_EQ(SubStatus("E1", "b"), "DONE");
}

// The purge goes by age and end: OLD ended 40 days ago and goes, NEW ended 1 day ago and stays,
// OLDRUN is as old as OLD but has no end.
TEST_P(ServiceLifeTest, TheRetentionPurgeRemovesTheRowsThenTheirFolders) {
  Service& s = OpenService();
  // One day in nanoseconds, the unit of NowNs: 86,400 s times 1,000,000,000.
  constexpr std::int64_t kDay = 86'400'000'000'000;
  const std::int64_t now = tool::NowNs();
  AddExecution("OLD", "DONE", now - 40 * kDay, now - 40 * kDay);
  AddExecution("NEW", "DONE", now - kDay, now - kDay);
  AddExecution("OLDRUN", "RUNNING", now - 40 * kDay);  // not ended: never purged
  const std::string oldFolder = createExecutionLogFolder(s, "OLD");
  const std::string newFolder = createExecutionLogFolder(s, "NEW");
  // A file inside makes the purge remove a folder that is not empty.
  std::ofstream(oldFolder + "/a.log") << "O 2024-01-01T00:00:00.000000 x\n\n";

  struct stat st{};
  ASSERT_EQ(::stat(newFolder.c_str(), &st), 0);
  // No permission beyond 0750 may be set, while a stricter umask is accepted: 0700 gives 0, but
  // 0755 leaves 0005 and fails.
  EXPECT_EQ(st.st_mode & 0777 & ~0750, 0u);
  EXPECT_THROW(createExecutionLogFolder(s, "NEW"), std::exception);  // the second time fails
  EXPECT_THROW(createExecutionLogFolder(s, ".."), std::exception);

  // The opening already logged a purge with count=0; from here on the log holds only what the
  // calls below write.
  log_.clear();
  cleanOldExecutions(s);
  EXPECT_FALSE(fs::exists(oldFolder));
  EXPECT_TRUE(fs::exists(newFolder));
  EXPECT_THROW(store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, "OLD"), Error);
  EXPECT_EQ(store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, "OLDRUN").ExecutionStatus, model::ExecutionStatus::Running);
  EXPECT_NE(log_.find("Old executions deleted origin=service count=1"), std::string::npos) << log_;

  // NEW is listed after the missing folder, so its removal shows that the missing one does not
  // stop the rest.
  deleteExecutionLogs(s, {"NEVER-WROTE-FILES", "NEW"});  // a missing folder is no failure
  EXPECT_FALSE(fs::exists(newFolder));
  EXPECT_EQ(log_.find("ERR"), std::string::npos) << log_;
}

// TEST_P bodies run only once their suite is instantiated, here for the store's backends.
QUARVEL_STORE_TEST_SUITE(ServiceLifeTest);

}  // namespace
}  // namespace quarvel::service
