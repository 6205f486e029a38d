/*
 * Checks the sub_execution functions against a real database on each backend. Open seeds three
 * projects that differ in their filters, three nodes and two databases; Run stores a task with a
 * pending execution; FanOut calls the three creation functions and returns the headers in running
 * order. The tests then end, rename or delete targets and read the rows back. The expected ids
 * depend on the seeded names, tags and node types, so a change to Open can alter results in
 * several tests.
 */
#include "internal/store/sub_execution.h"

#include <gtest/gtest.h>

#include "internal/store/execution.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/tool.h"

namespace quarvel::store {
namespace {

using namespace tasktest;

class SubExecutionStoreTest : public StoreTest {
 protected:
  Store& Open() {
    Store& s = OpenStore();
    s.Write(nullptr, [&](Tx& tx) {
      Project(tx, "open", "Open", true, true);  // empty filters: every target
      Project(tx, "closed", "Closed");          // null filters: no target
      Project(tx, "narrow", "Narrow", true, true);
      // The narrow project admits all but what these two rows exclude: N-U2 for its prod tag, and
      // the database db1.
      ProjectFilterRow(tx, "project_node_filter_tag_name", "narrow", "prod", "E");
      ProjectFilterRow(tx, "project_database_filter_database_name", "narrow", "db1", "E");
      Node(tx, "N-U1", "unix1", "UNIX", {"web"});
      Node(tx, "N-U2", "unix2", "UNIX", {"prod", "web"});
      Node(tx, "N-W1", "win1", "WINDOWS");
      TargetDatabase(tx, "D1", "db1", {"test"});
      TargetDatabase(tx, "D2", "db2");
    });
    return s;
  }

  // A task of the kind in the project, and a new PENDING execution of it.
  model::ExecutionId Run(Store& s, const std::string& projectId, const model::TaskEdit& edit, const std::string& executionId) {
    // The report test relies on this form: it adds an item to the task of execution E-open under
    // the id T-E-open.
    const std::string taskId = "T-" + executionId;
    CreateTask(s, taskId, projectId, edit);
    entity::ExecutionEntity e;
    e.ExecutionId = executionId;
    e.CreationTs = kNow;
    // One more than the creation time, so a test can tell whether the fan-out copied each
    // timestamp from its own column.
    e.UpdateTs = kNow + 1;
    e.TaskId = taskId;
    e.TechProjectId = projectId;
    e.ExecutionStatus = model::ExecutionStatus::Pending;
    CreateExecutionEntity(s, nullptr, e);
    return executionId;
  }

  // The fan-out of the execution's kind, as the service calls it; the headers it then runs.
  std::vector<entity::SubExecutionHeaderEntity> FanOut(Store& s, const model::ExecutionId& id,
                                                       const std::optional<model::ExecutionId>& failed = std::nullopt) {
    // All three run whatever the task's kind; the kind conditions in their SQL let at most one of
    // them insert rows. They get the same tx, so the whole fan-out is one transaction.
    s.Write(nullptr, [&](Tx& tx) {
      CreateSubExecutionEntitiesFromNodeFilter(s, &tx, id, failed);
      CreateSubExecutionEntitiesFromDatabaseFilter(s, &tx, id, failed);
      CreateSubExecutionEntitiesFromQueries(s, &tx, id);
    });
    return ReadSubExecutionHeaderEntities(s, nullptr, id);
  }

  // Keeps the order of the rows, so comparing the result also checks the running order.
  static std::vector<std::string> Ids(const std::vector<entity::SubExecutionHeaderEntity>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.SubExecutionId);
    return ids;
  }

  // Fills in just the part of the edit that belongs to the type. The four lists of a filter are
  // names to include, tags to include, names to exclude and tags to exclude; with all four empty,
  // the task admits every target of its kind. Types without node or database targets ignore the
  // filter.
  static model::TaskEdit Nodes(const std::string& type, model::SetFilter filter = {}) {
    model::TaskEdit e = Edit(type, type);
    const model::ScriptTask script{"x", model::NodeSetFilter{filter}, {}, model::LogOutput::Always, 0, 0};
    if (type == "COMMAND") e.commandTask = model::CommandTask{"x", model::NodeSetFilter{filter}, {}, model::LogOutput::Always, 0, 0};
    if (type == "BASH_SCRIPT") e.bashScriptTask = model::BashScriptTask{script};
    if (type == "POWERSHELL_SCRIPT") e.powershellScriptTask = model::PowershellScriptTask{script};
    if (type == "ANSIBLE_PLAYBOOK")
      e.ansiblePlaybookTask = model::AnsiblePlaybookTask{{}, model::PlaybookSource::Inline, "x", {}, false, model::NodeSetFilter{filter}, {}, model::LogOutput::Always, 0, 0};
    if (type == "SQL_SCRIPT") e.sqlScriptTask = model::SqlScriptTask{"x", model::DatabaseSetFilter{filter}, {}, model::LogOutput::Always, 0, 0};
    if (type == "SQL_REPORT") e.sqlReportTask = model::SqlReportTask{};
    if (type == "HTTP_REQUEST") e.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false, model::LogHttpResponse::Never};
    if (type == "WORKFLOW") e.workflowTask = model::WorkflowTask{};
    if (type == "LOCAL_COMMAND") e.localCommandTask = model::LocalCommandTask{true, "x", {}, {}, model::LogOutput::Always, 0, 0};
    return e;
  }
};

