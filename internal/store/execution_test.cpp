/*
 * Tests the reads, updates, listings, aborts and deletions of executions against a real store.
 * Most tests begin with Open, which fills in two projects with one task each, then write runs with
 * chosen times and states and compare what the store gives back. The retention tests set run ages
 * relative to the current clock, because the purge measures against it; the others mostly use the
 * fixed kNow. The batch sizing is tested apart from the store, with made-up durations, so that its
 * result does not hang on the speed of the machine.
 */
#include "internal/store/execution.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/service/serviceerror/common.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

using namespace tasktest;

// Nanoseconds in a day; run ages below are written as multiples of it.
constexpr std::int64_t kDay = 86'400'000'000'000;

// Sets no start or end time, even for a final status: a test that needs an ended run sets EndTs
// itself. The status must be a name that Parse knows, since its result is dereferenced unchecked.
entity::ExecutionEntity Execution(const std::string& id, const std::string& taskId, const std::string& projectId,
                                  std::int64_t creationTs, const std::string& status = "PENDING") {
  entity::ExecutionEntity e;
  e.ExecutionId = id;
  e.CreationTs = creationTs;
  e.UpdateTs = creationTs;
  e.TaskId = taskId;
  e.TechProjectId = projectId;
  e.ExecutionStatus = *model::Parse<model::ExecutionStatus>(status);
  return e;
}

// For results whose order is not part of what a test checks, such as the ids that a deletion gives
// back.
std::vector<std::string> Sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

class ExecutionStoreTest : public StoreTest {
 protected:
  // TA belongs to alpha, which has no retention of its own, and TB to beta, which keeps runs for 5
  // days. The user u1 gets no role here, so a test that lists on behalf of u1 must grant one first
  // or expect nothing.
  Store& Open() {
    Store& s = OpenStore();
    s.Write(nullptr, [&](Tx& tx) {
      Project(tx, "alpha", "Alpha");
      Project(tx, "beta", "Beta", false, false, 5);
      User(tx, "u1", "User One");
      CreateTask(s, tx, "TA", "alpha", HttpEdit("Nightly DEPLOY"));
      CreateTask(s, tx, "TB", "beta", HttpEdit("backup"));
      tx.Exec("INSERT INTO webhook (webhook_id, webhook_url_id, creation_ts, update_ts, task_id, name, enabled_fg, webhook_type) "
              "VALUES ('W1', 'url1', 1, 1, 'TA', 'hook', true, 'GENERIC')");
    });
    return s;
  }
  static model::TaskEdit HttpEdit(const std::string& name) {
    model::TaskEdit e = Edit(name, "HTTP_REQUEST");
    e.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false, model::LogHttpResponse::Never};
    return e;
  }
  // Keeps the order of the rows, so that comparing with a literal list also checks the sorting.
  static std::vector<std::string> Ids(const std::vector<entity::ExecutionReportEntity>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.ExecutionId);
    return ids;
  }
  std::vector<entity::ExecutionReportEntity> List(Store& s, const model::ExecutionFilter& f,
                                                  const std::optional<model::UserId>& user = std::nullopt) {
    return ReadExecutionReportEntities(s, tool::Context(), nullptr, f, user);
  }
  std::int64_t Count(Store& s, const model::ExecutionFilter& f, const std::optional<model::UserId>& user = std::nullopt) {
    return ReadExecutionReportEntityCount(s, tool::Context(), nullptr, f, user);
  }
};

