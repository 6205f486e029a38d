// The list reads, each page and its count, for the filter shapes the lists are used with: they
// read through an index, so that their cost follows the page and the filter, not the number of
// rows stored (a read whose index is missing fails here), and they stop when their context ends.
//
// SQLite: no table is scanned whole ("SCAN t" without an index). PostgreSQL, which prefers a
// sequential scan of a small table, plans with sequential scans priced out: one left in the plan
// means no index serves the read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "internal/service/serviceerror/common.h"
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
  std::function<void(Store&, const tool::Context&)> run;  // the page and its count
  // Tables the read may read whole, by name and alias: the execution counts sum the counters of
  // every task, which costs the number of tasks whatever the history.
  std::vector<std::string> whole = {};
};

// The statements a read runs.
std::vector<Statement> StatementsOf(Store& s, const ListRead& read) {
  std::vector<Statement> statements;
  ObserveQueries([&](std::string_view sql, const Params& params) { statements.push_back({std::string(sql), params}); });
  try {
    read.run(s, tool::Context::Background());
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

class ListReadTest : public StoreTest {};

// A list read whose page and count take the same arguments: list(s, ctx, nullptr, args...).
template <class List, class Count, class... Args>
ListRead Paged(std::string name, List list, Count count, Args... args) {
  return {std::move(name), [=](Store& s, const tool::Context& ctx) {
            list(s, ctx, nullptr, args...);
            count(s, ctx, nullptr, args...);
          }};
}

std::vector<ListRead> ListReads() {
  const std::optional<model::UserId> anyone, member = "u1";
  std::vector<ListRead> reads;
  const auto executions = [&](const char* name, model::ExecutionFilter f) {
    f.limit = 20;
    for (const auto& user : {anyone, member}) {
      ListRead read = Paged(std::string(name) + (user ? ", a project member" : ""), ReadExecutionReportEntities,
                            ReadExecutionReportEntityCount, f, user);
      read.whole = {"task", "t"};
      reads.push_back(std::move(read));
    }
  };
  model::ExecutionFilter byProject, byTask, byStatus, byParent, byEnded, byProjectAndStatus;
  byProject.projectId = "p1";
  byTask.taskId = "t1";
  byStatus.executionStatusList = {model::ExecutionStatus::Failed};
  byParent.parentExecutionId = "e1";
  byEnded.hasEnded = false;
  byProjectAndStatus.projectId = "p1";
  byProjectAndStatus.executionStatusList = {model::ExecutionStatus::Running};
  executions("executions", {});
  executions("executions of a project", byProject);
  executions("executions of a task", byTask);
  executions("executions by status", byStatus);
  executions("executions of a parent", byParent);
  executions("executions not ended", byEnded);
  executions("executions of a project by status", byProjectAndStatus);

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

  for (const auto& user : {anyone, member}) {
    const std::string who = user ? ", a project member" : "";
    reads.push_back(Paged("sub-executions" + who, ReadSubExecutionReportEntities, ReadSubExecutionReportEntityCount, subs, user));
    reads.push_back(Paged("webhooks" + who, ReadWebhookReportEntities, ReadWebhookReportEntityCount, webhooks, user));
    for (const model::TaskFilter& f : {tasks, tasksOfProject}) {
      reads.push_back(
          {"tasks" + std::string(f.projectId ? " of a project" : "") + who, [f, user](Store& s, const tool::Context& ctx) {
             ReadTaskReportEntities(s, ctx, nullptr, f, user, false);
             ReadTaskReportEntityCount(s, ctx, nullptr, f, user);
           }});
    }
    reads.push_back({"projects" + who, [projects, user](Store& s, const tool::Context& ctx) {
                       ReadProjectReportEntities(s, ctx, nullptr, projects, user, false);
                       ReadProjectReportEntityCount(s, ctx, nullptr, projects, user);
                     }});
  }
  reads.push_back(Paged("webhooks of a task", ReadWebhookReportEntities, ReadWebhookReportEntityCount, webhooksOfTask, anyone));
  reads.push_back(Paged("users", ReadUserReportEntities, ReadUserReportEntityCount, users));
  reads.push_back(Paged("teams", ReadTeamReportEntities, ReadTeamReportEntityCount, teams));
  reads.push_back(Paged("members of a team", ReadTeamUserReportEntities, ReadTeamUserReportEntityCount, members));
  reads.push_back(Paged("teams of a user", ReadTeamUserReportEntities, ReadTeamUserReportEntityCount, teamsOfUser));
  reads.push_back(Paged("personal access tokens", ReadPersonalAccessTokenReportEntities, ReadPersonalAccessTokenReportEntityCount,
                        tokens, anyone));
  reads.push_back(Paged("personal access tokens of a user", ReadPersonalAccessTokenReportEntities,
                        ReadPersonalAccessTokenReportEntityCount, tokensOfUser, member));
  return reads;
}

TEST_P(ListReadTest, EveryTableIsReadThroughAnIndex) {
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

// A read whose context has ended (a client gone) is not started.
TEST_P(ListReadTest, AnEndedContextStopsEveryRead) {
  Store& s = OpenStore();
  const tool::Context ended = tool::Context::WithCancel(tool::Context());
  ended.Cancel();
  for (const ListRead& read : ListReads()) {
    SCOPED_TRACE(read.name);
    try {
      read.run(s, ended);
      ADD_FAILURE() << "the read ran";
    } catch (const Error& e) {
      EXPECT_TRUE(Is(e, serviceerror::ErrAborted)) << e.what();
    }
  }
}

QUARVEL_STORE_TEST_SUITE(ListReadTest);

}  // namespace
}  // namespace quarvel::store