TEST_P(SubExecutionStoreTest, NodeAndDatabaseFanOutFollowKindAndBothFilters) {
  Store& s = Open();
  using V = std::vector<std::string>;
  struct Case {
    const char* project;
    model::TaskEdit task;
    V targets;
  };
  // Expected ids are in running order, here the order of the ids. Including the tag web and
  // excluding the name unix1 leaves N-U2, since both UNIX nodes carry web. The last four kinds
  // reach no node or database, and the report has no items, so they expect nothing.
  const Case cases[] = {
      {"open", Nodes("BASH_SCRIPT"), {"N-U1", "N-U2"}},
      {"open", Nodes("POWERSHELL_SCRIPT"), {"N-W1"}},
      {"open", Nodes("COMMAND"), {"N-U1", "N-U2", "N-W1"}},
      {"open", Nodes("ANSIBLE_PLAYBOOK"), {"N-U1", "N-U2", "N-W1"}},
      {"open", Nodes("COMMAND", {{"unix1"}, {}, {}, {}}), {"N-U1"}},
      {"open", Nodes("COMMAND", {{}, {"web"}, {"unix1"}, {}}), {"N-U2"}},
      {"open", Nodes("COMMAND", {{"nothing"}, {}, {}, {}}), {}},
      {"closed", Nodes("COMMAND"), {}},
      {"closed", Nodes("BASH_SCRIPT"), {}},
      // Named by the task, excluded by the project's tag.
      {"narrow", Nodes("COMMAND", {{"unix2", "win1"}, {}, {}, {}}), {"N-W1"}},
      {"open", Nodes("SQL_SCRIPT"), {"D1", "D2"}},
      {"open", Nodes("SQL_SCRIPT", {{}, {}, {}, {"test"}}), {"D2"}},
      {"closed", Nodes("SQL_SCRIPT"), {}},
      {"narrow", Nodes("SQL_SCRIPT"), {"D2"}},
      {"open", Nodes("LOCAL_COMMAND"), {}},
      {"open", Nodes("HTTP_REQUEST"), {}},
      {"open", Nodes("WORKFLOW"), {}},
      {"open", Nodes("SQL_REPORT"), {}},
  };
  // Numbers the executions E0, E1 and so on by position in the table. The checks after the loop
  // read E2, the unfiltered COMMAND case, and E10, the unfiltered SQL_SCRIPT case, so a case put
  // in before them shifts what they read.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.project) + " " + std::string(model::ToString(c.task.taskType)) + " #" + std::to_string(n));
    EXPECT_EQ(Ids(FanOut(s, Run(s, c.project, c.task, "E" + std::to_string(n++)))), c.targets);
  }

  // The rows of one fan-out.
  model::SubExecutionFilter f;
  f.executionId = "E2";
  const auto rows = ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  // All rows have order 0, so the names decide: unix1 comes before unix2 and win1.
  const model::SubExecutionReport first = rows[0].Fill();
  EXPECT_EQ(first.subExecutionId, "N-U1");
  EXPECT_EQ(first.nodeId, std::optional<std::string>("N-U1"));
  EXPECT_FALSE(first.databaseId.has_value());
  EXPECT_EQ(first.title, std::optional<std::string>("unix1"));
  EXPECT_EQ(first.orderId, 0);
  EXPECT_EQ(first.retryCount, 0);
  EXPECT_EQ(first.executionStatus, model::ExecutionStatus::Pending);
  EXPECT_EQ(first.creationTs, kNow);
  EXPECT_EQ(first.updateTs, kNow + 1);
  // The fan-out leaves these columns unset: nothing has run yet, and a node target has no chart
  // size.
  EXPECT_FALSE(first.startTs || first.endTs || first.endReport || first.baseWidth || first.height);
  EXPECT_EQ(first.nodeName, std::optional<std::string>("unix1"));
  EXPECT_EQ(first.nodeSourceId, std::optional<std::string>("internal"));
  f.executionId = "E10";
  // Both rows have order 0 and no node name, so the database name decides and db1 comes first.
  const auto database = ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt).at(0).Fill();
  EXPECT_EQ(database.databaseId, std::optional<std::string>("D1"));
  EXPECT_EQ(database.databaseName, std::optional<std::string>("db1"));
  EXPECT_EQ(database.title, std::optional<std::string>("db1"));
}