// Writes a run with its optional columns filled and one with them empty, reads both back, then
// updates the first and checks which columns moved.
TEST_P(ExecutionStoreTest, RowRoundTripsAndUpdatesOnlyItsRunColumns) {
  Store& s = Open();
  entity::ExecutionEntity e = Execution("E1", "TA", "alpha", kNow);
  e.UserId = "u1";
  e.WebhookId = "W1";
  e.ParentExecutionId = "P1";
  e.RetryCount = 0;
  // The false and the 0 are values and must come back as such, distinct from the missing value of
  // NOTE.
  e.ExecutionParameterEntityList = std::vector<entity::ExecutionParameterEntity>{
      {"DRY", "Dry run", model::ParameterType::Checkbox, std::nullopt, false},
      {"COUNT", "", model::ParameterType::Integer, std::nullopt, std::nullopt, 0},
      {"NOTE", "", model::ParameterType::Text}};
  CreateExecutionEntity(s, nullptr, e);
  CreateExecutionEntity(s, nullptr, Execution("E2", "TA", "alpha", kNow));

  entity::ExecutionEntity read = ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E1");
  EXPECT_EQ(read.ExecutionParameterEntityList, e.ExecutionParameterEntityList);
  EXPECT_EQ(model::ToJson(read.Fill()), model::ToJson(e.Fill()));
  EXPECT_EQ(read.TechProjectId, "alpha");
  // E2 was stored without any optional field; each must come back as absent, not as an empty
  // string or 0.
  const model::Execution bare = ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E2").Fill();
  EXPECT_TRUE(bare.executionParameters.empty());
  EXPECT_FALSE(bare.userId || bare.webhookId || bare.startTs || bare.endTs || bare.endReport || bare.parentExecutionId ||
               bare.retryCount);

  read.ExecutionStatus = model::ExecutionStatus::Done;
  read.StartTs = kNow + 1;
  read.EndTs = kNow + 2;
  read.EndReport = "ok";
  read.RetryCount = 3;
  read.UpdateTs = kNow + 2;
  read.TaskId = "TB";  // not an update column
  // The parent is not an update column either, so clearing it here must leave the stored P1.
  read.ParentExecutionId.reset();
  UpdateExecutionEntity(s, nullptr, read);
  const entity::ExecutionEntity updated = ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E1");
  EXPECT_EQ(updated.ExecutionStatus, model::ExecutionStatus::Done);
  EXPECT_EQ(updated.StartTs, kNow + 1);
  EXPECT_EQ(updated.EndTs, kNow + 2);
  EXPECT_EQ(updated.EndReport, std::optional<std::string>("ok"));
  EXPECT_EQ(updated.RetryCount, 3);
  EXPECT_EQ(updated.UpdateTs, kNow + 2);
  EXPECT_EQ(updated.TaskId, "TA");
  EXPECT_EQ(updated.ParentExecutionId, std::optional<std::string>("P1"));

  const entity::ExecutionLightEntity light = ReadExecutionLightEntity(s, nullptr, "E1");
  EXPECT_EQ(light.TaskId, "TA");
  EXPECT_EQ(light.EndTs, kNow + 2);
  // Both reads report an unknown id by throwing, so a caller does not receive an empty row.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadExecutionEntity(s, tool::Context::Background(), nullptr, "nope"); },
                                                 [&] { ReadExecutionLightEntity(s, nullptr, "nope"); }});
}

