/*
 * Checks that the per-status counters stored on each task agree with a count of its execution
 * rows. One test drives a long pseudo-random mix of store calls and compares every twenty steps;
 * the other spoils the counters by hand and has them recounted. Both compare through
 * MismatchedTasks, which counts the rows afresh in SQL, so that the counters are not checked
 * against themselves. The random test also holds the list counts and the project totals against
 * the rows.
 */
#include "internal/store/execution_count.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/task.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

using namespace tasktest;
using model::ExecutionStatus;

// One day in nanoseconds, the unit of the stored times: 86,400 s times 10^9.
constexpr std::int64_t kDay = 86'400'000'000'000;
constexpr ExecutionStatus kStatuses[] = {ExecutionStatus::Pending, ExecutionStatus::Running, ExecutionStatus::Done,
                                         ExecutionStatus::Failed,  ExecutionStatus::Aborting, ExecutionStatus::Aborted};

class ExecutionCountTest : public StoreTest {
 protected:
  // Tasks whose stored counters differ from a count of their executions.
  std::int64_t MismatchedTasks(Store& s) {
    // One condition per status joined by OR, so a task with several wrong counters still counts
    // once.
    std::string differs;
    for (ExecutionStatus status : kStatuses)
      differs += (differs.empty() ? "" : " OR ") + ExecutionCountColumn(status) +
                 " <> (SELECT count(*) FROM execution e WHERE e.task_id = task.task_id AND e.execution_status = '" +
                 std::string(model::ToString(status)) + "')";
    return s.Read(nullptr, [&](Tx& tx) { return CountRows(tx, "SELECT count(*) FROM task WHERE " + differs); });
  }
  std::int64_t CountedRows(Store& s, const std::string& where) {
    return s.Read(nullptr, [&](Tx& tx) { return CountRows(tx, "SELECT count(*) FROM execution e WHERE " + where); });
  }
};

