/*
 * Drives executions through the real service and store while a test executor replaces the HTTP and
 * shell ones, so each test decides when a run returns and with what. The usual path is Open, then
 * AddTask, then Run. WaitStarted then proves that the executor has the run, Release lets it go,
 * and EventsUntilEnd and Row compare the announced statuses with the stored ones. Several tests
 * hold the active-execution lock to pile up database changes in a known order before a writer can
 * store them. The last test needs no service and checks how constants and parameters become
 * environment variables and query arguments.
 */
#include "internal/service/execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal/service/execution_log.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/global.h"
#include "internal/service/project_cache.h"
#include "internal/service/secret.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/sub_execution.h"
#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/sub_execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"

namespace quarvel::service {
namespace {

using namespace store::tasktest;
using model::ExecutionStatus;
namespace fs = std::filesystem;
using std::chrono::seconds;

// A stand-in for the executors: it records each run it receives, then waits until the test
// releases it (and returns the result the test set) or until the run's context ends (ABORTED,
// with "Timeout" when the deadline passed).
class TestExecutor {
 public:
  // Called on the service's own threads, one call for each run, and all calls share mutex_. The
  // wait gives the mutex up, so many runs can be held here at once while the test queries or
  // releases them.
  ExecutorResult Run(const tool::Context& ctx, ActiveExecution& active) {
    std::unique_lock lock(mutex_);
    // The run is recorded before the wait and announced to WaitStarted. When that returns for an
    // id, its deadline is therefore already there for DeadlineOf.
    started_.push_back(active.executionId);
    deadlines_[active.executionId] = ctx.Deadline();
    actives_[active.executionId] = &active;
    changed_.notify_all();
    ctx.Wait(changed_, lock, [&] { return releaseAll_ || released_.count(active.executionId) > 0; });
    // Looked at before the result is chosen: a run that was released but whose context has ended
    // too still returns ABORTED, and neither onRelease_ nor result_ is used for it.
    if (ctx.Done()) {
      // Held ABORTING until released, when the test asks for it.
      if (holdAborted_) changed_.wait(lock, [&] { return releaseAll_ || released_.count(active.executionId) > 0; });
      return {ExecutionStatus::Aborted, AbortedEndReport(ctx)};
    }
    // Runs with mutex_ held. The function must not call back into this executor, as the mutex is
    // not recursive, and two runs never execute it at the same time.
    if (onRelease_) return onRelease_(active);
    return result_;
  }

  // With an id, lets that one run return, even if it has not arrived yet, since the id stays in
  // released_. Without an id it opens the gate for good: releaseAll_ is never reset, so later runs
  // of the same test pass without waiting.
  void Release(const std::string& id = "") {
    std::lock_guard lock(mutex_);
    if (id.empty()) releaseAll_ = true;
    released_.insert(id);
    changed_.notify_all();
  }
  // Blocks until the run has reached the executor, for at most 20 seconds. The ASSERT leaves just
  // this helper when it fails, so the test goes on and reports its later checks as well.
  void WaitStarted(const std::string& id) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, seconds(20), [&] {
      return std::find(started_.begin(), started_.end(), id) != started_.end();
    })) << "never started: " << id;
  }
  // Ids in the order in which the executor received them. It is a copy, so the caller may loop
  // over it and call Release, which takes the same mutex.
  std::vector<std::string> Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Empty for a run without a deadline. at() throws for a run that has not started, so call
  // WaitStarted first.
  std::optional<tool::Context::Clock::time_point> DeadlineOf(const std::string& id) {
    std::lock_guard lock(mutex_);
    return deadlines_.at(id);
  }

  // What a released run returns when onRelease_ is not set. It is read after the wait, so a test
  // may change it while the run is held, but has to do so before the Release.
  ExecutorResult result_{ExecutionStatus::Done, ""};
  // Keeps an aborted run in the executor, so that a test can look at the ABORTING state for as
  // long as it likes. It has to be set before the abort, otherwise the run may already have
  // returned.
  std::atomic<bool> holdAborted_ = false;
  // If set, replaces result_ and gets the active run, so that a test can write logs or end targets
  // as a real executor would.
  std::function<ExecutorResult(ActiveExecution&)> onRelease_;

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::string> started_;
  std::map<std::string, std::optional<tool::Context::Clock::time_point>> deadlines_;
  std::map<std::string, ActiveExecution*> actives_;
  // Ids released one by one. They are never removed, so a release that comes before its run still
  // counts.
  std::set<std::string> released_;
  bool releaseAll_ = false;
};

class ExecutionTest : public ServiceTest {
 protected:
  // The release has to come first: a run held by holdAborted_ waits for a release alone and does
  // not react to the end of its context, so a teardown that waits for the runs would hang on it.
  void TearDown() override {
    executor_.Release();
    ServiceTest::TearDown();
  }

  // Call it first in a test, after any SetMaxRunningExecutions. It starts the service, swaps the
  // executors, subscribes to the events and creates project "p" with a "viewer" and a "runner",
  // whose roles the permission checks rely on.
  Service& Open() {
    Service& s = OpenService();
    s.Start();
    const Executor run = [this](Service&, const tool::Context& ctx, ActiveExecution& active, const tool::Logger&) {
      return executor_.Run(ctx, active);
    };
    // Replaces just the two kinds used with the test executor. A WORKFLOW keeps the service's own
    // executor and so never shows up in Started().
    s.executors.httpRequest = run;
    s.executors.shell = run;
    // Subscribed before a run can exist, so that the PENDING event of the first one is not missed.
    events_ = s.executorBroadcaster.Register({});
    store_->Write(nullptr, [&](store::Tx& tx) {
      Project(tx, "p", "P", true, true);
      User(tx, "viewer");
      Role(tx, "p", "viewer", "VIEWER");
      User(tx, "runner");
      Role(tx, "p", "runner", "EXECUTOR");
    });
    // The rows above were written straight to the store, past the service, so its project cache
    // has to be filled by hand.
    PutProjectCache(s, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
    return s;
  }

  // An HTTP_REQUEST task: a kind without targets, run here by the test executor.
  model::TaskEdit Task(model::MultipleExecutionPolicy policy) {
    model::TaskEdit edit = Edit("task", "HTTP_REQUEST");
    edit.multipleExecutionPolicy = policy;
    edit.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false,
                                                  model::LogHttpResponse::Never};
    return edit;
  }
  void AddTask(const std::string& id, const model::TaskEdit& edit) { store::tasktest::CreateTask(*store_, id, "p", edit); }

  // Creates a run as "runner" unless told otherwise. It returns once the run is created, which
  // says nothing about its start. std::nullopt makes it a call without a user, and errors of the
  // creation come out as exceptions.
  model::Execution Run(const std::string& taskId, const std::optional<model::UserId>& userId = std::string("runner")) {
    model::InternalExecutionNew request;
    request.taskId = taskId;
    return CreateAndRunExecution(*service_, request, userId, std::nullopt);
  }

  // The statuses of the execution's events, read until its final one.
  std::vector<std::string> EventsUntilEnd(const std::string& id) {
    const auto ctx = tool::Context::WithTimeout(tool::Context(), seconds(30));
    auto ended = [&] {
      const auto& seen = seen_[id];
      return !seen.empty() && (seen.back() == "DONE" || seen.back() == "FAILED" || seen.back() == "ABORTED");
    };
    while (!ended()) {
      const auto e = events_->Next(ctx);
      if (!e) break;
      seen_[e->content.executionId].emplace_back(model::ToString(e->content.executionStatus));
    }
    return seen_[id];
  }
  // Reads the events until the execution's last status is the given one.
  void WaitStatus(const std::string& id, const std::string& status) {
    const auto ctx = tool::Context::WithTimeout(tool::Context(), seconds(30));
    while (seen_[id].empty() || seen_[id].back() != status) {
      const auto e = events_->Next(ctx);
      ASSERT_TRUE(e) << "no " << status << " for " << id;
      seen_[e->content.executionId].emplace_back(model::ToString(e->content.executionStatus));
    }
  }
  // Reads the stored row past the service, without a role check. It throws Error if the row does
  // not exist.
  entity::ExecutionEntity Row(const std::string& id) { return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id); }
  // The cap on running executions from the next Open on.
  void SetMaxRunningExecutions(std::int64_t cap) {
    config::ServerEditableConfig editable = config_->Editable();
    editable.maxRunningExecutions = cap;
    config_->SetEditable(editable);
  }
  // Runs a statement directly on the store, for states that the service would not produce itself.
  // Caches in the service do not notice it.
  void Sql(const std::string& sql) {
    store_->Write(nullptr, [&](store::Tx& tx) { tx.Exec(sql); });
  }

  TestExecutor executor_;
  std::shared_ptr<Subscriber> events_;
  // The statuses received so far for each execution id, gathered over the whole test and never
  // cleared.
  std::map<std::string, std::vector<std::string>> seen_;
};