TEST_P(SubExecutionStoreTest, RetryRunsOnlyTheTargetsThatFailedAndStillPassTheFilters) {
  Store& s = Open();
  // With a third UNIX node there is one target that ended well, one that failed, and one that
  // failed but is excluded later.
  s.Write(nullptr, [](Tx& tx) { Node(tx, "N-U3", "unix3", "UNIX"); });
  const auto failed = Run(s, "open", Nodes("BASH_SCRIPT"), "F");
  FanOut(s, failed);
  EndSubExecution(s, failed, "N-U1", model::ExecutionStatus::Failed, "");
  EndSubExecution(s, failed, "N-U2", model::ExecutionStatus::Failed, "");
  EndSubExecution(s, failed, "N-U3", model::ExecutionStatus::Done, "");
  // N-U2 failed but the task now excludes it.
  model::TaskEdit retry = Nodes("BASH_SCRIPT", {{}, {}, {"unix2"}, {}});
  // N-U1 alone passes every condition: the new filter drops N-U2, N-U3 is DONE, and N-W1 was not
  // part of the failed execution.
  EXPECT_EQ(Ids(FanOut(s, Run(s, "open", retry, "R"), failed)), std::vector<std::string>{"N-U1"});

  // D1 is left PENDING here, which shows that a retry asks for FAILED and not for everything that
  // is not DONE.
  const auto failedScript = Run(s, "open", Nodes("SQL_SCRIPT"), "FS");
  FanOut(s, failedScript);
  EndSubExecution(s, failedScript, "D2", model::ExecutionStatus::Failed, "");
  EXPECT_EQ(Ids(FanOut(s, Run(s, "open", Nodes("SQL_SCRIPT"), "RS"), failedScript)), std::vector<std::string>{"D2"});
}

TEST_P(SubExecutionStoreTest, ReportItemsRunInTheirNumericOrderWithTheDatabasesTheProjectAdmits) {
  Store& s = Open();
  model::TaskEdit report = Nodes("SQL_REPORT");
  // The three items get the order numbers 0 to 2 from their places in the list, and nodb names no
  // stored database.
  report.sqlReportTask->items = {model::SqlReportTaskItem{model::Chart{model::ChartType::Bar, "first", "q", "db1", 800, 300, {}, false, false}},
                                 model::SqlReportTaskItem{model::Chart{model::ChartType::Table, "missing", "q", "nodb", 10, 20, {}, false, false}},
                                 model::SqlReportTaskItem{model::Chart{model::ChartType::Line, "third", "q", "db2", 30, 40, {}, false, false}}};
  // A two-digit number is needed to tell the orders apart: as texts the ids sort 0, 1, 10, 2, as
  // numbers 0, 1, 2, 10. The list would give a fourth item the number 3, so this one is stored on
  // its own, and that must happen before the fan-out reads the items.
  const auto addTenth = [&](const std::string& taskId) {
    entity::TaskSqlReportItemEntity tenth;
    tenth.TaskId = taskId;
    tenth.OrderId = 10;
    tenth.Load(model::SqlReportTaskItem{model::Chart{model::ChartType::Bar, "tenth", "q", "db2", 1, 2, {}, false, false}});
    CreateTaskSqlReportItemEntity(s, nullptr, tenth);
  };
  struct Case {
    const char* project;
    std::vector<std::optional<std::string>> databases;  // of items 0, 1, 2 and 10
  };
  const Case cases[] = {
      {"open", {"D1", std::nullopt, "D2", "D2"}},
      {"narrow", {std::nullopt, std::nullopt, "D2", "D2"}},  // db1 excluded by the project
      {"closed", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},  // the project admits no database
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    const std::string id = std::string("E-") + c.project;
    Run(s, c.project, report, id);
    addTenth("T-" + id);
    const auto headers = FanOut(s, id, "any-failed-execution");  // a retry does not restrict items
    // Every project gets all four items, even closed; the filter decides only which database an
    // item carries.
    ASSERT_EQ(Ids(headers), (std::vector<std::string>{"0", "1", "2", "10"}));
    for (std::size_t i = 0; i < headers.size(); ++i) EXPECT_EQ(headers[i].DatabaseId, c.databases[i]) << i;
    EXPECT_EQ(headers[3].OrderId, 10);
  }
  model::SubExecutionFilter f;
  f.executionId = "E-open";
  const auto rows = ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].Title, std::optional<std::string>("first"));
  EXPECT_EQ(rows[0].BaseWidth, 800);
  EXPECT_EQ(rows[0].Height, 300);
  // An item has no count at all, where a node or database target starts at 0.
  EXPECT_FALSE(rows[0].RetryCount.has_value());
  EXPECT_FALSE(rows[0].NodeId.has_value());
  EXPECT_EQ(rows[3].SubExecutionId, "10");
}