TEST_P(ExecutionStoreTest, RetryCountsAndLastEndedExecution) {
  Store& s = Open();
  CreateExecutionEntity(s, nullptr, Execution("E1", "TA", "alpha", kNow));
  entity::ExecutionEntity counted = Execution("E2", "TA", "alpha", kNow);
  counted.RetryCount = 0;
  CreateExecutionEntity(s, nullptr, counted);
  // E1 was stored without a retry count, and adding 1 to NULL in SQL gives NULL, so it stays
  // without one. E2 starts from 0 and reaches 2 after two calls.
  IncrementExecutionRetryCount(s, "E1");
  IncrementExecutionRetryCount(s, "E2");
  IncrementExecutionRetryCount(s, "E2");
  EXPECT_FALSE(ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E1").RetryCount.has_value());
  EXPECT_EQ(ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E2").RetryCount, 2);

  UpdateTaskLastEndedExecution(s, nullptr, "TA", "E2", model::ExecutionStatus::Failed, kNow + 9);
  const entity::TaskEntity task = ReadTaskEntity(s, tool::Context::Background(), nullptr, "TA");
  EXPECT_EQ(task.LastEndedExecutionId, std::optional<std::string>("E2"));
  EXPECT_EQ(task.LastEndedExecutionStatus, std::optional(model::ExecutionStatus::Failed));
  EXPECT_EQ(task.LastEndedExecutionEndTs, kNow + 9);
  // Recording a run's end does not count as an edit of the task, so the task's update time stays
  // at its creation value.
  EXPECT_EQ(task.UpdateTs, kNow);
}

TEST_P(ExecutionStoreTest, ListFiltersScopesPagesAndNamesThePageRows) {
  Store& s = Open();
  // Three runs, one nanosecond apart: E1 in alpha, its child E2 in beta, and E3, whose parent id
  // belongs to no row. They cover a parent in another project and a parent that is gone.
  entity::ExecutionEntity parent = Execution("E1", "TA", "alpha", kNow + 1, "DONE");
  parent.EndTs = kNow + 5;
  parent.UserId = "u1";
  parent.WebhookId = "W1";
  CreateExecutionEntity(s, nullptr, parent);
  entity::ExecutionEntity child = Execution("E2", "TB", "beta", kNow + 2, "RUNNING");
  child.ParentExecutionId = "E1";
  child.UserId = "u1";
  CreateExecutionEntity(s, nullptr, child);
  entity::ExecutionEntity orphan = Execution("E3", "TB", "beta", kNow + 3, "FAILED");
  orphan.ParentExecutionId = "GONE";
  orphan.EndTs = kNow + 4;
  CreateExecutionEntity(s, nullptr, orphan);
  s.Write(nullptr, [](Tx& tx) {
    User(tx, "viewer");
    Role(tx, "beta", "viewer", "EXECUTOR");
  });

  const auto all = List(s, {});
  ASSERT_EQ(Ids(all), (std::vector<std::string>{"E3", "E2", "E1"}));
  EXPECT_FALSE(all[0].ProjectRole.has_value());
  EXPECT_EQ(all[2].ProjectName, "Alpha");
  EXPECT_EQ(all[2].CreationTs, kNow + 1);  // nanosecond times in full
  EXPECT_EQ(all[2].EndTs, kNow + 5);
  EXPECT_EQ(all[2].TaskName, "Nightly DEPLOY");
  EXPECT_EQ(all[2].UserName, std::optional<std::string>("u1"));
  EXPECT_EQ(all[2].UserFullName, std::optional<std::string>("User One"));
  EXPECT_EQ(all[2].WebhookName, std::optional<std::string>("hook"));
  // The parent's task is looked up through the parent run, so a child in beta can name a task of
  // alpha.
  EXPECT_EQ(all[1].ParentTaskId, std::optional<std::string>("TA"));
  EXPECT_EQ(all[1].ParentTaskName, std::optional<std::string>("Nightly DEPLOY"));
  EXPECT_EQ(all[0].ParentExecutionId, std::optional<std::string>("GONE"));
  // The id of a missing parent is still shown, but there is no row left to take its task from. The
  // run itself must not drop out of the list.
  EXPECT_FALSE(all[0].ParentTaskId.has_value());

  const auto scoped = List(s, {}, "viewer");
  EXPECT_EQ(Ids(scoped), (std::vector<std::string>{"E3", "E2"}));
  EXPECT_EQ(scoped[0].ProjectRole, std::optional(model::ProjectRole::Executor));
  EXPECT_EQ(Count(s, {}, "viewer"), 2);
  // u1 started E1 and E2 but holds no role: having started a run does not make it visible.
  EXPECT_TRUE(List(s, {}, "u1").empty());
  EXPECT_EQ(Count(s, {}, "u1"), 0);

  // Each case sets one condition on a fresh filter and names the expected runs, newest first.
  struct Case {
    const char* name;
    std::function<void(model::ExecutionFilter&)> set;
    std::vector<std::string> ids;
  };
  // The name search ignores case, as "deploy" finds "Nightly DEPLOY". An empty status list
  // restricts nothing, rather than matching nothing. An offset must also work without a limit:
  // skipping 2 of the 3 runs leaves E1.
  const Case cases[] = {
      {"project", [](auto& f) { f.projectId = "beta"; }, {"E3", "E2"}},
      {"task", [](auto& f) { f.taskId = "TA"; }, {"E1"}},
      {"name search", [](auto& f) { f.taskNameSearch = "deploy"; }, {"E1"}},
      {"execution", [](auto& f) { f.executionId = "E2"; }, {"E2"}},
      {"parent", [](auto& f) { f.parentExecutionId = "E1"; }, {"E2"}},
      {"ended", [](auto& f) { f.hasEnded = true; }, {"E3", "E1"}},
      {"not ended", [](auto& f) { f.hasEnded = false; }, {"E2"}},
      {"statuses", [](auto& f) { f.executionStatusList = {model::ExecutionStatus::Done, model::ExecutionStatus::Running}; }, {"E2", "E1"}},
      {"no statuses", [](auto& f) { f.executionStatusList = {}; }, {"E3", "E2", "E1"}},
      {"page", [](auto& f) { f.limit = 1, f.offset = 1; }, {"E2"}},
      {"offset only", [](auto& f) { f.offset = 2; }, {"E1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::ExecutionFilter f;
    c.set(f);
    EXPECT_EQ(Ids(List(s, f)), c.ids);
    std::vector<std::string> light;
    // The light list has a query of its own to keep in step, so each case must give the same ids
    // in the same order there.
    for (const auto& e : ReadExecutionLightEntities(s, nullptr, f)) light.push_back(e.ExecutionId);
    EXPECT_EQ(light, c.ids);
    // The count disregards limit and offset, so it equals the size of the list only when the list
    // is not paged. The check after the loop shows this: a limit of 1 still counts 3.
    if (!f.limit && !f.offset) {
      EXPECT_EQ(Count(s, f), static_cast<std::int64_t>(c.ids.size()));
    }
  }
  model::ExecutionFilter paged;
  paged.limit = 1;
  EXPECT_EQ(Count(s, paged), 3);

  // A deleted starter leaves the run listed without its names.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("DELETE FROM \"user\" WHERE user_id = 'u1'"); });
  // after[2] is E1, the oldest run; its user id is cleared together with the names.
  const auto after = List(s, {});
  EXPECT_FALSE(after[2].UserId || after[2].UserName || after[2].UserFullName);
}

// A caller's pages, read per project, are the slices of the caller's whole list: executions of
// three projects interleaved in time (one the caller cannot see), pages across them, with and
// without a filter.
TEST_P(ExecutionStoreTest, ACallersPagesAreSlicesOfTheWholeList) {
  Store& s = Open();
  s.Write(nullptr, [&](Tx& tx) {
    Project(tx, "gamma", "Gamma");
    CreateTask(s, tx, "TG", "gamma", HttpEdit("gamma task"));
    Role(tx, "alpha", "u1", "VIEWER");
    Role(tx, "beta", "u1", "MANAGER");
  });
  // The runs go round the three tasks: E10 to TA, E11 to TB, E12 to TG, E13 to TA again. u1 may
  // see 8 of the 12, and their neighbours in time lie in different projects, so a page has to
  // merge projects.
  const std::pair<const char*, const char*> tasks[] = {{"TA", "alpha"}, {"TB", "beta"}, {"TG", "gamma"}};
  for (int i = 0; i < 12; ++i) {
    const auto& [task, project] = tasks[i % 3];
    // Only runs of TA are FAILED, so the filtered list holds E19, E16, E13 and E10, while beta
    // adds nothing to it.
    CreateExecutionEntity(s, nullptr, Execution("E" + std::to_string(10 + i), task, project, kNow + i,
                                                i % 3 == 0 ? "FAILED" : "DONE"));
  }
  model::ExecutionFilter failed;
  failed.executionStatusList = {model::ExecutionStatus::Failed};
  for (const model::ExecutionFilter& base : {model::ExecutionFilter{}, failed}) {
    const std::vector<std::string> whole = Ids(List(s, base, "u1"));
    ASSERT_FALSE(whole.empty());
    // The 2 added to the size takes the unfiltered list past its end: with 8 runs the offsets are
    // 0, 3, 6 and 9, giving pages of 3, 3, 2 and 0 rows.
    for (std::int64_t offset = 0; offset < static_cast<std::int64_t>(whole.size()) + 2; offset += 3) {
      model::ExecutionFilter f = base;
      f.limit = 3;
      f.offset = offset;
      const auto rows = List(s, f, "u1");
      // Clamped so that the iterators stay inside the list: offset 9 of 8 rows gives from = 8 and
      // an empty slice.
      const std::size_t from = std::min(whole.size(), static_cast<std::size_t>(offset));
      const std::vector<std::string> slice(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                           whole.begin() + static_cast<std::ptrdiff_t>(std::min(whole.size(), from + 3)));
      EXPECT_EQ(Ids(rows), slice) << "offset " << offset;
      // The roles differ between the two projects, so a merge that carried a role over to the
      // wrong rows would show.
      for (const auto& row : rows)
        EXPECT_EQ(row.ProjectRole, std::optional(row.TaskId == "TA" ? model::ProjectRole::Viewer : model::ProjectRole::Manager));
    }
  }
}

TEST_P(ExecutionStoreTest, AnEndedContextAbortsTheListAndTheCount) {
  Store& s = Open();
  const tool::Context ended = tool::Context::WithCancel(tool::Context());
  // Cancelled before either call starts, so the outcome does not depend on how fast the queries
  // run.
  ended.Cancel();
  ExpectSentinel(serviceerror::ErrAborted, {[&] { ReadExecutionReportEntities(s, ended, nullptr, {}, std::nullopt); },
                                            [&] { ReadExecutionReportEntityCount(s, ended, nullptr, {}, std::nullopt); }});
}

TEST_P(ExecutionStoreTest, ActiveExecutionsLeftByAPreviousRunAreAborted) {
  Store& s = Open();
  // E0, E1 and E2 are the active states, all of TA; E3 has already ended and belongs to TB, so it
  // shows what must stay untouched.
  const char* statuses[] = {"PENDING", "RUNNING", "ABORTING", "DONE"};
  for (int i = 0; i < 4; ++i) {
    entity::ExecutionEntity e = Execution("E" + std::to_string(i), i == 3 ? "TB" : "TA", "alpha", kNow + i, statuses[i]);
    if (i == 1) e.StartTs = kNow;
    if (i == 3) e.EndTs = kNow + 10;
    CreateExecutionEntity(s, nullptr, e);
  }
  s.Write(nullptr, [](Tx& tx) {
    // n1 of E1 has started and n2 has not. The sub-execution of E3 is DONE without an end time,
    // which tells a choice by status from a choice by missing end time.
    tx.Exec("INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, execution_status, start_ts) "
            "VALUES ('E1', 'n1', 1, 1, 'RUNNING', 5), ('E1', 'n2', 1, 1, 'PENDING', NULL), ('E3', 'n1', 1, 1, 'DONE', 5)");
  });
  MarkActiveExecutionsAsAborted(s);

  s.Read(nullptr, [&](Tx& tx) {
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM execution WHERE execution_status = 'ABORTED' AND end_ts IS NOT NULL"), 3);
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM execution WHERE end_ts IS NULL"), 0);
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM sub_execution WHERE execution_status IN ('PENDING','RUNNING','ABORTING')"), 0);
    // A sub-execution that never started gets its end as its start too, and so a duration of zero;
    // one that had started keeps its start of 5.
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM sub_execution WHERE sub_execution_id = 'n2' AND start_ts = end_ts"), 1);
    EXPECT_EQ(CountRows(tx, "SELECT start_ts FROM sub_execution WHERE execution_id = 'E1' AND sub_execution_id = 'n1'"), 5);
    // Still without an end: a finished status is left alone whatever its times are.
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM sub_execution WHERE execution_id = 'E3' AND end_ts IS NULL"), 1);
  });
  EXPECT_EQ(ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E1").StartTs, kNow);
  EXPECT_EQ(ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E3").ExecutionStatus, model::ExecutionStatus::Done);
  const entity::TaskEntity ta = ReadTaskEntity(s, tool::Context::Background(), nullptr, "TA");
  EXPECT_EQ(ta.LastEndedExecutionStatus, std::optional(model::ExecutionStatus::Aborted));
  // The three runs are ended by one call, so the task's recorded end must equal that of E0,
  // whichever of them was recorded as the last.
  EXPECT_EQ(ta.LastEndedExecutionEndTs, ReadExecutionEntity(s, tool::Context::Background(), nullptr, "E0").EndTs);
  // TB had no active run, so the abort records nothing for it.
  EXPECT_FALSE(ReadTaskEntity(s, tool::Context::Background(), nullptr, "TB").LastEndedExecutionId.has_value());
}

TEST_P(ExecutionStoreTest, RetentionPurgeKeepsActiveRunsAndHonoursTheRetentionChain) {
  Store& s = Open();
  const std::int64_t now = tool::NowNs();
  // TB: task NULL, project 5 days. TA: task NULL, project NULL, global 30 days.
  const auto ended = [&](const std::string& id, const std::string& task, std::int64_t endAgo, const char* status = "DONE") {
    // Created a day before its end, so that the two times disagree at the limit: B4 was created 5
    // days ago but ended 4 days ago, and with a retention of 5 days it is kept because the end
    // decides. A29 does the same for 30 days.
    entity::ExecutionEntity e = Execution(id, task, task == "TA" ? "alpha" : "beta", now - endAgo - kDay, status);
    e.EndTs = now - endAgo;
    CreateExecutionEntity(s, nullptr, e);
  };
  ended("B6", "TB", 6 * kDay);
  ended("B4", "TB", 4 * kDay, "FAILED");
  ended("A31", "TA", 31 * kDay, "ABORTED");
  ended("A29", "TA", 29 * kDay);
  // Far older than any retention here, but without an end: active runs must survive however old
  // they are.
  CreateExecutionEntity(s, nullptr, Execution("RUN", "TB", "beta", now - 400 * kDay, "RUNNING"));
  CreateExecutionEntity(s, nullptr, Execution("PEND", "TB", "beta", now - 400 * kDay, "PENDING"));
  CreateExecutionEntity(s, nullptr, Execution("NOEND", "TB", "beta", now - 6 * kDay, "FAILED"));  // judged by creation
  s.Write(nullptr, [](Tx& tx) {
    tx.Exec("INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, execution_status) "
            "VALUES ('B6', 'n1', 1, 1, 'DONE')");
  });

  // With a task given, the expired runs of TB stay, and the next call, for every task, finds them.
  EXPECT_EQ(Sorted(DeleteOldExecutionEntities(s, "TA")), (std::vector<std::string>{"A31"}));
  EXPECT_EQ(Sorted(DeleteOldExecutionEntities(s, std::nullopt)), (std::vector<std::string>{"B6", "NOEND"}));
  EXPECT_TRUE(DeleteOldExecutionEntities(s, std::nullopt).empty());
  s.Read(nullptr, [&](Tx& tx) { EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM sub_execution"), 0); });

  // The task's own retention wins; 0 purges every ended run, the largest and smallest values
  // purge without overflowing.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE task SET execution_retention_period = 2147483647 WHERE task_id = 'TA'"); });
  // That many days are about 1.9e23 ns, while a 64-bit integer ends near 9.2e18, so the product
  // must not be formed unchecked. A29 is kept.
  EXPECT_TRUE(DeleteOldExecutionEntities(s, std::nullopt).empty());
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE task SET execution_retention_period = -2147483647 WHERE task_id = 'TA'"); });
  // A negative retention puts the limit in the future, so even a recent ended run of TA expires.
  // B4 still has the 5 days of its project.
  EXPECT_EQ(DeleteOldExecutionEntities(s, std::nullopt), std::vector<std::string>{"A29"});
  ended("A1", "TA", kDay);
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE task SET execution_retention_period = 0 WHERE task_id = 'TB'"); });
  // A1 would expire under the negative retention still set on TA, but this purge is for TB only,
  // so A1 is among the three runs left below.
  EXPECT_EQ(DeleteOldExecutionEntities(s, "TB"), std::vector<std::string>{"B4"});
  s.Read(nullptr, [&](Tx& tx) {
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM execution WHERE execution_id IN ('RUN', 'PEND', 'A1')"), 3);
  });
}

// The batches delete what the one-statement purge would, oldest first, each at most the limit,
// and go past runs kept by a longer retention.
TEST_P(ExecutionStoreTest, RetentionPurgeInBatchesDeletesTheExpiredRunsOldestFirst) {
  Store& s = Open();
  const std::int64_t now = tool::NowNs();
  // TB keeps 5 days (its project), TA 30 days (global).
  const auto ended = [&](const std::string& id, const std::string& task, std::int64_t days, const char* status = "DONE") {
    entity::ExecutionEntity e = Execution(id, task, task == "TA" ? "alpha" : "beta", now - days * kDay, status);
    // Ended one nanosecond after creation, so age by creation and age by end agree and the order
    // of the batches is plain.
    e.EndTs = now - days * kDay + 1;
    CreateExecutionEntity(s, nullptr, e);
  };
  ended("B9", "TB", 9);
  ended("A8", "TA", 8);  // kept: younger than 30 days
  ended("B7", "TB", 7, "FAILED");
  ended("B6", "TB", 6, "ABORTED");
  ended("B2", "TB", 2);
  ended("A40", "TA", 40);
  // The oldest row of all, so a purge that starts from the oldest meets it first and has to pass
  // over it.
  CreateExecutionEntity(s, nullptr, Execution("RUN", "TB", "beta", now - 50 * kDay, "RUNNING"));

  std::vector<std::vector<std::string>> batches;
  // An hour of batch time is not used up, so the limit stays at the maximum of 2. Four runs
  // expire: A40, B9, B7 and B6.
  EXPECT_EQ(PurgeOldExecutions(s, now, 2, std::chrono::hours(1),
                               [&](const std::vector<std::string>& ids) { batches.push_back(Sorted(ids)); }),
            4);
  // A8 lies between B9 and B7 in time and is stepped over. The second batch is full, so a third
  // has to look for more; it finds none, and the callback still gets its empty list.
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"A40", "B9"}, {"B6", "B7"}, {}}));
  s.Read(nullptr, [&](Tx& tx) {
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM execution WHERE execution_id IN ('A8', 'B2', 'RUN')"), 3);
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM execution"), 3);
  });
}

// A batch that takes longer than its time makes the next one smaller, down to one row, so that a
// slow purge still lets the other writers in between its rows.
TEST_P(ExecutionStoreTest, RetentionPurgeBatchesShrinkToTheirTime) {
  Store& s = Open();
  const std::int64_t now = tool::NowNs();
  // Ages from 40 to 59 days, all past the 30 days that apply to TA.
  for (int i = 0; i < 20; ++i) {
    entity::ExecutionEntity e = Execution("A" + std::to_string(i), "TA", "alpha", now - (40 + i) * kDay, "DONE");
    e.EndTs = e.CreationTs + 1;
    CreateExecutionEntity(s, nullptr, e);
  }
  std::vector<std::size_t> sizes;
  // With no time allowed, any work is too much, which makes the sizes below independent of the
  // machine.
  EXPECT_EQ(PurgeOldExecutions(s, now, 1000, std::chrono::nanoseconds(0),
                               [&](const std::vector<std::string>& ids) { sizes.push_back(ids.size()); }),
            20);
  // The first batch holds 16 at most; every batch then overruns its time.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16, 1, 1, 1, 1, 0}));
}

// The batch size follows the work past the fixed cost of a batch: with a commit that waits for a
// sync of 5 ms (PostgreSQL), sizing by the whole time would shrink every batch to one row, and a
// purge of 500,000 rows would take hours.
TEST(PurgeBatchSizeTest, BatchesGrowToTheirTimeOfWorkWhateverTheFixedCostAndShrinkAfterASlowOne) {
  using std::chrono::microseconds;
  // The two fixed costs stand for a cheap commit and for one that waits for a sync; the bounds
  // below are the same for both.
  for (const microseconds fixed : {microseconds(20), microseconds(5000)}) {
    SCOPED_TRACE(fixed.count());
    // At 10 us a row, 1 ms of work is about 100 rows. The bounds of 80 and 250 leave room around
    // that, since the least time seen already includes the work of some rows.
    PurgeBatchSize size(1000, std::chrono::milliseconds(1));
    // Reads size.limit anew at each call, so every simulated batch costs what its current size
    // would.
    const auto took = [&] { return fixed + microseconds(10) * size.limit; };  // 10 us a row
    for (int i = 0; i < 30; ++i) size.After(took());
    EXPECT_GE(size.limit, 80);
    EXPECT_LE(size.limit, 250);
    const std::int64_t before = size.limit;
    // 30 ms too long is thirty times the batch time, so the next batch must shrink at least
    // tenfold.
    size.After(took() + std::chrono::milliseconds(30));  // a checkpoint
    EXPECT_LE(size.limit, before / 10);
    // The size at most doubles per batch; even from a single row, seven doublings reach 128, so 30
    // batches are plenty to recover.
    for (int i = 0; i < 30; ++i) size.After(took());
    EXPECT_GE(size.limit, 80);
  }
}

// A suite of its own, so that it can be instantiated for SQLite alone. It inherits the helpers of
// ExecutionStoreTest but not its tests, which belong to the other suite.
class ExecutionSqliteTest : public ExecutionStoreTest {};

// Each batch waits for the checkpoint that the batches before made due, so that the log starts
// over after each checkpoint instead of growing to its cap, where every writer (a run's creation)
// waits for the copy and its syncs.
TEST_P(ExecutionSqliteTest, RetentionPurgeLetsTheLogCheckpointsKeepUp) {
  Store& s = Open();
  // Past the retention of both tasks, so every row made below expires.
  const std::int64_t old = tool::NowNs() - 100 * kDay;
  s.Write(nullptr, [&](Tx& tx) {
    // One statement makes the 20,000 rows, far faster than single creations. Even numbers go to TA
    // and odd ones to TB, every tenth is FAILED, and adding i gives each row a creation time of
    // its own.
    tx.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, end_ts, tech_project_id) "
            "SELECT 'E' || i, :old + i, :old + i, CASE WHEN i % 2 = 0 THEN 'TA' ELSE 'TB' END, "
            "CASE WHEN i % 10 = 0 THEN 'FAILED' ELSE 'DONE' END, :old + i, CASE WHEN i % 2 = 0 THEN 'alpha' ELSE 'beta' END "
            "FROM n",
            {{"old", old}});
  });
  // A log that starts over normally keeps its file size, so without emptying it the size read at
  // the end would include the filling.
  s.WriterSession()->Exec("PRAGMA wal_checkpoint(TRUNCATE)");  // the log of the filling goes
  // At most 1,000 rows a batch means at least 20 batches, enough for several checkpoints to fall
  // due. The bound of 16 MiB below is about 4,000 pages, some four times the threshold, and leaves
  // room for pages written while a checkpoint is pending.
  EXPECT_EQ(PurgeOldExecutions(s, tool::NowNs(), 1000, PurgeBatchTime(s), [](const std::vector<std::string>&) {}), 20000);
  // The purge writes tens of thousands of log pages of 4 KiB; past the checkpoint's threshold of
  // 1,000 pages, the log starts over after each of its checkpoints.
  EXPECT_LT(std::filesystem::file_size(settings_.sqliteFile + "-wal"), 16u << 20);
}
QUARVEL_STORE_TEST_SUITE_ON(ExecutionSqliteTest, Sqlite);

// Deletes by task, by single run and by project in turn, so each deletion must give back only the
// ids that it removed itself.
TEST_P(ExecutionStoreTest, DeletionsGiveBackTheDeletedIds) {
  Store& s = Open();
  for (const char* id : {"A1", "A2"}) CreateExecutionEntity(s, nullptr, Execution(id, "TA", "alpha", kNow));
  for (const char* id : {"B1", "B2", "B3"}) CreateExecutionEntity(s, nullptr, Execution(id, "TB", "beta", kNow));
  s.Write(nullptr, [](Tx& tx) {
    tx.Exec("INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, execution_status) "
            "VALUES ('A1', 'n1', 1, 1, 'DONE'), ('B1', 'n1', 1, 1, 'DONE')");
  });
  EXPECT_EQ(Sorted(DeleteTaskExecutionEntities(s, nullptr, "TA")), (std::vector<std::string>{"A1", "A2"}));
  // Nothing is left to delete, which gives an empty list and no error.
  EXPECT_TRUE(DeleteTaskExecutionEntities(s, nullptr, "TA").empty());
  DeleteExecutionEntity(s, nullptr, "B3");
  // Deleting a run that is already gone is not an error either, and B3 must not turn up among the
  // ids of the project deletion.
  DeleteExecutionEntity(s, nullptr, "B3");
  EXPECT_EQ(Sorted(DeleteProjectExecutionEntities(s, nullptr, "beta")), (std::vector<std::string>{"B1", "B2"}));
  s.Read(nullptr, [&](Tx& tx) {
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM execution"), 0);
    // A1 and B1 each had a sub-execution, so this covers the deletion by task as well as the one
    // by project.
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM sub_execution"), 0);
  });
}

QUARVEL_STORE_TEST_SUITE(ExecutionStoreTest);

}  // namespace
}  // namespace quarvel::store