using Strings = std::vector<std::string>;

TEST_P(ExecutionTest, ARunPassesPendingRunningAndItsEndInTheDatabaseAndTheEvents) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  const model::Execution created = Run("T");
  EXPECT_EQ(created.executionStatus, ExecutionStatus::Pending);
  EXPECT_EQ(created.userId, "runner");
  EXPECT_FALSE(created.retryCount);  // counted only for LOCAL_COMMAND runs
  executor_.WaitStarted(created.executionId);
  // RUNNING is stored before the executor is called, so it can be read as soon as the run has
  // started.
  EXPECT_EQ(Row(created.executionId).ExecutionStatus, ExecutionStatus::Running);
  // The run is still held here, so it picks up this result when the next line releases it.
  executor_.result_ = {ExecutionStatus::Failed, "exit status 3"};
  executor_.Release();
  EXPECT_EQ(EventsUntilEnd(created.executionId), (Strings{"PENDING", "RUNNING", "FAILED"}));

  const auto row = Row(created.executionId);
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(row.EndReport, "exit status 3");
  // ASSERT, because the two optional times are dereferenced below.
  ASSERT_TRUE(row.StartTs && row.EndTs);
  EXPECT_LE(row.CreationTs, *row.StartTs);
  EXPECT_LE(*row.StartTs, *row.EndTs);
  // The task keeps its last ended status apart from the execution's row, and notifications and
  // reports can build on it even after the row is gone.
  EXPECT_EQ(store::ReadTaskLastEndedExecutionStatus(*store_, nullptr, "T"), ExecutionStatus::Failed);
  // By the time the final event can be read, the run has also left the set of active executions.
  EXPECT_TRUE(service_->activeExecutions->Count() == 0);
}

TEST_P(ExecutionTest, AKindWithoutExecutorEndsFailedWithUnknownTaskType) {
  Service& s = Open();
  // The run is created and set RUNNING as usual. The absent executor is noticed after that, hence
  // the full sequence of events with FAILED at its end.
  s.executors.httpRequest = nullptr;
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  const auto id = Run("T").executionId;
  EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "RUNNING", "FAILED"}));
  EXPECT_EQ(Row(id).EndReport, "Unknown task type");
}

TEST_P(ExecutionTest, PoliciesAgainstTheActiveRunsOfTheSameTask) {
  Open();
  AddTask("REJECT", Task(model::MultipleExecutionPolicy::Reject));
  AddTask("OTHER", Task(model::MultipleExecutionPolicy::Reject));
  AddTask("CONC", Task(model::MultipleExecutionPolicy::Concurrency));

  // REJECT: refused while one runs, whatever its status; another task is not concerned.
  const auto first = Run("REJECT").executionId;
  // Nobody waited for the first run to start: it may be PENDING or RUNNING, and both count as
  // active for REJECT.
  ExpectSentinel(serviceerror::ErrConcurrentExecutionsAreForbiddenTask, {[&] { Run("REJECT"); }});
  // A caller without the role learns nothing about the runs.
  ExpectSentinel(serviceerror::ErrProjectExecutorRequired, {[&] { Run("REJECT", std::string("viewer")); }});
  const auto other = Run("OTHER").executionId;
  executor_.WaitStarted(first);
  // Without this the aborted run would return at once and leave the active set, and the REJECT run
  // below might be accepted. Held, it stays ABORTING, which still counts as active.
  executor_.holdAborted_ = true;
  AbortActiveExecution(*service_, first, std::nullopt);
  ExpectSentinel(serviceerror::ErrConcurrentExecutionsAreForbiddenTask, {[&] { Run("REJECT"); }});

  // CONCURRENCY: both run at once.
  const auto c1 = Run("CONC").executionId;
  const auto c2 = Run("CONC").executionId;
  executor_.WaitStarted(c1);
  executor_.WaitStarted(c2);
  executor_.Release();
  // The first run was released like the rest, but its context had ended, so it ends ABORTED while
  // the others end DONE.
  EXPECT_EQ(EventsUntilEnd(first).back(), "ABORTED");
  for (const auto& id : {other, c1, c2}) EXPECT_EQ(EventsUntilEnd(id).back(), "DONE");
  // Needs no release of its own, since the Release() above let all later runs through. It passes
  // by not throwing.
  Run("REJECT");  // the task has no active run left
}

TEST_P(ExecutionTest, SmartChainingRunsTheSuccessorAfterItsPredecessorHasEnded) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::SmartChaining));
  const auto first = Run("T").executionId;
  executor_.WaitStarted(first);
  const auto second = Run("T").executionId;
  // One successor may wait behind the active run. A third request is refused instead of forming a
  // longer queue.
  ExpectSentinel(serviceerror::ErrThereAlreadyPendingExecutionTask, {[&] { Run("T"); }});

  // Nothing signals that a run did not start, so the test gives a wrong start 200 ms to show
  // itself before it looks at the list.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(executor_.Started(), Strings{first});  // the second waits
  EXPECT_EQ(Row(second).ExecutionStatus, ExecutionStatus::Pending);
  // Released by id, so that the successor is still held when it arrives and the rows can be
  // compared at that point.
  executor_.Release(first);
  executor_.WaitStarted(second);
  EXPECT_EQ(Row(first).ExecutionStatus, ExecutionStatus::Done);  // ended before the second began
  EXPECT_LE(*Row(first).EndTs, *Row(second).StartTs);
  executor_.Release();
  EXPECT_EQ(EventsUntilEnd(second), (Strings{"PENDING", "RUNNING", "DONE"}));
}

TEST_P(ExecutionTest, ReplacementAbortsTheRunningOneWithinTheCallAndStartsTheNewOne) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Replacement));
  const auto old = Run("T").executionId;
  executor_.WaitStarted(old);
  // The old run is never released by the test. The abort ends its context, the executor returns
  // ABORTED, and the replacement can start.
  const auto replacement = Run("T");
  EXPECT_EQ(replacement.executionStatus, ExecutionStatus::Pending);
  // A race that is allowed: the old run may still be on its way out or already stored as ended, so
  // both statuses are accepted.
  const auto oldStatus = Row(old).ExecutionStatus;  // aborted within the same call (and maybe ended since)
  EXPECT_TRUE(oldStatus == ExecutionStatus::Aborting || oldStatus == ExecutionStatus::Aborted);
  executor_.WaitStarted(replacement.executionId);
  executor_.Release();
  // For an abort asked for during the run, ABORTING is announced before ABORTED. A passed deadline
  // shows no such step.
  EXPECT_EQ(EventsUntilEnd(old), (Strings{"PENDING", "RUNNING", "ABORTING", "ABORTED"}));
  EXPECT_EQ(EventsUntilEnd(replacement.executionId).back(), "DONE");
}

TEST_P(ExecutionTest, AnAbortWhilePendingEndsAbortedWithoutRunning) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::SmartChaining));
  const auto first = Run("T").executionId;
  executor_.WaitStarted(first);
  // It waits behind the first run, so it is certain to be PENDING when the aborts below reach it.
  const auto second = Run("T").executionId;
  // A VIEWER may not abort: nothing changes and no event is sent.
  ExpectSentinel(serviceerror::ErrProjectExecutorRequired,
                 {[&] { AbortActiveExecution(*service_, second, std::string("viewer")); }});
  const model::Execution aborting = AbortActiveExecution(*service_, second, std::string("runner"));
  EXPECT_EQ(aborting.executionStatus, ExecutionStatus::Aborting);
  // ABORTING already, ended, or unknown here: not found.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { AbortActiveExecution(*service_, second, std::nullopt); },
                                                 [&] { AbortActiveExecution(*service_, "NOT-ACTIVE", std::nullopt); }});
  // No RUNNING in between: the second run ends although its predecessor is still held in the
  // executor.
  EXPECT_EQ(EventsUntilEnd(second), (Strings{"PENDING", "ABORTING", "ABORTED"}));
  const auto row = Row(second);
  EXPECT_EQ(row.ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_EQ(executor_.Started(), Strings{first});  // never ran
  executor_.Release();
  EXPECT_EQ(EventsUntilEnd(first).back(), "DONE");
  // An ended run is no longer active, so it is treated like an id that was never known.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { AbortActiveExecution(*service_, first, std::nullopt); }});
}