TEST_P(SubExecutionStoreTest, ListShowsCurrentNamesFiltersScopesAndPages) {
  Store& s = Open();
  const auto id = Run(s, "open", Nodes("COMMAND"), "E");
  FanOut(s, id);
  EndSubExecution(s, id, "N-W1", model::ExecutionStatus::Failed, "boom");
  // These changes come after the fan-out, so the list must combine what was copied then with what
  // the node table says now.
  s.Write(nullptr, [](Tx& tx) {
    tx.Exec("UPDATE node SET name = 'renamed' WHERE node_id = 'N-U2'");
    tx.Exec("DELETE FROM node WHERE node_id = 'N-U1'");
    User(tx, "viewer");
    User(tx, "stranger");
    Role(tx, "open", "viewer", "VIEWER");
  });
  model::SubExecutionFilter f;
  f.executionId = id;
  auto rows = ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt);
  ASSERT_EQ(rows.size(), 3u);
  // Order: the deleted node (no name) first on SQLite and last on PostgreSQL; the others by name.
  std::map<std::string, model::SubExecutionReport> byId;
  // Looking rows up by id keeps the checks free of the backend's NULL order.
  for (const auto& r : rows) byId[r.SubExecutionId] = r.Fill();
  // The sub-execution outlives its node: the stored id stays, while the joined name and source are
  // absent.
  EXPECT_FALSE(byId["N-U1"].nodeName.has_value());
  EXPECT_FALSE(byId["N-U1"].nodeSourceId.has_value());
  EXPECT_EQ(byId["N-U1"].nodeId, std::optional<std::string>("N-U1"));
  EXPECT_EQ(byId["N-U2"].title, std::optional<std::string>("unix2"));
  EXPECT_EQ(byId["N-U2"].nodeName, std::optional<std::string>("renamed"));
  EXPECT_EQ(byId["N-W1"].endReport, std::optional<std::string>("boom"));
  // Leaves out the deleted node, whose place differs by backend; the others must come as renamed,
  // then win1.
  const auto named = [&](const auto& list) {
    std::vector<std::string> ids;
    for (const auto& r : list)
      if (r.NodeName) ids.push_back(r.SubExecutionId);
    return ids;
  };
  EXPECT_EQ(named(rows), (std::vector<std::string>{"N-U2", "N-W1"}));

  // Two statuses are asked for, but only N-W1 has either of them.
  f.executionStatusList = {model::ExecutionStatus::Failed, model::ExecutionStatus::Done};
  EXPECT_EQ(ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt).size(), 1u);
  EXPECT_EQ(ReadSubExecutionReportEntityCount(s, tool::Context::Background(), nullptr, f, std::nullopt), 1);
  f.executionStatusList.clear();
  f.subExecutionId = "N-U2";
  EXPECT_EQ(ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt).at(0).SubExecutionId,
            "N-U2");
  f.subExecutionId.reset();
  // The scope goes by project, so viewer sees all three rows, the deleted node's included.
  EXPECT_EQ(ReadSubExecutionReportEntityCount(s, tool::Context::Background(), nullptr, f, "viewer"), 3);
  EXPECT_TRUE(ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, "stranger").empty());
  EXPECT_EQ(ReadSubExecutionReportEntityCount(s, tool::Context::Background(), nullptr, f, "stranger"), 0);
  // Skipping two of three rows leaves one for the page, while the count ignores both settings.
  f.limit = 1;
  f.offset = 2;
  EXPECT_EQ(ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, "viewer").size(), 1u);
  EXPECT_EQ(ReadSubExecutionReportEntityCount(s, tool::Context::Background(), nullptr, f, std::nullopt), 3);
}

