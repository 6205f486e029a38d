// The plans of the list reads: each page and its count reads through an index for the filter
// shapes the lists are used with, so that its cost follows the page and the filter, not the
// number of rows stored. A read whose index is missing fails here.
//
// SQLite: no table is scanned whole ("SCAN t" without an index). PostgreSQL, which prefers a
// sequential scan of a small table, plans with sequential scans priced out: one left in the plan
// means no index serves the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/sub_execution.h"
#include "internal/store/task.h"
#include "internal/store/team.h"
#include "internal/store/user.h"
#include "internal/store/webhook.h"
#include "internal/tool/context.h"

namespace quarvel::store {
namespace {

struct Statement {
  std::string sql;
  Params params;
};

struct ListRead {
  std::string name;
  std::function<void(Store&)> run;  // the page and its count
  // Tables the read may read whole, by name and alias: the execution counts sum the counters of
  // every task, which costs the number of tasks whatever the history.
  std::vector<std::string> whole = {};
};

// The statements a read runs.
std::vector<Statement> StatementsOf(Store& s, const ListRead& read) {
  std::vector<Statement> statements;
  ObserveQueries([&](std::string_view sql, const Params& params) { statements.push_back({std::string(sql), params}); });
  try {
    read.run(s);
  } catch (...) {
    ObserveQueries(nullptr);
    throw;
  }
  ObserveQueries(nullptr);
  return statements;
}

// The lines of the statement's plan that read a table whole, other than the allowed ones.
std::vector<std::string> WholeTableReads(Store& s, const Statement& st, const std::vector<std::string>& allowed) {
  const auto isAllowed = [&](const std::string& name) {
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  };
  std::vector<std::string> found;
  const auto tx = s.BeginTxn();
  if (s.Sqlite()) {
    // "SCAN e" reads the table; "SCAN e USING [COVERING] INDEX i" walks an index in its order
    // and stops at the page's end; "SCAN x" of a subquery or CTE reads what that produced.
    static const std::regex scan(R"(^SCAN (\w+)$)");
    tx->Query("EXPLAIN QUERY PLAN " + st.sql, st.params, [&](const Row& row) {
      const std::string detail = row.Text(3);
      std::smatch m;
      if (std::regex_match(detail, m, scan) && m[1] != "x" && m[1] != "n" && !isAllowed(m[1])) found.push_back(detail);
    });
  } else {
    tx->Exec("SET LOCAL enable_seqscan = off");
    static const std::regex seq(R"(Seq Scan on (\w+))");
    tx->Query("EXPLAIN " + st.sql, st.params, [&](const Row& row) {
      const std::string line = row.Text(0);
      std::smatch m;
      if (std::regex_search(line, m, seq) && !isAllowed(m[1])) found.push_back(line);
    });
  }
  return found;
}

class QueryPlanTest : public StoreTest {};

std::vector<ListRead> ListReads() {
  const tool::Context ctx;
  const auto executions = [ctx](const char* name, model::ExecutionFilter f, std::optional<model::UserId> user = std::nullopt) {
    f.limit = 20;
    return ListRead{name,
                    [ctx, f, user](Store& s) {
                      ReadExecutionReportEntities(s, ctx, nullptr, f, user);
                      ReadExecutionReportEntityCount(s, ctx, nullptr, f, user);
                    },
                    {"task", "t"}};
  };
  model::ExecutionFilter byProject, byTask, byStatus, byParent, byEnded, byProjectAndStatus;
  byProject.projectId = "p1";
  byTask.taskId = "t1";
  byStatus.executionStatusList = {model::ExecutionStatus::Failed};
  byParent.parentExecutionId = "e1";
  byEnded.hasEnded = false;
  byProjectAndStatus.projectId = "p1";
  byProjectAndStatus.executionStatusList = {model::ExecutionStatus::Running};

  model::SubExecutionFilter subs;
  subs.executionId = "e1";
  subs.limit = 20;
  model::TaskFilter tasks, tasksOfProject;
  tasks.limit = tasksOfProject.limit = 20;
  tasksOfProject.projectId = "p1";
  model::ProjectFilter projects;
  projects.limit = 20;
  model::UserFilter users;
  users.limit = 20;
  model::TeamFilter teams;
  teams.limit = 20;
  model::TeamUserFilter members, teamsOfUser;
  members.limit = teamsOfUser.limit = 20;
  members.teamId = "team1";
  teamsOfUser.userId = "u1";
  model::WebhookFilter webhooks, webhooksOfTask;
  webhooks.limit = webhooksOfTask.limit = 20;
  webhooksOfTask.taskId = "t1";
  model::PersonalAccessTokenFilter tokens, tokensOfUser;
  tokens.limit = tokensOfUser.limit = 20;
  tokensOfUser.userId = "u1";

  return {
      executions("executions", {}),
      executions("executions of a project", byProject),
      executions("executions of a task", byTask),
      executions("executions by status", byStatus),
      executions("executions of a parent", byParent),
      executions("executions not ended", byEnded),
      executions("executions of a project by status", byProjectAndStatus),
      executions("executions, a project member", {}, "u1"),
      executions("executions of a task, a project member", byTask, "u1"),
      {"sub-executions", [subs](Store& s) {
         ReadSubExecutionReportEntities(s, nullptr, subs, std::nullopt);
         ReadSubExecutionReportEntityCount(s, nullptr, subs, std::nullopt);
       }},
      {"sub-executions, a project member", [subs](Store& s) {
         ReadSubExecutionReportEntities(s, nullptr, subs, "u1");
         ReadSubExecutionReportEntityCount(s, nullptr, subs, "u1");
       }},
      {"tasks", [ctx, tasks](Store& s) {
         ReadTaskReportEntities(s, ctx, nullptr, tasks, std::nullopt, false);
         ReadTaskReportEntityCount(s, ctx, nullptr, tasks, std::nullopt);
       }},
      {"tasks of a project", [ctx, tasksOfProject](Store& s) {
         ReadTaskReportEntities(s, ctx, nullptr, tasksOfProject, std::nullopt, false);
         ReadTaskReportEntityCount(s, ctx, nullptr, tasksOfProject, std::nullopt);
       }},
      {"tasks, a project member", [ctx, tasks](Store& s) {
         ReadTaskReportEntities(s, ctx, nullptr, tasks, "u1", false);
         ReadTaskReportEntityCount(s, ctx, nullptr, tasks, "u1");
       }},
      {"projects", [ctx, projects](Store& s) {
         ReadProjectReportEntities(s, ctx, nullptr, projects, std::nullopt, false);
         ReadProjectReportEntityCount(s, ctx, nullptr, projects, std::nullopt);
       }},
      {"projects, a project member", [ctx, projects](Store& s) {
         ReadProjectReportEntities(s, ctx, nullptr, projects, "u1", false);
         ReadProjectReportEntityCount(s, ctx, nullptr, projects, "u1");
       }},
      {"users", [users](Store& s) {
         ReadUserReportEntities(s, nullptr, users);
         ReadUserReportEntityCount(s, nullptr, users);
       }},
      {"teams", [teams](Store& s) {
         ReadTeamReportEntities(s, nullptr, teams);
         ReadTeamReportEntityCount(s, nullptr, teams);
       }},
      {"members of a team", [members](Store& s) {
         ReadTeamUserReportEntities(s, nullptr, members);
         ReadTeamUserReportEntityCount(s, nullptr, members);
       }},
      {"teams of a user", [teamsOfUser](Store& s) {
         ReadTeamUserReportEntities(s, nullptr, teamsOfUser);
         ReadTeamUserReportEntityCount(s, nullptr, teamsOfUser);
       }},
      {"webhooks", [webhooks](Store& s) {
         ReadWebhookReportEntities(s, nullptr, webhooks, std::nullopt);
         ReadWebhookReportEntityCount(s, nullptr, webhooks, std::nullopt);
       }},
      {"webhooks of a task", [webhooksOfTask](Store& s) {
         ReadWebhookReportEntities(s, nullptr, webhooksOfTask, std::nullopt);
         ReadWebhookReportEntityCount(s, nullptr, webhooksOfTask, std::nullopt);
       }},
      {"webhooks, a project member", [webhooks](Store& s) {
         ReadWebhookReportEntities(s, nullptr, webhooks, "u1");
         ReadWebhookReportEntityCount(s, nullptr, webhooks, "u1");
       }},
      {"personal access tokens", [tokens](Store& s) {
         ReadPersonalAccessTokenReportEntities(s, nullptr, tokens, std::nullopt);
         ReadPersonalAccessTokenReportEntityCount(s, nullptr, tokens, std::nullopt);
       }},
      {"personal access tokens of a user", [tokensOfUser](Store& s) {
         ReadPersonalAccessTokenReportEntities(s, nullptr, tokensOfUser, "u1");
         ReadPersonalAccessTokenReportEntityCount(s, nullptr, tokensOfUser, "u1");
       }},
  };
}

TEST_P(QueryPlanTest, ListReadsUseAnIndexForEveryTable) {
  Store& s = OpenStore();
  for (const ListRead& read : ListReads()) {
    SCOPED_TRACE(read.name);
    const std::vector<Statement> statements = StatementsOf(s, read);
    EXPECT_FALSE(statements.empty());
    for (const Statement& st : statements) {
      for (const std::string& line : WholeTableReads(s, st, read.whole)) ADD_FAILURE() << line << "\n  in: " << st.sql;
    }
  }
}

QUARVEL_STORE_TEST_SUITE(QueryPlanTest);

}  // namespace
}  // namespace quarvel::store