TEST_P(ExecutionTest, DeadlinesComeFromTheTaskTheProjectOrTheGlobalSettings) {
  Open();
  struct Case {
    const char* name;
    // A timeout counts only together with its unit. If one of the two is missing, the next level
    // is asked: task, then project, then global.
    std::optional<std::int64_t> taskTimeout;
    std::optional<model::DurationUnit> taskUnit;
    // The SET part of an update of the project row. When empty the project stays as the case
    // before left it, so the order of the cases matters.
    const char* projectSql;
    std::optional<std::pair<std::int64_t, model::DurationUnit>> global;
    std::optional<std::int64_t> expectedSeconds;  // none: no deadline
  };
  // Worked out in seconds: 2 hours are 7200, 10 minutes are 600, and 3 days are 3 * 86400 =
  // 259200. In the second case the task's 2 has no unit and is skipped, in the third the project's
  // 10 is skipped for the same reason.
  const std::vector<Case> cases = {
      {"task", 2, model::DurationUnit::Hour, "", std::nullopt, 7'200},
      {"task without unit: project", 2, std::nullopt, "timeout = 10, timeout_duration_unit = 'MINUTE'", std::nullopt, 600},
      {"project without unit: global", std::nullopt, std::nullopt, "timeout = 10, timeout_duration_unit = NULL",
       std::pair{std::int64_t{3}, model::DurationUnit::Day}, 3 * 86'400},
      {"global 0: no deadline", std::nullopt, std::nullopt, "timeout = NULL", std::pair{std::int64_t{0}, model::DurationUnit::Second},
       std::nullopt},
      {"task -1: no deadline", -1, model::DurationUnit::Second, "", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.projectSql) {
      Sql(std::string("UPDATE project SET ") + c.projectSql + " WHERE project_id = 'p'");
      // The update went past the service, so the cached project is replaced as well. Otherwise the
      // run would see the old timeout.
      PutProjectCache(*service_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
    }
    if (c.global) {
      model::GlobalEdit global;
      global.externalUrl = "http://localhost:6700";
      global.maxConcurrentSshConnection = 10;
      global.timeout = c.global->first;
      global.timeoutDurationUnit = c.global->second;
      global.executionRetentionPeriod = 30;
      UpdateGlobalEdit(*service_, global);
    }
    model::TaskEdit edit = Task(model::MultipleExecutionPolicy::Concurrency);
    edit.timeout = c.taskTimeout;
    edit.timeoutDurationUnit = c.taskUnit;
    // Each case gets a task of its own, T1 to T5, so nothing carries over from the task of an
    // earlier case.
    const std::string taskId = "T" + std::to_string(++n);
    AddTask(taskId, edit);
    // Taken before the creation, so the deadline lies at least the full timeout after it. The 60
    // seconds allowed above that cover a slow start, for instance 7200 to 7260 for the first case.
    const auto before = tool::Context::Clock::now();
    const auto id = Run(taskId).executionId;
    executor_.WaitStarted(id);
    const auto deadline = executor_.DeadlineOf(id);
    ASSERT_EQ(deadline.has_value(), c.expectedSeconds.has_value());
    if (deadline) {
      const auto left = std::chrono::duration_cast<seconds>(*deadline - before).count();
      EXPECT_GE(left, *c.expectedSeconds);
      EXPECT_LE(left, *c.expectedSeconds + 60);
    }
    // Releases this run alone. A general release would let the later cases, and the run that has
    // to time out, pass straight through.
    executor_.Release(id);
    EXPECT_EQ(EventsUntilEnd(id).back(), "DONE");
  }

  // A deadline that passes ends the run ABORTED with "Timeout".
  model::TaskEdit edit = Task(model::MultipleExecutionPolicy::Concurrency);
  edit.timeout = 1;
  edit.timeoutDurationUnit = model::DurationUnit::Second;
  AddTask("SHORT", edit);
  const auto id = Run("SHORT").executionId;
  // Never released, so the deadline alone can end it. It goes from RUNNING directly to ABORTED, as
  // nobody asked for an abort.
  EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "RUNNING", "ABORTED"}));
  EXPECT_EQ(Row(id).EndReport, "Timeout");
}

TEST_P(ExecutionTest, RetentionZeroRemovesTheRowAndTheFolderAfterTheEndAndStillAnnouncesIt) {
  Service& s = Open();
  model::TaskEdit edit = Task(model::MultipleExecutionPolicy::Concurrency);
  edit.executionRetentionPeriod = 0;
  AddTask("T", edit);
  // Writes a log file so that there is a folder to remove. The service is captured by reference
  // and outlives the run.
  executor_.onRelease_ = [&s](ActiveExecution& active) {
    std::ofstream(createExecutionLogFolder(s, active.executionId) + "/output.log") << "O 2024-01-01T00:00:00.000000 x\n\n";
    return ExecutorResult{ExecutionStatus::Done, ""};
  };
  const auto id = Run("T").executionId;
  executor_.Release();
  EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "RUNNING", "DONE"}));
  // The final event is sent before the row and the folder are removed, so the event alone is not
  // enough to wait for.
  s.activeExecutions->WaitAllEnded();
  EXPECT_THROW(Row(id), Error);
  EXPECT_FALSE(fs::exists(fs::path(config_->GetLogsFolder()) / id));
  // The status kept for the task survives the deletion of the execution it came from.
  EXPECT_EQ(store::ReadTaskLastEndedExecutionStatus(*store_, nullptr, "T"), ExecutionStatus::Done);
}

TEST_P(ExecutionTest, CloseAbortsEveryRunBeforeItReturnsAndRefusesNewOnes) {
  Service& s = Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  const auto a = Run("T").executionId;
  const auto b = Run("T").executionId;
  executor_.WaitStarted(a);
  executor_.WaitStarted(b);
  // The runs are not released by the test: Close ends their contexts, the executor returns, and
  // Close comes back once both ends are stored. The rows can therefore be checked without further
  // waiting.
  s.Close();
  for (const auto& id : {a, b}) {
    EXPECT_EQ(Row(id).ExecutionStatus, ExecutionStatus::Aborted);
    // An abort by Close leaves no report, unlike a passed deadline, which leaves "Timeout".
    EXPECT_EQ(Row(id).EndReport, std::nullopt);
  }
  // Even for a task that does not exist.
  ExpectSentinel(serviceerror::ErrNoMoreExecutionsAreAllowed, {[&] { Run("T"); }, [&] { Run("NO-SUCH-TASK"); }});
}

TEST_P(ExecutionTest, RunsOverTheCapWaitPendingAndStartInCreationOrderWithTheirTimeoutFromTheStart) {
  // Must come before Open, as the service takes the cap over when it is opened.
  SetMaxRunningExecutions(2);
  Open();
  model::TaskEdit edit = Task(model::MultipleExecutionPolicy::Concurrency);
  edit.timeout = 1;
  edit.timeoutDurationUnit = model::DurationUnit::Hour;
  AddTask("T", edit);
  // With a cap of 2, a and b take the slots while c and d wait in that order.
  const auto a = Run("T").executionId;
  const auto b = Run("T").executionId;
  const auto c = Run("T").executionId;
  const auto d = Run("T").executionId;
  executor_.WaitStarted(a);
  executor_.WaitStarted(b);
  EXPECT_EQ(Row(c).ExecutionStatus, ExecutionStatus::Pending);

  // Noted just before a slot becomes free. c was created earlier than this, so a deadline counted
  // from its creation would fall short of this time plus one hour.
  const auto cReleased = tool::Context::Clock::now();
  executor_.Release(a);
  executor_.WaitStarted(c);
  EXPECT_EQ(executor_.Started().size(), 3u);  // d waits behind c
  EXPECT_EQ(Row(d).ExecutionStatus, ExecutionStatus::Pending);
  // The slot is handed on after the end of its holder has been stored, so the times of the two
  // runs do not overlap.
  EXPECT_LE(*Row(a).EndTs, *Row(c).StartTs);
  EXPECT_GE(*executor_.DeadlineOf(c), cReleased + std::chrono::hours(1));  // not from its creation

  executor_.Release(b);
  executor_.WaitStarted(d);
  executor_.Release();
  for (const auto& id : {c, d}) EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "RUNNING", "DONE"}));
}

