// SQL_SCRIPT and SQL_REPORT tasks run through the service on the PostgreSQL and MariaDB test
// servers of scripts/test-services.sh, on both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/service/credential.h"
#include "internal/service/database.h"
#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/node.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/sql_test_targets.h"
#include "internal/service/sub_execution.h"
#include "internal/sqlConnector/connector.h"
#include "internal/sshManager/test_sshd.h"
#include "internal/store/execution.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace store::tasktest;
using model::ExecutionStatus;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each test goes through the real service: AddScript or AddReport stores a task, Run starts it and
// gives the execution's id, WaitEnd waits for its end, and Log and Subs read what it left. The
// tasks pick their databases by name, so SetUp has to create pg, maria and my first.
class SqlExecutorTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be checked here
    // before going on.
    if (IsSkipped()) return;
    pg_ = sqltest::PostgresqlTarget("pg");
    maria_ = sqltest::MariadbTarget("maria");
    if (!pg_ || !maria_) GTEST_SKIP() << "no PostgreSQL or MariaDB test server (run through make test)";
    Service& s = OpenService();
    s.Start();
    store_->Write(nullptr, [&](store::Tx& tx) { Project(tx, "p", "P", false, true); });
    CreateDatabase(s, *pg_);
    CreateDatabase(s, *maria_);
    // The MariaDB target once more under the MySQL type, so that scripts also run through that
    // type.
    CreateDatabase(s, *sqltest::MariadbTarget("my", model::DatabaseType::Mysql));
  }

  void AddScript(const std::string& id, const std::vector<std::string>& databases, const std::string& content,
                 std::int64_t maxRetries = 0) {
    model::TaskEdit edit = Edit(id, "SQL_SCRIPT");
    edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
    model::SqlScriptTask& task = edit.sqlScriptTask.emplace();
    task.content = content;
    task.databaseSetFilter.emplace().names = databases;
    // Log needs the file after the run: with OnFailureOrAbort the file of a target that ended DONE
    // is deleted, and with Never none is created.
    task.logOutput = model::LogOutput::Always;
    task.maxRetries = maxRetries;
    store::tasktest::CreateTask(*store_, id, "p", edit);
  }

  // Gives every report the parameter N with the value 41, which the queries reach as :QVP_N. A
  // chart's position in the list becomes the orderId of its sub-execution, by which the test finds
  // its result again.
  void AddReport(const std::string& id, const std::vector<model::Chart>& charts) {
    model::TaskEdit edit = Edit(id, "SQL_REPORT");
    edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
    model::Parameter n;
    n.parameterName = "N";
    n.parameterType = model::ParameterType::Integer;
    n.integerParameter = model::IntegerParameter{41, 0, 100};
    edit.parameters.push_back(n);
    auto& report = edit.sqlReportTask.emplace();
    for (const model::Chart& chart : charts) report.items.push_back({chart});
    store::tasktest::CreateTask(*store_, id, "p", edit);
  }

  static model::Chart ChartOn(const std::string& database, const std::string& sql) {
    model::Chart chart;
    chart.chartType = model::ChartType::Line;
    chart.databaseName = database;
    chart.sqlQuery = sql;
    return chart;
  }

  // Returns while the execution may still be running, which the abort test needs; the outcome is
  // settled only after WaitEnd.
  std::string Run(const std::string& taskId) {
    model::InternalExecutionNew request;
    request.taskId = taskId;
    return CreateAndRunExecution(*service_, request, std::nullopt, std::nullopt).executionId;
  }

  entity::ExecutionEntity WaitEnd(const std::string& id) {
    // A wait that runs out is reported with the execution's id but does not stop the test; the
    // entity is then read as it stands.
    EXPECT_TRUE(WaitUntil([&] { return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id).EndTs.has_value(); })) << id;
    return store::ReadExecutionEntity(*store_, tool::Context::Background(), nullptr, id);
  }

  std::vector<model::SubExecutionReport> Subs(const std::string& executionId) {
    model::SubExecutionFilter filter;
    filter.executionId = executionId;
    return ReadSubExecutionReportBundle(*service_, tool::Context::Background(), filter, std::nullopt).items;
  }

  // The database's log as "<kind> <text>", without the end marker.
  Lines Log(const std::string& executionId, const std::string& databaseName) {
    model::DatabaseFilter filter;
    filter.name = databaseName;
    // The log file is named by the database's id, so the name is looked up first; at(0) throws if
    // no database has it.
    const std::string id = ReadDatabaseReportBundle(*service_, tool::Context::Background(), filter).items.at(0).databaseId;
    std::ifstream in(fs::path(config_->GetLogsFolder()) / executionId / (id + ".log"));
    Lines lines;
    // A line's first character is its kind and its text starts at offset 29, so a line of 29
    // characters or fewer gives only the kind and a space. In the tests O marks a notice, E a
    // warning and C the executor's own lines.
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) lines.push_back(line.substr(0, 1) + " " + (line.size() > 29 ? line.substr(29) : ""));
    return lines;
  }

  // Empty when the server is not available, in which case SetUp skips the test. Tests copy them
  // for a changed database or take their address and login for a direct connection.
  std::optional<model::DatabaseNew> pg_, maria_;
};

