/*
 * Checks the support report's counts against a store filled with known rows. The test first reads
 * the counts of a freshly opened store, then inserts all rows in one Write, and reads again with
 * the same bounds. Small helpers insert providers, tasks and executions with just the columns that
 * the conditions of ReadStat look at. Rows that must not count are mixed in, so that a dropped
 * condition changes an expected number.
 */
#include "internal/store/stat.h"

#include <gtest/gtest.h>

#include "internal/store/store_test_fixture.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::store {
namespace {

using namespace tasktest;

class StatTest : public StoreTest {};

// In nanoseconds, the unit of creation_ts: 24 * kHour is one day, 168 * kHour seven days.
constexpr std::int64_t kHour = 3'600'000'000'000;

void Provider(Tx& tx, const std::string& id, bool enabled, bool scim) {
  tx.Exec("INSERT INTO auth_provider (auth_provider_id, creation_ts, update_ts, name, enabled_fg, auth_provider_type, "
          "scim_enabled_fg) VALUES (:id, 1, 1, :id, :enabled, 'OIDC', :scim)",
          {{"id", id}, {"enabled", enabled}, {"scim", scim}});
}

// The task always belongs to project 'p1', so the caller inserts that project first.
void TypedTask(Tx& tx, const std::string& id, const std::string& type, bool parameterizable, bool scheduled) {
  tx.Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, task_type, "
          "parameterizable_fg) VALUES (:id, 1, 1, 'p1', :id, '', :scheduled, :type, :parameterizable)",
          {{"id", id}, {"type", type}, {"scheduled", scheduled}, {"parameterizable", parameterizable}});
}

// The execution always belongs to task 't1', so the caller inserts that task first; only the
// creation time matters to the counts.
void ExecutionAt(Tx& tx, const std::string& id, std::int64_t creationTs) {
  tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status) "
          "VALUES (:id, :ts, :ts, 't1', 'DONE')",
          {{"id", id}, {"ts", creationTs}});
}

TEST_P(StatTest, CountsEveryKindOnceWithItsConditions) {
  Store& s = OpenStore();
  const model::SupportStat empty = ReadStat(s, nullptr, kNow - 24 * kHour, kNow - 168 * kHour).Fill();
  EXPECT_EQ(empty.authProviderCount, 1);  // the internal provider
  EXPECT_EQ(empty.userCount, 0);          // the scheduler account never counts
  EXPECT_EQ(empty.taskCount, 0);

  s.Write(nullptr, [](Tx& tx) {
    Provider(tx, "oidc-on", true, false);
    Provider(tx, "scim-on", true, true);
    // Disabled with SCIM on: it must be missing from both provider counts, which shows that the
    // SCIM count also asks for enabled_fg.
    Provider(tx, "scim-off", false, true);
    User(tx, "u1");
    User(tx, "u2");
    tx.Exec("UPDATE \"user\" SET enabled_fg = false WHERE user_id = 'u2'");
    tx.Exec("INSERT INTO team (team_id, creation_ts, update_ts, name, description) VALUES ('tm', 1, 1, 'tm', '')");
    tx.Exec("INSERT INTO credential (credential_id, creation_ts, update_ts, credential_type, name) "
            "VALUES ('c1', 1, 1, 'PASSWORD', 'c1')");
    Calendar(tx, "cal1", "cal1");
    Calendar(tx, "cal2", "cal2");
    Project(tx, "p1", "P1");
    const char* types[] = {"LOCAL_COMMAND", "COMMAND", "BASH_SCRIPT", "POWERSHELL_SCRIPT", "ANSIBLE_PLAYBOOK",
                           "SQL_SCRIPT",    "SQL_REPORT", "HTTP_REQUEST", "WORKFLOW"};
    // Gives t1 to t9 one type each, in the order of the array. Even numbers are parameterizable
    // and multiples of three scheduled, so t6 is an SQL_SCRIPT with both flags, while t1, t5 and
    // t7 have neither.
    for (int n = 1; n <= 9; ++n) TypedTask(tx, "t" + std::to_string(n), types[n - 1], n % 2 == 0, n % 3 == 0);
    TypedTask(tx, "t10", "COMMAND", false, false);
    tx.Exec("INSERT INTO webhook (webhook_id, webhook_url_id, creation_ts, update_ts, task_id, name, enabled_fg, "
            "webhook_type) VALUES ('w1', 'url1', 1, 1, 't1', 'w1', true, 'GENERIC')");
    Notifier(tx, "n1", "p1");
    Node(tx, "nd1", "node1", "UNIX");
    Node(tx, "nd2", "node2", "WINDOWS");
    TargetDatabase(tx, "db1", "db1");
    ExecutionAt(tx, "e-now", kNow);
    ExecutionAt(tx, "e-bound", kNow - 24 * kHour);  // at the bound: counts
    // One hour too old for the one-day count, but still within seven days.
    ExecutionAt(tx, "e-25h", kNow - 25 * kHour);
    ExecutionAt(tx, "e-7d", kNow - 168 * kHour);
    ExecutionAt(tx, "e-8d", kNow - 192 * kHour);
  });

  const model::SupportStat stat = ReadStat(s, nullptr, kNow - 24 * kHour, kNow - 168 * kHour).Fill();
  // The internal provider plus oidc-on and scim-on; scim-off is disabled.
  EXPECT_EQ(stat.authProviderCount, 3);
  EXPECT_EQ(stat.scimAuthProviderCount, 1);
  EXPECT_EQ(stat.userCount, 1);
  EXPECT_EQ(stat.teamCount, 1);
  EXPECT_EQ(stat.credentialCount, 1);
  EXPECT_EQ(stat.calendarCount, 2);
  EXPECT_EQ(stat.projectCount, 1);
  EXPECT_EQ(stat.taskCount, 10);
  const std::int64_t perType[] = {stat.localCommandTaskCount,    stat.commandTaskCount,        stat.bashScriptTaskCount,
                                  stat.powershellScriptTaskCount, stat.ansiblePlaybookTaskCount, stat.sqlScriptTaskCount,
                                  stat.sqlReportTaskCount,        stat.httpRequestTaskCount,     stat.workflowTaskCount};
  // Same order as perType. COMMAND has two, t2 and t10, so a mix-up between it and another type's
  // column shows.
  const std::int64_t expected[] = {1, 2, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(perType[i], expected[i]) << "type " << i;
  EXPECT_EQ(stat.parameterizableTaskCount, 4);  // t2 t4 t6 t8
  EXPECT_EQ(stat.scheduledTaskCount, 3);        // t3 t6 t9
  EXPECT_EQ(stat.webhookCount, 1);
  EXPECT_EQ(stat.notifierCount, 1);
  EXPECT_EQ(stat.nodeCount, 2);
  EXPECT_EQ(stat.databaseCount, 1);
  // e-now and e-bound; the seven-day count below adds e-25h and e-7d, which lies exactly on its
  // bound, and leaves out e-8d.
  EXPECT_EQ(stat.executionCount1d, 2);
  EXPECT_EQ(stat.executionCount7d, 4);
}

// TEST_P bodies run only once their suite is instantiated.
QUARVEL_STORE_TEST_SUITE(StatTest);

}  // namespace
}  // namespace quarvel::store