TEST_P(ExecutionTest, AnAbortedOrStoppedRunThatWaitsForASlotEndsAbortedAndNeverStarts) {
  SetMaxRunningExecutions(1);
  Service& s = Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  const auto running = Run("T").executionId;
  executor_.WaitStarted(running);
  const auto waiting = Run("T").executionId;
  EXPECT_EQ(AbortActiveExecution(*service_, waiting, std::string("runner")).executionStatus, ExecutionStatus::Aborting);
  // A run that waits for a slot has no executor to wind down, so the abort can store its end
  // before it returns. The returned status is still ABORTING, the step in between.
  EXPECT_EQ(Row(waiting).ExecutionStatus, ExecutionStatus::Aborted);  // ended within the call
  EXPECT_EQ(EventsUntilEnd(waiting), (Strings{"PENDING", "ABORTING", "ABORTED"}));

  // The slot is still the running one's: the next run waits for it, then takes it.
  const auto next = Run("T").executionId;
  // Frees the single slot. If the aborted run still held a place in the queue, the next one would
  // not start and the wait below would fail.
  executor_.Release(running);
  executor_.WaitStarted(next);
  EXPECT_EQ(executor_.Started(), (Strings{running, next}));

  // Close aborts the runs that wait, with nothing left behind.
  const auto left1 = Run("T").executionId;
  const auto left2 = Run("T").executionId;
  // At this point one run holds the slot and two wait for it. All three have to end, and neither
  // of the waiting ones may slip into the slot that becomes free.
  s.Close();
  for (const auto& id : {next, left1, left2}) EXPECT_EQ(Row(id).ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_EQ(executor_.Started(), (Strings{running, next}));
  EXPECT_TRUE(s.activeExecutions->Count() == 0);
}

TEST_P(ExecutionTest, WorkflowChildrenAndChainedSuccessorsNeverWaitForASlot) {
  SetMaxRunningExecutions(1);
  Open();
  AddTask("CHILD", Task(model::MultipleExecutionPolicy::Concurrency));
  model::TaskEdit workflow = Edit("workflow", "WORKFLOW");
  workflow.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
  workflow.workflowTask = model::WorkflowTask{true, false, 3, {}};
  workflow.workflowTask->childTasks.resize(3);
  // The same child task three times, which its CONCURRENCY policy allows to run side by side.
  for (auto& child : workflow.workflowTask->childTasks) child.childTaskId = "CHILD";
  AddTask("W", workflow);
  AddTask("CHAINED", Task(model::MultipleExecutionPolicy::SmartChaining));
  AddTask("OTHER", Task(model::MultipleExecutionPolicy::Concurrency));

  // The workflow holds the only slot; its three children run at once beside it.
  const auto w = Run("W").executionId;
  // If children needed slots this would never come true: the workflow holds the only slot and
  // waits for children that wait for that slot. The workflow itself is not counted, as it does not
  // go through the test executor.
  ASSERT_TRUE(WaitUntil([&] { return executor_.Started().size() == 3; }));
  for (const auto& child : executor_.Started()) executor_.Release(child);
  EXPECT_EQ(EventsUntilEnd(w).back(), "DONE");

  // A successor chained behind the slot's holder runs next, before a run that waited longer.
  const auto first = Run("CHAINED").executionId;
  executor_.WaitStarted(first);
  const auto other = Run("OTHER").executionId;
  // Created after the run of OTHER and still first in line, because it takes over the slot from
  // its predecessor and does not queue for one.
  const auto second = Run("CHAINED").executionId;
  executor_.Release(first);
  executor_.WaitStarted(second);
  EXPECT_EQ(Row(other).ExecutionStatus, ExecutionStatus::Pending);
  executor_.Release(second);
  executor_.WaitStarted(other);
  executor_.Release(other);
  for (const auto& id : {first, second, other}) EXPECT_EQ(EventsUntilEnd(id).back(), "DONE");
  // Three children of the workflow, two runs of CHAINED and one of OTHER.
  EXPECT_EQ(executor_.Started().size(), 6u);  // each run once
}

TEST_P(ExecutionTest, CreationErrorsLeaveNothingBehind) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  AddTask("U", Task(model::MultipleExecutionPolicy::Concurrency));
  // A finished run of task U, used below as the failed execution of a request for task T, which
  // must be refused.
  const auto done = Run("U").executionId;
  executor_.Release();
  EventsUntilEnd(done);
  model::InternalExecutionNew retry;
  retry.taskId = "T";
  retry.failedExecutionId = "NO-SUCH-EXECUTION";
  model::InternalExecutionNew otherTask = retry;
  otherTask.failedExecutionId = done;
  ExpectSentinel(serviceerror::ErrUnknownTaskId, {[&] { Run("NO-SUCH-TASK"); }});
  ExpectSentinel(serviceerror::ErrUnknownFailedExecutionId, {[&] { CreateAndRunExecution(*service_, retry, std::nullopt, std::nullopt); }});
  ExpectSentinel(serviceerror::ErrFailedExecutionTaskDoesnTMatch,
                 {[&] { CreateAndRunExecution(*service_, otherTask, std::nullopt, std::nullopt); }});
  model::ExecutionFilter all;
  // Just the run of U is stored. A refused creation writes no row and leaves nothing in the active
  // set either.
  EXPECT_EQ(store::ReadExecutionReportEntityCount(*store_, tool::Context(), nullptr, all, std::nullopt), 1);
  EXPECT_TRUE(service_->activeExecutions->Count() == 0);
}

// Waits until a writer has taken a batch and `count` changes are queued behind it: with
// the active-execution lock held by the test, that writer waits for the lock and the queue keeps its order.
void WaitQueued(Service& s, std::size_t count) {
  // A count of 0 therefore means that the writer has its batch and nothing has been queued since.
  // On a timeout the check fails but the test goes on, which lets the lock be released and the
  // threads end.
  EXPECT_TRUE(WaitUntil([&] {
    return s.executionChanges->QueuedBehindWriter() == count;
  })) << "never " << count << " changes queued behind a writer";
}

// Holds the active-execution lock until `queued` execution changes wait behind it, so that they are stored
// as one batch once it is released; start launches the threads that make them.
void QueueBehindTheLock(Service& s, std::size_t queued, const std::function<void()>& start) {
  // start runs with this lock held, so it may launch threads but must not join them: their changes
  // cannot be stored before this function returns and the lock goes.
  const ActiveExecutions::Lock held(*s.activeExecutions);
  start();
  WaitQueued(s, queued);
}