// Random creations, status changes, deletions, purges, task and project deletions and the restart
// that aborts active runs: the counters always equal a count of the rows, and so do the list
// counts read from them.
TEST_P(ExecutionCountTest, CountersFollowEveryChangeOfTheRows) {
  Store& s = OpenStore();
  // The fixed seed repeats the same series of numbers on every run, so a failing step can be
  // reached again.
  std::mt19937 random(7);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string projects[] = {"alpha", "beta"};
  s.Write(nullptr, [&](Tx& tx) {
    Project(tx, "alpha", "Alpha");
    Project(tx, "beta", "Beta");
    User(tx, "u1");
    Role(tx, "beta", "u1", "VIEWER");
  });
  std::vector<std::pair<std::string, std::string>> tasks;  // id, project
  std::vector<std::string> executions;
  // Tasks and executions draw their numbers from this one counter, so an id is not used again
  // after its row is deleted.
  int next = 0;
  const auto newTask = [&] {
    const std::string id = "T" + std::to_string(next++);
    const std::string project = projects[pick(2)];
    s.Write(nullptr, [&](Tx& tx) { CreateTask(s, tx, id, project, Edit("task " + id, "LOCAL_COMMAND")); });
    tasks.emplace_back(id, project);
  };
  for (int i = 0; i < 4; ++i) newTask();
  const std::int64_t now = tool::NowNs();

  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int op = pick(100);
    // The bounds on op are weights: 45 in 100 steps create a run, 30 move one on, 8 delete one,
    // and so on. When the list a branch needs is empty, the step falls through to the next branch
    // that fits.
    if (op < 45 && !tasks.empty()) {
      const auto& [taskId, projectId] = tasks[static_cast<std::size_t>(pick(static_cast<int>(tasks.size())))];
      entity::ExecutionEntity e;
      e.ExecutionId = "E" + std::to_string(next++);
      // Ages of 0 to 59 days fall on both sides of the 30 days of the global retention, so the
      // purges find runs to delete and runs to keep.
      e.CreationTs = e.UpdateTs = now - pick(60) * kDay;
      e.TaskId = taskId;
      e.TechProjectId = projectId;
      e.ExecutionStatus = kStatuses[pick(6)];
      if (model::IsFinalExecutionStatus(e.ExecutionStatus)) e.EndTs = e.CreationTs;  // as the engine writes them
      CreateExecutionEntity(s, nullptr, e);
      // Ids stay in this list after their rows are gone, so later steps also read and delete
      // missing runs; a repeated deletion must not lower a counter twice.
      executions.push_back(e.ExecutionId);
    } else if (op < 75 && !executions.empty()) {
      const std::string id = executions[static_cast<std::size_t>(pick(static_cast<int>(executions.size())))];
      // As the engine moves a run: PENDING to RUNNING, an active one to its end.
      try {
        entity::ExecutionEntity row = ReadExecutionEntity(s, tool::Context::Background(), nullptr, id);
        constexpr ExecutionStatus kEnds[] = {ExecutionStatus::Done, ExecutionStatus::Failed, ExecutionStatus::Aborted};
        // A PENDING run starts in 1/2 of the cases, becomes ABORTING in 1/6 and ends in 1/3. A
        // RUNNING one becomes ABORTING in 1/3 and otherwise ends, an ABORTING one ends, and a run
        // with an end time stays as it is.
        if (row.ExecutionStatus == ExecutionStatus::Pending && pick(2) == 0) {
          StartExecutionEntity(s, nullptr, id, now);
        } else if (row.ExecutionStatus != ExecutionStatus::Aborting && !row.EndTs && pick(3) == 0) {
          row.ExecutionStatus = ExecutionStatus::Aborting;
          UpdateExecutionEntity(s, nullptr, row);
        } else if (!row.EndTs) {
          // Ending at the creation time keeps an old run old, so that a later purge can still take
          // it.
          EndExecutionEntity(s, nullptr, id, kEnds[pick(3)], "", row.CreationTs);
        }
      } catch (const std::exception&) {
        // The run was deleted meanwhile.
      }
    } else if (op < 83 && !executions.empty()) {
      DeleteExecutionEntity(s, nullptr, executions[static_cast<std::size_t>(pick(static_cast<int>(executions.size())))]);
    } else if (op < 88) {
      DeleteOldExecutionEntities(s, std::nullopt);
    } else if (op < 92 && !tasks.empty()) {
      const std::size_t i = static_cast<std::size_t>(pick(static_cast<int>(tasks.size())));
      // Half of these steps remove the task with its counters; the other half empty a task that
      // stays, whose counters must return to 0.
      if (pick(2) == 0) {
        DeleteTaskEntity(s, nullptr, tasks[i].first);
        tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        DeleteTaskExecutionEntities(s, nullptr, tasks[i].first);
      }
    } else if (op < 94) {
      DeleteProjectExecutionEntities(s, nullptr, projects[pick(2)]);
    } else if (op < 97) {
      MarkActiveExecutionsAsAborted(s);
    } else {
      newTask();
    }
    // Compares after steps 19, 39 and so on up to 399, twenty times in all.
    if (step % 20 != 19) continue;
    ASSERT_EQ(MismatchedTasks(s), 0);
    model::ExecutionFilter failedOfBeta;
    failedOfBeta.projectId = "beta";
    failedOfBeta.executionStatusList = {ExecutionStatus::Failed, ExecutionStatus::Running};
    // RUNNING rows have no end time here, so only the FAILED ones match: adding up both counters
    // would give too many.
    model::ExecutionFilter endedFailed;
    endedFailed.hasEnded = true;
    endedFailed.executionStatusList = {ExecutionStatus::Failed, ExecutionStatus::Running};
    model::ExecutionFilter active;
    active.hasEnded = false;
    // Each filter stands beside a hand-written condition for the same rows; 1>0 holds for every
    // row and stands for no filter.
    const std::vector<std::pair<model::ExecutionFilter, std::string>> counts = {
        {{}, "1>0"},
        {failedOfBeta, "e.tech_project_id = 'beta' AND e.execution_status IN ('FAILED', 'RUNNING')"},
        {endedFailed, "e.end_ts IS NOT NULL AND e.execution_status IN ('FAILED', 'RUNNING')"},
        {active, "e.end_ts IS NULL"},
    };
    for (const auto& [filter, where] : counts) {
      EXPECT_EQ(ReadExecutionReportEntityCount(s, tool::Context(), nullptr, filter, std::nullopt), CountedRows(s, where));
    }
    // A viewer of beta counts beta's executions only.
    EXPECT_EQ(ReadExecutionReportEntityCount(s, tool::Context(), nullptr, {}, "u1"), CountedRows(s, "e.tech_project_id = 'beta'"));
  }
  // The counters are what the lists show.
  std::int64_t total = 0;
  // A project listed without a count adds -1, which makes the total miss the number of rows.
  for (const auto& row : ReadProjectReportEntities(s, tool::Context(), nullptr, {}, std::nullopt, false))
    total += row.ExecutionCount.value_or(-1);
  EXPECT_EQ(total, CountedRows(s, "1>0"));
  // Without this, an empty table would let the comparison above pass as 0 equal to 0.
  EXPECT_GT(total, 0);
}

// The migration fills the counters from the rows already stored, and a recount after a copy that
// wrote both the rows and their counters gives the counts again.
TEST_P(ExecutionCountTest, RecountGivesTheCountsOfTheRows) {
  Store& s = OpenStore();
  s.Write(nullptr, [&](Tx& tx) {
    Project(tx, "alpha", "Alpha");
    CreateTask(s, tx, "TA", "alpha", Edit("a", "LOCAL_COMMAND"));
    tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, tech_project_id) "
            "VALUES ('E1', 1, 1, 'TA', 'FAILED', 'alpha'), ('E2', 1, 1, 'TA', 'DONE', 'alpha')");
    // The rows hold one FAILED and one DONE run, so all three values are wrong: 5 for 1, 0 for 1
    // and 3 for 0.
    tx.Exec("UPDATE task SET failed_execution_count = 5, done_execution_count = 0, pending_execution_count = 3");
  });
  // Shows that the comparison does notice wrong counters; otherwise the 0 after the recount would
  // prove little.
  ASSERT_EQ(MismatchedTasks(s), 1);
  RecountTaskExecutions(s, nullptr);
  EXPECT_EQ(MismatchedTasks(s), 0);
}

QUARVEL_STORE_TEST_SUITE(ExecutionCountTest);

}  // namespace
}  // namespace quarvel::store