TEST_P(SubExecutionStoreTest, StartEndAndRetriesOfOneTarget) {
  Store& s = Open();
  entity::ExecutionEntity e;
  e.ExecutionId = "E";
  e.TaskId = "T";
  e.ExecutionStatus = model::ExecutionStatus::Running;
  CreateTask(s, "T", "open", Nodes("COMMAND"));
  CreateExecutionEntity(s, nullptr, e);
  // This row is made directly and not by a fan-out, so that it can hold an earlier end report.
  // D-gone has no row in the database table, so no database name is joined to it.
  entity::SubExecutionEntity item;
  item.ExecutionId = "E";
  item.SubExecutionId = "3";
  item.Title = "chart";
  item.BaseWidth = 100;
  item.Height = 50;
  item.OrderId = 3;
  item.DatabaseId = "D-gone";
  item.CreationTs = kNow;
  item.UpdateTs = kNow;
  item.ExecutionStatus = model::ExecutionStatus::Pending;
  item.EndReport = "earlier";
  CreateSubExecutionEntity(s, nullptr, item);
  // A copy of the report item turned into a node target, with a count of 0 where item leaves the
  // count unset.
  entity::SubExecutionEntity node = item;
  node.SubExecutionId = "N-U1";
  node.NodeId = "N-U1";
  node.DatabaseId.reset();
  node.RetryCount = 0;
  node.OrderId = 0;
  CreateSubExecutionEntity(s, nullptr, node);

  model::SubExecutionFilter f;
  f.executionId = "E";
  // A missing row makes at(0) throw, which fails the test. Each call replaces the id left in f by
  // the one before.
  const auto read = [&](const std::string& id) {
    f.subExecutionId = id;
    return ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, f, std::nullopt).at(0);
  };
  // Comparing JSON checks many fields at once. The expected report holds just the stored part of
  // item, with no joined names.
  EXPECT_EQ(model::ToJson(read("3").Fill()), model::ToJson([&] {
              model::SubExecutionReport r;
              static_cast<model::SubExecution&>(r) = item.Fill();
              return r;
            }()));

  const std::int64_t before = tool::NowNs();
  StartSubExecution(s, "E", "N-U1");
  entity::SubExecutionReportEntity started = read("N-U1");
  EXPECT_EQ(started.ExecutionStatus, model::ExecutionStatus::Running);
  ASSERT_TRUE(started.StartTs.has_value());
  EXPECT_GE(*started.StartTs, before);
  // One clock reading fills both columns, so they must be equal and not just close.
  EXPECT_EQ(started.UpdateTs, *started.StartTs);
  EndSubExecution(s, "E", "N-U1", model::ExecutionStatus::Done, "done");
  const entity::SubExecutionReportEntity ended = read("N-U1");
  EXPECT_EQ(ended.StartTs, started.StartTs);
  EXPECT_GE(*ended.EndTs, *started.StartTs);
  EXPECT_EQ(ended.EndReport, std::optional<std::string>("done"));

  // Never started, and an empty report keeps the earlier one.
  EndSubExecution(s, "E", "3", model::ExecutionStatus::Aborted, "");
  const entity::SubExecutionReportEntity aborted = read("3");
  EXPECT_EQ(aborted.ExecutionStatus, model::ExecutionStatus::Aborted);
  // No start was stored, so the end time fills both columns.
  EXPECT_EQ(aborted.StartTs, aborted.EndTs);
  EXPECT_EQ(aborted.EndReport, std::optional<std::string>("earlier"));

  IncrementSubExecutionRetryCount(s, "E", "N-U1");
  IncrementSubExecutionRetryCount(s, "E", "3");
  // 0 + 1 gives 1, while item 3 holds NULL and NULL + 1 stays NULL.
  EXPECT_EQ(read("N-U1").RetryCount, 1);
  EXPECT_FALSE(read("3").RetryCount.has_value());
  // Rows that do not exist change nothing.
  const auto rows = TableRows(s, "sub_execution");
  // Each of these calls has one id right and the other wrong, so an update that matched on half
  // the key would change a stored row and the two snapshots would differ.
  EXPECT_NO_THROW(StartSubExecution(s, "E", "nope"));
  EXPECT_NO_THROW(EndSubExecution(s, "nope", "3", model::ExecutionStatus::Done, "x"));
  EXPECT_NO_THROW(IncrementSubExecutionRetryCount(s, "E", "nope"));
  EXPECT_EQ(TableRows(s, "sub_execution"), rows);
}

// Runs each test once per backend, with the backend's name in the test name.
QUARVEL_STORE_TEST_SUITE(SubExecutionStoreTest);

}  // namespace
}  // namespace quarvel::store