TEST_P(ExecutionTest, ChangesQueuedTogetherShareOneCommitAndAFailingOneLeavesTheOthersStored) {
  Service& s = Open();
  Sql("CREATE TABLE change_probe (id TEXT PRIMARY KEY)");
  std::mutex mutex;
  std::map<std::string, int> writes;
  std::vector<std::string> applied;
  // A change inserting its id; "db" fails like the database would, "refused" like the service.
  auto change = [&](const std::string& id) {
    auto c = std::make_shared<ExecutionChange>();
    c->write = [&, id](store::Tx& tx, const ActiveExecutions::Lock&) {
      {
        std::lock_guard lock(mutex);
        // Counts attempts and not successes. write may be called again after a failed batch, so it
        // has to be repeatable, and its insert is rolled back with the transaction.
        ++writes[id];
      }
      if (id == "db") throw Error("disk I/O error");
      if (id == "refused") throw Error(serviceerror::ErrItemNotFound);
      tx.Exec("INSERT INTO change_probe (id) VALUES (:id)", {{"id", id}});
    };
    // Called once for each change after its outcome is settled, for failed changes too, so the
    // order of the list is the order in which changes were finished.
    c->apply = [&, id](const ActiveExecutions::Lock&) { applied.push_back(id); };  // under the active-execution lock
    return c;
  };
  auto storeTogether = [&](const std::vector<std::string>& ids) {
    std::vector<std::shared_ptr<ExecutionChange>> changes;
    for (const auto& id : ids) changes.push_back(change(id));
    std::vector<std::thread> threads;
    // The first writer takes its batch before it waits for the lock: one more change than the rest.
    QueueBehindTheLock(s, ids.size() - 1, [&] {
      for (std::size_t i = 0; i < changes.size(); ++i) {
        // The thread holds its own shared pointer, so the change stays alive until Change has
        // returned.
        threads.emplace_back([&s, c = changes[i]] { s.executionChanges->Change(*c); });
        WaitQueued(s, i);  // queued in this order
      }
    });
    for (auto& t : threads) t.join();
    return changes;
  };
  auto count = [&] {
    std::int64_t n = 0;
    store_->Read(nullptr, [&](store::Tx& tx) {
      tx.Query("SELECT count(*) AS n FROM change_probe", {}, [&](const store::Row& row) { n = row.Int(0); });
    });
    return n;
  };

  // Two commits for five changes show the batching: a count of five would mean one commit each.
  const std::uint64_t before = store_->Changes();
  storeTogether({"a", "b", "c", "d", "e"});
  EXPECT_EQ(store_->Changes() - before, 2u);  // "a" alone, then the four queued behind it in one commit
  EXPECT_EQ(count(), 5);
  EXPECT_EQ(applied, (Strings{"a", "b", "c", "d", "e"}));

  applied.clear();
  writes.clear();
  const auto changes = storeTogether({"f", "g", "h", "db", "refused"});
  // The batch behind "f" fails at "db": nothing of it stays, and each change is stored alone;
  // the database failure is tried twice there, the refusal once.
  EXPECT_EQ(writes, (std::map<std::string, int>{{"f", 1}, {"g", 2}, {"h", 2}, {"db", 3}, {"refused", 1}}));
  // The five from before plus "f", "g" and "h". Neither failing change left a row.
  EXPECT_EQ(count(), 8);
  EXPECT_EQ(applied, (Strings{"f", "g", "h", "db", "refused"}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(changes[i]->error);
  EXPECT_EQ(ErrorText(changes[3]->error), "disk I/O error");
  EXPECT_TRUE(Is(changes[4]->error, serviceerror::ErrItemNotFound));

  // Changes queued ahead of their thread (as a run's RUNNING at its creation): the thread storing
  // when its own change is done hands the rest over to the writer thread, which stores the one
  // ahead together with the one waited for; a change taken back before any batch took it is never
  // stored; a change queued while nobody stores is stored without any thread waiting for it.
  applied.clear();
  writes.clear();
  // Queue takes the change by reference, so these pointers must keep the objects alive until the
  // queue has finished with them.
  const auto first = change("l");
  const auto ahead = change("i");
  const auto withdrawn = change("j");
  const auto waited = change("k");
  const auto lone = change("m");
  std::thread writer;
  std::thread waiter;
  const std::uint64_t commits = store_->Changes();
  QueueBehindTheLock(s, 2, [&] {
    writer = std::thread([&] { s.executionChanges->Change(*first); });  // takes its batch, then waits for the lock
    WaitQueued(s, 0);
    s.executionChanges->Queue(*ahead);
    s.executionChanges->Queue(*withdrawn);
    waiter = std::thread([&] { s.executionChanges->Change(*waited); });
    WaitQueued(s, 3);
    // Taken back while the writer still waits for the lock, so no batch holds it yet. It leaves
    // "i" and "k" behind the writer, the two that the helper waits for.
    EXPECT_TRUE(s.executionChanges->Withdraw(*withdrawn));
  });
  // The first thread returns when its own change is stored. It does not stay to store the others,
  // which is what the checks below depend on.
  writer.join();
  // Polled rather than joined, so that a change left in the queue fails the test instead of
  // hanging it.
  const auto stored = [&](const std::vector<const ExecutionChange*>& changes) {
    return WaitUntil([&] {
      return std::all_of(changes.begin(), changes.end(), [&](const ExecutionChange* c) { return s.executionChanges->Done(*c); });
    }, std::chrono::seconds(5));
  };
  EXPECT_TRUE(stored({ahead.get(), waited.get()})) << "the changes behind the first writer were never stored";
  s.executionChanges->Await(*ahead);
  // Joined after the poll has shown that "k" is done, so the join has nothing left to wait for.
  waiter.join();
  EXPECT_EQ(store_->Changes() - commits, 2u);  // "l" alone, then "i" and "k" together
  // No thread calls Change for this one and no writer is active, so the queue itself has to see
  // that it gets stored.
  s.executionChanges->Queue(*lone);
  EXPECT_TRUE(stored({lone.get()})) << "a change queued with no thread waiting was never stored";
  s.executionChanges->Await(*lone);
  // "j" is missing in both lists: a change taken back is neither written nor applied.
  EXPECT_EQ(applied, (Strings{"l", "i", "k", "m"}));
  EXPECT_EQ(writes, (std::map<std::string, int>{{"l", 1}, {"i", 1}, {"k", 1}, {"m", 1}}));
  // A change that has been stored can no longer be taken back, and the result says so.
  EXPECT_FALSE(s.executionChanges->Withdraw(*ahead));
}

TEST_P(ExecutionTest, CreationsOfAChainedTaskQueuedTogetherStillSeeEachOther) {
  Service& s = Open();
  AddTask("R", Task(model::MultipleExecutionPolicy::Reject));
  AddTask("C", Task(model::MultipleExecutionPolicy::Concurrency));
  std::atomic<int> created = 0;
  std::atomic<int> refused = 0;
  std::vector<std::thread> threads;
  // Seven of the eight creations end up in one batch. The REJECT check must therefore see runs
  // created earlier in the same batch, before a commit has made them visible.
  QueueBehindTheLock(s, 7, [&] {
    for (std::size_t i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        try {
          // Even numbers create runs of C and odd ones runs of R: 0, 2, 4 and 6 against 1, 3, 5
          // and 7.
          Run(i % 2 ? "R" : "C");
          ++created;
        } catch (const std::exception& e) {
          // Caught here, because an exception that leaves a thread's function ends the whole
          // process.
          EXPECT_TRUE(Is(e, serviceerror::ErrConcurrentExecutionsAreForbiddenTask)) << e.what();
          ++refused;
        }
      });
      // The first, of C, is taken alone; the four of R wait among the others.
      WaitQueued(s, i);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(created, 5);  // the four of C and one of R
  EXPECT_EQ(refused, 3);
  executor_.Release();
  model::ExecutionFilter all;
  // A refused creation that had left a row behind would show here, as its events could not match.
  for (const auto& row : store::ReadExecutionReportEntities(*store_, tool::Context(), nullptr, all, std::nullopt))
    EXPECT_EQ(EventsUntilEnd(row.ExecutionId), (Strings{"PENDING", "RUNNING", "DONE"}));
}

// An abort that comes after the executor has returned, while its end waits to be stored, is
// announced, but the run ends with the executor's status and report.
TEST_P(ExecutionTest, AnAbortAfterTheExecutorReturnedLeavesTheExecutorsEnd) {
  Service& s = Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  for (const ExecutorResult& result :
       {ExecutorResult{ExecutionStatus::Done, "all good"}, ExecutorResult{ExecutionStatus::Failed, "exit status 3"}}) {
    SCOPED_TRACE(result.endReport);
    executor_.result_ = result;
    const auto id = Run("T").executionId;
    executor_.WaitStarted(id);
    {
      // Holding the lock stops the executor's end from being stored, which opens the short gap in
      // which the abort has to arrive.
      const ActiveExecutions::Lock held(*s.activeExecutions);
      executor_.Release(id);
      WaitQueued(s, 0);  // the end taken by a writer, which waits for the lock
      // The variant that is given the held lock. The run is still active, as its end is not stored
      // yet, so the abort is accepted.
      EXPECT_EQ(abortActiveExecution(s, held, id, std::nullopt).executionStatus, ExecutionStatus::Aborting);
    }
    const std::string end(model::ToString(result.executionStatus));
    // ABORTING has been announced, but the status after it is the one that the executor returned.
    EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "RUNNING", "ABORTING", end}));
    EXPECT_EQ(Row(id).ExecutionStatus, result.executionStatus);
    EXPECT_EQ(Row(id).EndReport, result.endReport);
  }
}

// The RUNNING change queued by a creation and an abort stored before it: the run never starts.
TEST_P(ExecutionTest, AnAbortBeforeTheQueuedRunningChangeIsStoredEndsAbortedWithoutRunning) {
  Service& s = Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  // Stored alone right after the creation, ahead of the RUNNING change that the creation queues.
  ExecutionChange abort;
  // Keeps the change out of a batch shared with others, so it is applied before the RUNNING change
  // behind it is written.
  abort.alone = true;
  abort.write = [](store::Tx&, const ActiveExecutions::Lock&) {};
  abort.apply = [&s](const ActiveExecutions::Lock& held) REQUIRES(s.activeExecutions->Capability()) {
    // Called with the lock already held, inside apply. The id is looked up among the active runs,
    // as Run has not returned it yet, and this run is the only one there.
    abortActiveExecution(s, held, s.activeExecutions->All(held).front()->executionId, std::nullopt);
  };
  std::string id;
  std::thread creator;
  {
    // The order reached: the creation sits with the writer, the abort is queued behind it, and the
    // RUNNING change follows when the creation has been stored.
    const ActiveExecutions::Lock held(*s.activeExecutions);
    creator = std::thread([&] { id = Run("T").executionId; });
    WaitQueued(s, 0);  // the creation taken by a writer, which waits for the lock
    s.executionChanges->Queue(abort);
  }
  // id is written by the other thread and may be read after this join.
  creator.join();
  // The queue refers to a local object, so the test must not leave this scope before the change is
  // done.
  s.executionChanges->Await(abort);
  EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "ABORTING", "ABORTED"}));
  EXPECT_EQ(Row(id).ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_TRUE(executor_.Started().empty());
}