TEST_P(SqlExecutorTest, ScriptsRouteServerMessagesAndRollBackWhatFailed) {
  // The doubled backslash leaves \n for PostgreSQL's E string, so the warning has two lines and
  // gives two log lines of kind E, while the notice gives one of kind O.
  AddScript("notices", {"pg"}, "DO $$ BEGIN RAISE NOTICE 'hello'; RAISE WARNING E'two\\nlines'; END $$");
  const std::string ok = Run("notices");
  EXPECT_EQ(WaitEnd(ok).ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(Log(ok, "pg"), (Lines{"O hello", "E two", "E lines", "C Done"}));

  // Halfway through: the first insert is rolled back with the failed statement.
  AddScript("halfway", {"pg"},
            "CREATE TABLE IF NOT EXISTS halfway (n int); INSERT INTO halfway VALUES (1); SELECT 1/0; INSERT INTO halfway VALUES (2)");
  const std::string failed = Run("halfway");
  EXPECT_EQ(WaitEnd(failed).ExecutionStatus, ExecutionStatus::Failed);
  // PostgreSQL runs a request of several statements as one transaction, so the division error
  // undoes the CREATE TABLE too and the last insert is never reached. With maxRetries 0 there is
  // one attempt and so one line.
  EXPECT_EQ(Log(failed, "pg"), (Lines{"C Failed: division by zero"}));
  // A connection outside the service sees only what the script committed.
  const auto c = sqlConnector::Connect(tool::Context::Background(), sqlConnector::Engine::Postgresql,
                                       {pg_->postgresqlDatabase->host, pg_->postgresqlDatabase->port, pg_->postgresqlDatabase->user,
                                        *pg_->postgresqlDatabase->password, pg_->postgresqlDatabase->dbname},
                                       nullptr);
  struct Count : sqlConnector::RowReader {
    std::size_t rows = 0;
    void Columns(std::vector<std::string>) override {}
    void Row(std::vector<sqlConnector::Value>) override { ++rows; }
  } count;
  // The table itself must be gone, not just its row, so the query throws instead of giving zero
  // rows.
  EXPECT_THROW(c->Query(tool::Context::Background(), sqlConnector::ParseNamedQuery("SELECT * FROM halfway"), {}, count), Error);

  // Several statements in one request on MariaDB and MySQL; their changes are committed by the script.
  AddScript("multi", {"maria", "my"},
            "CREATE TABLE IF NOT EXISTS multi (n INT); INSERT INTO multi VALUES (1); INSERT INTO multi VALUES (2); COMMIT");
  // The task sets no maxWorkers, so both databases run at once. IF NOT EXISTS lets the later one
  // pass when both names reach the same schema.
  const std::string multi = Run("multi");
  EXPECT_EQ(WaitEnd(multi).ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(Log(multi, "maria"), (Lines{"C Done"}));
  EXPECT_EQ(Log(multi, "my"), (Lines{"C Done"}));
  // Without IF EXISTS the DROP fails on a missing table, so DONE here also shows that the table
  // outlived the script that made it.
  AddScript("cleanup", {"maria"}, "DROP TABLE multi");
  EXPECT_EQ(WaitEnd(Run("cleanup")).ExecutionStatus, ExecutionStatus::Done);
}

TEST_P(SqlExecutorTest, UnreachableDatabaseFailsEveryAttempt) {
  model::DatabaseNew down = *maria_;
  down.name = "down";
  down.mariadbDatabase->password = "wrong";
  CreateDatabase(*service_, down);
  // One retry means two attempts, hence three log lines: failure, retry notice, failure.
  AddScript("down", {"down"}, "SELECT 1", 1);
  const std::string id = Run("down");
  EXPECT_EQ(WaitEnd(id).ExecutionStatus, ExecutionStatus::Failed);
  const Lines log = Log(id, "down");
  ASSERT_EQ(log.size(), 3U);
  // rfind from position 0 matches only at the start of the line, which leaves the server's wording
  // after the error number open. The prefix shows that the wrong password is refused while the
  // database is being opened, before RunScript gets to its ping.
  EXPECT_EQ(log[0].rfind("C Failed: Unable to open database: Unable to initalize database (MariaDB ERROR 1045)", 0), 0U) << log[0];
  EXPECT_EQ(log[1], "C Retry #1, waiting 0 seconds");
  EXPECT_EQ(log[2], log[0]);
  // Counts retries, not attempts: two attempts give 1.
  EXPECT_EQ(Subs(id).at(0).retryCount.value_or(0), 1);
}

TEST_P(SqlExecutorTest, AbortEndsARunningScript) {
  AddScript("sleep", {"pg"}, "SELECT pg_sleep(600)");
  const std::string id = Run("sleep");
  // Aborting before the script runs would take another path, so the test waits for RUNNING. The
  // check for an empty list comes first because [0] needs an element.
  ASSERT_TRUE(WaitUntil([&] { return !Subs(id).empty() && Subs(id)[0].executionStatus == ExecutionStatus::Running; }));
  const auto start = std::chrono::steady_clock::now();
  AbortActiveExecution(*service_, id, std::nullopt);
  EXPECT_EQ(WaitEnd(id).ExecutionStatus, ExecutionStatus::Aborted);
  // Far below the 600 seconds of the sleep, so the abort must have cut the query short instead of
  // waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(Log(id, "pg").back(), "C Aborted");
}

TEST_P(SqlExecutorTest, ReportItemsWriteTypedChartData) {
  // The named query parser turns a doubled colon into a plain one, even inside quotes:
  // "1.5::::float8" reaches the server as "1.5::float8" and "03::04::05.5" as "03:04:05.5". A
  // single colon starts a parameter, as in :QVP_N.
  model::Chart typed = ChartOn("pg",
                               "SELECT :QVP_N + 1 AS n, 'x' AS label_c_month, 1.5::::float8 AS f, NULL::::int AS later, "
                               "'2024-01-02 03::04::05.5+00'::::timestamptz AS at_c_iweek, '\\x00ff'::::bytea AS raw "
                               "UNION ALL SELECT 1, 'y', 2.5, 7, NULL, NULL");
  typed.chartType = model::ChartType::Bar;
  // Counted from 1: column 3 is index 2, so f and the columns after it go to the second axis, n
  // and label to the first.
  typed.columnNumberSecondAxisStart = 3;
  typed.firstAxisBeginAtZeroFg = true;
  // Each item after the first covers one edge: no rows, a blank query, an unknown database, a
  // failing query and a parameter that does not exist.
  AddReport("report", {typed, ChartOn("maria", "SELECT CAST(:QVP_N AS SIGNED) AS n_C_DAY FROM DUAL WHERE 1 = 0"),
                       ChartOn("pg", "   "), ChartOn("unknown-db", "SELECT 1"), ChartOn("pg", "SELECT 1 FROM no_such_table"),
                       ChartOn("pg", "SELECT :QVP_MISSING")});
  const std::string id = Run("report");
  // One failed item is enough to fail the execution, while items 0 and 1 still end DONE on their
  // own.
  EXPECT_EQ(WaitEnd(id).ExecutionStatus, ExecutionStatus::Failed);
  std::map<std::int64_t, model::SubExecutionReport> subs;
  for (const auto& sub : Subs(id)) subs[sub.orderId] = sub;
  ASSERT_EQ(subs.size(), 6U);

  const model::SubExecutionChartData chart = ReadSubExecutionChartData(*service_, tool::Context::Background(), id, subs[0].subExecutionId);
  EXPECT_EQ(subs[0].executionStatus, ExecutionStatus::Done);
  // The first value of "later" is NULL, so its type waits for the 7 in the second row. The bytes
  // 00 ff of "raw" become "AP8=" and leave its type UNDEFINED.
  EXPECT_EQ(model::ToJson(chart),
            R"({"chartType":"BAR","columns":[)"
            R"({"name":"n","type":"INT64","format":"UNDEFINED","secondAxis":false,"values":[42,1]},)"
            R"({"name":"label","type":"STRING","format":"MONTH","secondAxis":false,"values":["x","y"]},)"
            R"({"name":"f","type":"FLOAT64","format":"UNDEFINED","secondAxis":true,"values":[1.5,2.5]},)"
            R"({"name":"later","type":"INT64","format":"UNDEFINED","secondAxis":true,"values":[null,7]},)"
            R"({"name":"at","type":"TIME","format":"IWEEK","secondAxis":true,"values":["2024-01-02T03:04:05.5Z",null]},)"
            R"({"name":"raw","type":"UNDEFINED","format":"UNDEFINED","secondAxis":true,"values":["AP8=",null]}],)"
            R"("rowCount":2,"firstAxisBeginAtZeroFg":true,"secondAxisBeginAtZeroFg":false})");

  // No row: the columns with null values; an upper-case suffix is no suffix.
  EXPECT_EQ(model::ToJson(ReadSubExecutionChartData(*service_, tool::Context::Background(), id, subs[1].subExecutionId).columns),
            R"([{"name":"n_C_DAY","type":"UNDEFINED","format":"UNDEFINED","secondAxis":false,"values":null}])");
  EXPECT_EQ(subs[1].executionStatus, ExecutionStatus::Done);

  EXPECT_EQ(subs[2].executionStatus, ExecutionStatus::Failed);
  EXPECT_EQ(subs[2].endReport, "Can't execute empty query");
  // A blank query is refused before it is sent, but the data file is still written, without
  // columns.
  EXPECT_FALSE(ReadSubExecutionChartData(*service_, tool::Context::Background(), id, subs[2].subExecutionId).columns);
  EXPECT_EQ(subs[3].endReport, "Unknown database");
  // An item without a database is ended before any query thread starts, so it has no data file to
  // read.
  EXPECT_THROW(ReadSubExecutionChartData(*service_, tool::Context::Background(), id, subs[3].subExecutionId), std::system_error);
  EXPECT_NE(subs[4].endReport.value_or("").find("no_such_table"), std::string::npos);
  EXPECT_NE(subs[5].endReport.value_or("").find("QVP_MISSING"), std::string::npos);
}

// Through a tunnel over the loopback OpenSSH server: the node sees the database servers at their
// own addresses.
TEST_P(SqlExecutorTest, ScriptsAndPingsThroughAnSshNode) {
  const auto sshd = sshManager::testsshd::TestSshd::FromEnv();
  if (!sshd) GTEST_SKIP() << "no test OpenSSH server (run through make test)";
  model::CredentialNew key;
  key.credentialType = model::CredentialType::Private;
  key.name = "key";
  key.privateKey = sshd->File("id_ed25519");
  model::NodeEdit node;
  node.name = "jump";
  node.sshConnectionProtocol = model::SshConnectionProtocol{sshd->user, sshd->host, sshd->ports[0], std::nullopt};
  node.credentialId = CreateCredential(*service_, key).credentialId;
  CreateInternalNode(*service_, node);
  for (auto target : {sqltest::PostgresqlTarget("pg-via-ssh"), sqltest::MariadbTarget("maria-via-ssh")}) {
    target->sshTunnelFg = true;
    target->sshTunnelNodeName = "jump";
    // Tries the tunnel outside an execution first, so a wrong node or key shows here and not as a
    // failed script.
    PingDatabase(*service_, CreateDatabase(*service_, *target).databaseId);
  }
  // The run must push the count below this value and later bring it back to exactly this value.
  const std::int64_t free = service_->sshManager->sshConnectionPool.AvailableTicketCount();
  AddScript("tunnelled", {"pg-via-ssh", "maria-via-ssh"}, "SELECT 1");
  const std::string id = Run("tunnelled");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitEnd(id).ExecutionStatus, ExecutionStatus::Done);
  EXPECT_EQ(Log(id, "pg-via-ssh"), (Lines{"C Done"}));
  EXPECT_EQ(Log(id, "maria-via-ssh"), (Lines{"C Done"}));
  // The tunnels hold their SSH tickets for 10 seconds after the run, then give them back.
  EXPECT_LT(service_->sshManager->sshConnectionPool.AvailableTicketCount(), free);
  EXPECT_TRUE(WaitUntil([&] { return service_->sshManager->sshConnectionPool.AvailableTicketCount() == free; }));
  // Nine seconds leave one second of slack for the 10 second hold; the clock started before the
  // run's end, so the time measured is never shorter than the hold.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
}

QUARVEL_STORE_TEST_SUITE(SqlExecutorTest);

}  // namespace
}  // namespace quarvel::service