TEST_P(ExecutionTest, ARunningStepThatCannotBeStoredEndsFailedWithoutRunning) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  // The two databases need different statements for the same effect: the update to RUNNING fails,
  // while the one to FAILED that follows is let through.
  if (GetParam() == store::Backend::Sqlite) {
    Sql("CREATE TRIGGER refuse_start BEFORE UPDATE ON execution WHEN NEW.execution_status = 'RUNNING' "
        "BEGIN SELECT RAISE(ABORT, 'start refused'); END");
  } else {
    Sql("CREATE FUNCTION refuse_start() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN RAISE EXCEPTION ''start refused''; END'");
    Sql("CREATE TRIGGER refuse_start BEFORE UPDATE ON execution FOR EACH ROW "
        "WHEN (NEW.execution_status = 'RUNNING') EXECUTE FUNCTION refuse_start()");
  }
  const auto id = Run("T").executionId;
  // No RUNNING event, as an event is sent for what was stored and that step was not.
  EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "FAILED"}));
  EXPECT_EQ(Row(id).ExecutionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(Row(id).EndReport, "Unable to start the execution");
  EXPECT_TRUE(executor_.Started().empty());
}

// While the database refuses the end of a run as unavailable (here a trigger that fails it as a
// full disk would), the run stays active and its end is written again until it is stored.
TEST_P(ExecutionTest, AnEndRefusedWhileTheDatabaseIsAwayIsStoredOnceItIsBack) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  const bool sqlite = GetParam() == store::Backend::Sqlite;
  if (sqlite) {
    // The writer may not grow the file by the megabyte that the end's trigger adds.
    Sql("CREATE TABLE filler (b blob)");
    Sql("CREATE TRIGGER refuse_end AFTER UPDATE ON execution WHEN NEW.execution_status = 'DONE' "
        "BEGIN INSERT INTO filler VALUES (zeroblob(1000000)); END");
    std::int64_t pages = 0;
    store_->Read(nullptr, [&](store::Tx& tx) { tx.Query("PRAGMA page_count", {}, [&](const store::Row& r) { pages = r.Int(0); }); });
    // Ten more pages cannot hold the trigger's million bytes: even at SQLite's largest page size
    // of 65536 bytes they come to 655360. The limit belongs to a connection and not to the file,
    // so it is set on the one that writes.
    store_->WriterSession()->Exec("PRAGMA max_page_count = " + std::to_string(pages + 10));
  } else {
    // PostgreSQL can raise the disk_full condition directly, so no real shortage is needed there.
    Sql("CREATE FUNCTION refuse_end() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN RAISE EXCEPTION ''no room'' USING ERRCODE = ''disk_full''; END'");
    Sql("CREATE TRIGGER refuse_end BEFORE UPDATE ON execution FOR EACH ROW "
        "WHEN (NEW.execution_status = 'DONE') EXECUTE FUNCTION refuse_end()");
  }
  struct Retries {
    std::mutex mutex;
    std::condition_variable seen;
    bool retried = false;
  };
  // Shared with the log writer, so the state stays alive if a line is logged after the test's own
  // pointer has gone.
  const auto retries = std::make_shared<Retries>();
  // Set before the run is created, so that the first retry message cannot be missed. The log
  // writer is common to the whole process and is taken out again at the end of the test.
  tool::SetLogWriter([retries](std::string_view line) {
    if (line.find("Unable to store the end of the execution, trying again") == std::string_view::npos) return;
    std::lock_guard lock(retries->mutex);
    retries->retried = true;
    retries->seen.notify_all();
  });
  const auto id = Run("T").executionId;
  executor_.WaitStarted(id);
  executor_.Release(id);
  {
    std::unique_lock lock(retries->mutex);
    // EXPECT and not ASSERT, so that the trigger is dropped and the log writer is reset even if no
    // retry was seen.
    EXPECT_TRUE(retries->seen.wait_for(lock, seconds(30), [&] { return retries->retried; }));
  }
  // The executor has returned, but its end was not stored, so the row still says RUNNING and no
  // final event has been sent.
  EXPECT_EQ(Row(id).ExecutionStatus, ExecutionStatus::Running);
  // PostgreSQL wants the table's name here. In SQLite the page limit stays in place, but without
  // the trigger the end needs no extra space.
  Sql(sqlite ? "DROP TRIGGER refuse_end" : "DROP TRIGGER refuse_end ON execution");
  EXPECT_EQ(EventsUntilEnd(id), (Strings{"PENDING", "RUNNING", "DONE"}));
  EXPECT_EQ(Row(id).ExecutionStatus, ExecutionStatus::Done);
  tool::SetLogWriter(nullptr);
}

TEST_P(ExecutionTest, ARetryRunsOnlyTheFailedTargetsWithTheFailedRunsParametersAndUnendedTargetsTakeTheFinalStatus) {
  Open();
  store_->Write(nullptr, [&](store::Tx& tx) {
    Node(tx, "N1", "alpha", "UNIX");
    Node(tx, "N2", "beta", "UNIX");
    Node(tx, "N3", "gamma", "UNIX");
  });
  model::TaskEdit edit = Edit("script", "BASH_SCRIPT");
  edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
  model::BashScriptTask script;
  script.content = "true";
  // An empty filter: the run gets all three nodes as targets, and each sub-execution carries its
  // node's id.
  script.nodeSetFilter = model::NodeSetFilter{};
  script.logOutput = model::LogOutput::Never;
  edit.bashScriptTask = script;
  model::Parameter name;
  name.parameterName = "NAME";
  name.label = "Name";
  name.parameterType = model::ParameterType::Text;
  name.textParameter = model::TextParameter{"default", 20, false, false};
  edit.parameters = {name};
  AddTask("S", edit);

  // N1 fails, N2 succeeds, N3 is never ended by the executor: it takes the run's failure.
  Service& s = *service_;
  executor_.onRelease_ = [&s](ActiveExecution& active) {
    // Both lists describe the same targets, so their sizes must agree, for the retry as well.
    EXPECT_EQ(active.nodeWithCredentials.size(), active.subExecutionHeaders.size());
    for (const auto& h : active.subExecutionHeaders) {
      if (h.SubExecutionId == "N3") continue;
      StartSubExecution(s, active.executionId, h.SubExecutionId);
      EndSubExecution(s, active.executionId, h.SubExecutionId,
                      h.SubExecutionId == "N1" ? ExecutionStatus::Failed : ExecutionStatus::Done, "");
    }
    return ExecutorResult{ExecutionStatus::Failed, ""};
  };
  model::InternalExecutionNew request;
  request.taskId = "S";
  request.parameterMap["NAME"] = std::string("first");
  const auto failed = CreateAndRunExecution(s, request, std::nullopt, std::nullopt);
  executor_.Release();
  EXPECT_EQ(EventsUntilEnd(failed.executionId).back(), "FAILED");
  model::SubExecutionFilter subs;
  subs.executionId = failed.executionId;
  const auto bundle = ReadSubExecutionReportBundle(s, tool::Context::Background(), subs, std::nullopt);
  std::map<std::string, ExecutionStatus> statuses;
  for (const auto& sub : bundle.items) {
    statuses[sub.subExecutionId] = sub.executionStatus;
    // Holds for N3 too, though it was never started or ended by the executor: the end of the run
    // fills in both times.
    EXPECT_TRUE(sub.startTs && sub.endTs);
  }
  EXPECT_EQ(statuses, (std::map<std::string, ExecutionStatus>{
                          {"N1", ExecutionStatus::Failed}, {"N2", ExecutionStatus::Done}, {"N3", ExecutionStatus::Failed}}));

  request.parameterMap["NAME"] = std::string("ignored on a retry");
  request.failedExecutionId = failed.executionId;
  const auto retry = CreateAndRunExecution(s, request, std::nullopt, std::nullopt);
  // The new value sent with the retry is dropped: the parameters are those of the failed run.
  ASSERT_EQ(retry.executionParameters.size(), 1u);
  EXPECT_EQ(retry.executionParameters[0].textValue, "first");
  subs.executionId = retry.executionId;
  Strings retried;
  for (const auto& sub : ReadSubExecutionReportBundle(s, tool::Context::Background(), subs, std::nullopt).items)
    retried.push_back(sub.subExecutionId);
  // The order in which the targets are read is not part of the check.
  std::sort(retried.begin(), retried.end());
  EXPECT_EQ(retried, (Strings{"N1", "N3"}));  // only the failed targets
  EventsUntilEnd(retry.executionId);
}

TEST_P(ExecutionTest, ParametersAreConvertedAtCreationWithDefaultsAndWebhookPayloads) {
  Service& s = Open();
  model::TaskEdit edit = Task(model::MultipleExecutionPolicy::Concurrency);
  auto parameter = [](const char* name, model::ParameterType type) {
    model::Parameter p;
    p.parameterName = p.label = name;
    p.parameterType = type;
    return p;
  };
  model::Parameter text = parameter("TEXT", model::ParameterType::Text);
  // The default text, and a limit of five characters that "given" just meets.
  text.textParameter = model::TextParameter{"dflt", 5, false, true};
  model::Parameter number = parameter("NUMBER", model::ParameterType::Integer);
  // Default 7, allowed from -10 to 10.
  number.integerParameter = model::IntegerParameter{7, -10, 10};
  model::Parameter flag = parameter("FLAG", model::ParameterType::Checkbox);
  flag.checkboxParameter = model::CheckboxParameter{false};
  model::Parameter day = parameter("DAY", model::ParameterType::Date);
  day.dateParameter = model::DateParameter{std::nullopt, model::DefaultDateType::Custom};
  edit.parameters = {text, number, flag, day};
  AddTask("T", edit);
  executor_.Release();

  // An absent payload and an empty one are different: without one the map or the default gives the
  // text, with one the payload does, even when it is empty.
  auto create = [&](model::ParameterValueMap map, std::optional<std::string> payload = std::nullopt) {
    model::InternalExecutionNew request;
    request.taskId = "T";
    request.parameterMap = std::move(map);
    request.webhookPayloadContent = std::move(payload);
    return CreateAndRunExecution(s, request, std::nullopt, std::nullopt);
  };
  // A name that the task does not declare is dropped without an error. All four declared
  // parameters are present in the result, in the order of the task.
  const auto defaults = create({{"UNKNOWN", std::string("ignored")}});
  ASSERT_EQ(defaults.executionParameters.size(), 4u);
  EXPECT_EQ(defaults.executionParameters[0].textValue, "dflt");
  EXPECT_EQ(defaults.executionParameters[1].integerValue, 7);
  EXPECT_EQ(defaults.executionParameters[2].checkboxValue, false);
  EXPECT_FALSE(defaults.executionParameters[3].dateValue);  // no default date: no value

  const auto given = create({{"NUMBER", -4.9}, {"FLAG", std::string("TRUE")}, {"DAY", std::string("2024-03-05")}}, "hook");
  EXPECT_EQ(given.executionParameters[0].textValue, "hook");  // the payload fills the TEXT parameter
  // The fraction is cut off towards zero, so -4.9 becomes -4 and not -5.
  EXPECT_EQ(given.executionParameters[1].integerValue, -4);
  EXPECT_EQ(given.executionParameters[2].checkboxValue, true);
  EXPECT_EQ(Row(given.executionId).ExecutionParameterEntityList->at(3).DateValue, tool::CivilTime({2024, 3, 5}));
  // A webhook call with an empty body fills it with the empty text, whatever the map says.
  const auto emptyBody = create({{"TEXT", std::string("given")}}, "");
  EXPECT_EQ(emptyBody.executionParameters[0].textValue, "");

  ExpectSentinel(serviceerror::ErrTextParameterValueTooLong, {[&] { create({}, "payload longer than five"); }});
  // "TRUE" was accepted above, but this mixed spelling is not: the text is not compared without
  // regard to case.
  ExpectSentinel(serviceerror::ErrValueFormatIncorrectParameterType, {[&] { create({{"FLAG", std::string("True")}}); }});
  // One above the maximum of 10. Values out of range are refused and not moved to the nearest
  // limit.
  ExpectSentinel(serviceerror::ErrIntegerParameterValueOutRange, {[&] { create({{"NUMBER", std::int64_t{11}}}); }});
  for (const auto& id : {defaults.executionId, given.executionId, emptyBody.executionId}) EventsUntilEnd(id);
}

TEST_P(ExecutionTest, ReadsAreScopedByRoleAndOnlyEndedExecutionsAreDeleted) {
  Service& s = Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  const auto running = Run("T").executionId;
  executor_.WaitStarted(running);
  // The call has no user, so no role is in the way: the refusal comes from the run being active.
  ExpectSentinel(serviceerror::ErrActiveExecutionsExist, {[&] { DeleteExecution(s, running, std::nullopt); }});
  executor_.Release();
  EventsUntilEnd(running);
  const auto ended = Run("T").executionId;
  EventsUntilEnd(ended);

  EXPECT_EQ(ReadExecution(s, tool::Context::Background(), ended, std::string("viewer")).executionStatus, ExecutionStatus::Done);
  EXPECT_EQ(ReadExecutionReport(s, tool::Context::Background(), ended, std::string("viewer")).projectId, "p");
  store_->Write(nullptr, [&](store::Tx& tx) { User(tx, "stranger"); });
  ExpectSentinel(serviceerror::ErrProjectViewerRequired, {[&] { ReadExecution(s, tool::Context::Background(), ended, std::string("stranger")); }});
  // The two reads answer a user without a role differently: the plain one names the missing role,
  // the report acts as if the execution did not exist.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadExecutionReport(s, tool::Context::Background(), ended, std::string("stranger")); }});

  model::ExecutionFilter page;
  page.limit = 1;
  const auto bundle = ReadExecutionReportBundle(s, tool::Context(), page, std::string("viewer"));
  EXPECT_EQ(bundle.items.size(), 1u);
  // The total is counted over all pages: one item is returned, but both runs are included.
  EXPECT_EQ(bundle.totalCount, 2);  // a full page counts
  EXPECT_EQ(ReadExecutionReportBundle(s, tool::Context(), page, std::string("stranger")).totalCount, 0);

  // The test executor writes no logs, so the folder is made here to show that the deletion removes
  // it.
  const std::string folder = createExecutionLogFolder(s, ended);
  ExpectSentinel(serviceerror::ErrProjectManagerRequired, {[&] { DeleteExecution(s, ended, std::string("viewer")); }});
  const model::ExecutionLight light = DeleteExecution(s, ended, std::nullopt);
  EXPECT_EQ(light.taskId, "T");
  EXPECT_TRUE(light.endTs);
  EXPECT_FALSE(fs::exists(folder));
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadExecution(s, tool::Context::Background(), ended, std::nullopt); }});
}

TEST_P(ExecutionTest, StartAndEndNotificationsGoOutByTheTaskFlags) {
  Service& s = Open();
  // A chat webhook that records the status field of each message.
  test::FakeHttpServer chat;
  std::mutex seenLock;
  std::vector<std::string> seen;
  chat->Post("/hook", [&](const httplib::Request& req, httplib::Response& res) {
    // Cuts the text from "Status: " up to the next quote, which closes the JSON string. The
    // handler runs on the server's threads, hence the lock around the list.
    const std::size_t at = req.body.find("Status: ");
    std::lock_guard lock(seenLock);
    seen.push_back(req.body.substr(at, req.body.find('"', at) - at));
    res.status = 204;
  });
  chat.Start();
  const auto seenNow = [&] {
    std::lock_guard lock(seenLock);
    return seen;
  };
  const std::string url = "http://127.0.0.1:" + std::to_string(chat.Port()) + "/hook";
  store_->Write(nullptr, [&](store::Tx& tx) {
    Notifier(tx, "NOTE", "p");
    Notifier(tx, "MUTED", "p");
    // Stored encrypted, as the service expects to find it. Without a WHERE both notifiers get the
    // address, so a message from the muted one would be noticed.
    tx.Exec("UPDATE notifier SET encrypted_webhook_notifier_url = :u", {{"u", EncryptSecret(s, url)}});
    tx.Exec("UPDATE notifier SET enabled_fg = false WHERE notifier_id = 'MUTED'");
  });
  model::TaskEdit edit = Task(model::MultipleExecutionPolicy::Concurrency);
  // The two flags that are set stand for the start and for an end that differs from the previous
  // one, as the runs below show.
  edit.taskNotifierMap["NOTE"] = model::TaskNotifier{true, false, false, true};
  edit.taskNotifierMap["MUTED"] = model::TaskNotifier{true, true, true, true};  // disabled: sends nothing
  AddTask("T", edit);
  executor_.Release();
  // The first run: the start only; no earlier end to differ from.
  EventsUntilEnd(Run("T").executionId);
  service_->activeExecutions->WaitAllEnded();
  // Messages are sent in the background and may arrive after the run has ended, so the count is
  // awaited.
  ASSERT_TRUE(WaitUntil([&] { return seenNow().size() == 1; })) << seenNow().size();
  EXPECT_EQ(seenNow()[0], "Status: \U0001F535 Started");
  // A FAILED run after a DONE one differs: start and end.
  executor_.result_ = {ExecutionStatus::Failed, ""};
  // The previous run ended DONE, so this FAILED end counts as a change and is reported, together
  // with the start.
  EventsUntilEnd(Run("T").executionId);
  service_->activeExecutions->WaitAllEnded();
  ASSERT_TRUE(WaitUntil([&] { return seenNow().size() == 3; })) << seenNow().size();
  std::vector<std::string> last = {seenNow()[1], seenNow()[2]};
  std::sort(last.begin(), last.end());  // the two sends run in parallel
  EXPECT_EQ(last, (std::vector<std::string>{"Status: \U0001F534 Failed", "Status: \U0001F535 Started"}));
  CloseService();  // waits for the sends: nothing more arrives
  // One message from the first run and two from the second.
  EXPECT_EQ(seenNow().size(), 3u);
}

TEST_P(ExecutionTest, RunsLeftActiveByAnEarlierProcessAreAbortedAtTheNextStart) {
  Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  entity::ExecutionEntity left;
  left.ExecutionId = "01KLEFTOVER0000000000000000";
  left.CreationTs = left.UpdateTs = tool::NowNs();
  left.TaskId = "T";
  left.TechProjectId = "p";
  left.ExecutionStatus = ExecutionStatus::Running;
  // Written straight to the store, so the running service has no active execution for it and
  // closing it leaves the row RUNNING.
  store::CreateExecutionEntity(*store_, nullptr, left);
  CloseService();  // as after a kill: nothing ran the end
  // Start looks for rows that are still marked as active and ends them, giving them an end time
  // too.
  OpenService().Start();
  EXPECT_EQ(Row(left.ExecutionId).ExecutionStatus, ExecutionStatus::Aborted);
  EXPECT_TRUE(Row(left.ExecutionId).EndTs);
}

TEST_P(ExecutionTest, SubExecutionStartEndAndLogReads) {
  Service& s = Open();
  AddTask("T", Task(model::MultipleExecutionPolicy::Concurrency));
  executor_.Release();
  const auto id = Run("T").executionId;
  EventsUntilEnd(id);
  entity::SubExecutionEntity sub;
  sub.ExecutionId = id;
  sub.SubExecutionId = "0";
  sub.ExecutionStatus = ExecutionStatus::Pending;
  // Added by hand, because a task without targets creates no sub-executions for the test to use.
  store::CreateSubExecutionEntity(*store_, nullptr, sub);

  // Never started: its start time is its end time; an empty report keeps the stored one.
  EndSubExecution(s, id, "0", ExecutionStatus::Failed, "first");
  model::SubExecutionFilter filter;
  filter.executionId = id;
  filter.limit = 10;
  const auto bundle = ReadSubExecutionReportBundle(s, tool::Context::Background(), filter, std::string("viewer"));
  ASSERT_EQ(bundle.items.size(), 1u);
  EXPECT_EQ(bundle.totalCount, 1);
  EXPECT_EQ(bundle.items[0].startTs, bundle.items[0].endTs);
  EndSubExecution(s, id, "0", ExecutionStatus::Failed, "");
  EXPECT_EQ(ReadSubExecutionReportBundle(s, tool::Context::Background(), filter, std::nullopt).items.at(0).endReport, "first");

  // Missing file: nothing to find.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadSubExecutionLog(s, tool::Context::Background(), id, "0", std::nullopt); }});
  const std::string folder = createExecutionLogFolder(s, id);
  {
    std::ofstream out(folder + "/0.log");
    // One line ends in CR LF and the other in LF. Neither ending may appear in the lines returned.
    out << "O 2024-01-01T00:00:00.000000 one\r\n";
    out << "E 2024-01-01T00:00:00.000001 two\n";
  }
  EXPECT_EQ(ReadSubExecutionLog(s, tool::Context::Background(), id, "0", std::nullopt).logLines, (Strings{"O 2024-01-01T00:00:00.000000 one",
                                                                              "E 2024-01-01T00:00:00.000001 two"}));
  {
    std::ofstream out(folder + "/0.log", std::ios::app);
    // An empty last line is how a log says that it is complete. Until then the two lines come back
    // without it, so a reader can tell that more may follow.
    out << "\n";  // finished
  }
  EXPECT_EQ(ReadSubExecutionLog(s, tool::Context::Background(), id, "0", std::string("viewer")).logLines.back(), "");
  {
    std::ofstream out(folder + "/0.log", std::ios::app);
    // 70000 bytes exceed the limit of 65536 for one line. Reading stops there, so the valid line
    // after it is not returned.
    out << std::string(70'000, 'x') << "\nO 2024-01-01T00:00:00.000002 after\n";
  }
  const auto cut = ReadSubExecutionLog(s, tool::Context::Background(), id, "0", std::nullopt).logLines;
  // Four are the two messages, the empty line and the notice that takes the place of the long
  // line.
  ASSERT_EQ(cut.size(), 4u);  // the lines before, and a last line that says why it stopped
  EXPECT_NE(cut.back().find("Log read stopped: a line is longer than 65536 bytes"), std::string::npos) << cut.back();

  store_->Write(nullptr, [&](store::Tx& tx) { User(tx, "stranger"); });
  ExpectSentinel(serviceerror::ErrProjectViewerRequired, {[&] { ReadSubExecutionLog(s, tool::Context::Background(), id, "0", std::string("stranger")); }});
  // Ids that would leave the execution's folder name nothing.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadSubExecutionLog(s, tool::Context::Background(), "..", "0", std::nullopt); },
                                                 [&] { ReadSubExecutionLog(s, tool::Context::Background(), id, "../0", std::nullopt); },
                                                 [&] { ReadSubExecutionLog(s, tool::Context::Background(), id, "", std::nullopt); }});
}

TEST(ExecutionParametersTest, EnvironmentAndQueryArgumentsTakeConstantsFirstThenParametersByType) {
  ActiveExecution active;
  // The same name twice: the later value wins in the result. An empty value is kept and not
  // dropped.
  active.projectConstants = {{"AUTHOR", "me"}, {"AUTHOR", "later wins"}, {"EMPTY", ""}};
  auto value = [](const char* name, model::ParameterType type) {
    model::ExecutionParameter p;
    p.parameterName = p.label = name;
    p.parameterType = type;
    return p;
  };
  // The last parameter gets no value below. It has to be missing from both results and must not
  // appear as an empty text.
  active.executionParameters = {value("T", model::ParameterType::Text), value("S", model::ParameterType::Selector),
                                value("C", model::ParameterType::Checkbox), value("I", model::ParameterType::Integer),
                                value("D", model::ParameterType::Date), value("NONE", model::ParameterType::Date)};
  active.executionParameters[0].textValue = "text";
  active.executionParameters[1].selectorValue = "choice";
  active.executionParameters[2].checkboxValue = false;
  active.executionParameters[3].integerValue = -7;
  active.executionParameters[4].dateValue = tool::CivilTime{2024, 3, 5};

  // Constants and parameters get different prefixes, so a parameter cannot hide a constant of the
  // same name. All values become text here, with the date written as year, month and day with
  // leading zeros.
  const std::map<std::string, std::string> env = getEnvMap(active);
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"QPC_AUTHOR", "later wins"},
                                                     {"QPC_EMPTY", ""},
                                                     {"QVP_T", "text"},
                                                     {"QVP_S", "choice"},
                                                     {"QVP_C", "false"},
                                                     {"QVP_I", "-7"},
                                                     {"QVP_D", "2024-03-05"}}));
  // The same names as in the environment, but checkbox and integer keep their types, so that a
  // query gets a boolean or a number. Dates and choices are passed as text.
  const auto args = getSqlQueryArgs(active);
  EXPECT_EQ(args.size(), env.size());
  EXPECT_EQ(args.at("QVP_C"), SqlQueryArg(false));
  EXPECT_EQ(args.at("QVP_I"), SqlQueryArg(std::int64_t{-7}));
  EXPECT_EQ(args.at("QVP_D"), SqlQueryArg(std::string("2024-03-05")));
  EXPECT_EQ(args.at("QVP_S"), SqlQueryArg(std::string("choice")));
  EXPECT_EQ(args.count("QVP_NONE"), 0u);

  EXPECT_TRUE(getEnvMap(ActiveExecution{}).empty());
  EXPECT_TRUE(getSqlQueryArgs(ActiveExecution{}).empty());
}

// Runs the TEST_P cases above with the store backends as their parameter, which GetParam returns.
// The plain TEST before it does not depend on a backend.
QUARVEL_STORE_TEST_SUITE(ExecutionTest);

}  // namespace
}  // namespace quarvel::service
