/*
 * Exercises the task store against a real store opened by the fixture, both through its row
 * functions and through helpers that save and read a whole task with its lists. Each test opens a
 * store with two projects, a calendar and two notifiers, adds the tasks it needs, and then
 * compares lists, counts or single rows. The first tests cover saving, editing and deleting; the
 * later ones cover order, paging, filters, workflow links, user scoping, and node and database
 * admission. Ids and names are chosen so that a wrong sort or a missing condition changes the
 * expected list.
 */
#include "internal/store/task.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/service/serviceerror/common.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::store {
namespace {

using Json = nlohmann::ordered_json;
using namespace tasktest;

// The editable fields every kind shares, all set.
const Json kGeneral = Json::parse(R"({
  "description": "nightly", "multipleExecutionPolicy": "SMART_CHAINING",
  "taskNotifierMap": {"N1": {"notifyAtStartupFg": true, "notifyAtEndFg": false, "notifyOnFailureFg": true, "notifyDifferentEndFg": false},
                      "N2": {"notifyAtStartupFg": false, "notifyAtEndFg": true, "notifyOnFailureFg": false, "notifyDifferentEndFg": true}},
  "scheduledFg": true, "cronExpression": "0 3 * * *", "calendarId": "CAL", "calendarMode": "EXCLUDE",
  "timeout": 90, "timeoutDurationUnit": "MINUTE", "executionRetentionPeriod": 7})");

// One parameter of each type (they are allowed on every kind as far as the store goes).
const Json kParameters = Json::parse(R"([
  {"parameterName": "ZONE", "label": "Zone", "parameterType": "SELECTOR",
   "selectorParameter": {"defaultValue": "eu", "options": [{"value": "eu", "label": "Europe"}, {"value": "us", "label": ""}]}},
  {"parameterName": "DRY", "label": "", "parameterType": "CHECKBOX", "checkboxParameter": {"defaultValue": true}},
  {"parameterName": "COUNT", "label": "Count", "parameterType": "INTEGER",
   "integerParameter": {"defaultValue": -3, "minValue": -9223372036854775808, "maxValue": 9223372036854775807}},
  {"parameterName": "DAY", "label": "Day", "parameterType": "DATE", "dateParameter": {"defaultValue": "2024-02-29", "defaultDateType": "CUSTOM"}},
  {"parameterName": "ALPHA", "label": "Text", "parameterType": "TEXT",
   "textParameter": {"defaultValue": "x", "maxLength": 12, "multilineFg": true, "fillWithWebhookPayloadFg": true}}])");

// The section of each kind, every field set to a value that is not the default.
const std::pair<const char*, const char*> kKinds[] = {
    {"localCommandTask",
     R"({"useShellFg": false, "program": "/bin/echo", "args": ["a", "b c"], "logOutput": "ALWAYS", "maxRetries": 2, "retryDelay": 5})"},
    {"commandTask",
     R"({"commandLine": "uptime", "nodeSetFilter": {"names": ["a", "b"], "tagNames": [], "excludedNames": [], "excludedTagNames": ["prod"]},
         "maxWorkers": 3, "logOutput": "ON_FAILURE_OR_ABORT", "maxRetries": 1, "retryDelay": 9})"},
    {"bashScriptTask",
     R"({"content": "echo $QVP_ZONE", "nodeSetFilter": {"names": [], "tagNames": ["linux", "web"], "excludedNames": ["old"], "excludedTagNames": []},
         "maxWorkers": null, "logOutput": "NEVER", "maxRetries": 0, "retryDelay": 0})"},
    {"powershellScriptTask",
     R"({"content": "Get-Date", "nodeSetFilter": {"names": [], "tagNames": [], "excludedNames": [], "excludedTagNames": []},
         "maxWorkers": 8, "logOutput": "ALWAYS", "maxRetries": 3, "retryDelay": 1})"},
    {"ansiblePlaybookTask",
     R"({"baseFolder": "/srv/play", "playbookSource": "FILE", "playbookFile": "site.yml", "checkModeFg": true,
         "nodeSetFilter": {"names": ["a"], "tagNames": ["db"], "excludedNames": ["b"], "excludedTagNames": ["x"]},
         "maxWorkers": 2, "logOutput": "ALWAYS", "maxRetries": 4, "retryDelay": 60})"},
    {"sqlScriptTask",
     R"({"content": "select 1", "databaseSetFilter": {"names": ["db1"], "tagNames": [], "excludedNames": [], "excludedTagNames": ["test"]},
         "maxWorkers": 5, "logOutput": "ON_FAILURE_OR_ABORT", "maxRetries": 1, "retryDelay": 2})"},
    {"sqlReportTask",
     R"({"items": [
         {"chart": {"chartType": "LINE", "title": "Load", "sqlQuery": "select 1", "databaseName": "db1", "baseWidth": 800, "height": 300,
                    "columnNumberSecondAxisStart": 2, "firstAxisBeginAtZeroFg": true, "secondAxisBeginAtZeroFg": false}},
         {"chart": null},
         {"chart": {"chartType": "TABLE", "title": "", "sqlQuery": "select 2", "databaseName": "db2", "baseWidth": 0, "height": 0,
                    "columnNumberSecondAxisStart": null, "firstAxisBeginAtZeroFg": false, "secondAxisBeginAtZeroFg": true}}]})"},
    {"httpRequestTask",
     R"({"method": "POST", "url": "https://example.org/hook", "headers": [["A", "1"], ["B", "two words"]], "body": "{}",
         "ignoreSslCert": true, "logHttpResponse": "ON_FAILURE"})"},
    {"workflowTask",
     R"({"concurrentChildTasksFg": true, "continueOnFailedChildTasksFg": true, "maxWorkers": 4, "childTasks": [
         {"childTaskId": "CHILD", "executionParameterMap": {"LIMIT": 3, "WHEN": "2024-01-31"},
          "executionParameters": [{"parameterName": "WHEN", "label": "", "parameterType": "DATE", "dateValue": "2024-01-31"},
                                  {"parameterName": "LIMIT", "label": "Limit", "parameterType": "INTEGER", "integerValue": 3}],
          "disabled": false},
         {"childTaskId": "CHILD", "executionParameterMap": {}, "executionParameters": [], "disabled": true}]})"},
};

// Maps the JSON key of a section to the task type it belongs to. A section missing from the map
// throws from at(), so a kind added to kKinds must be added here as well.
const char* KindType(const std::string& section) {
  static const std::map<std::string, const char*> types = {
      {"localCommandTask", "LOCAL_COMMAND"}, {"commandTask", "COMMAND"},          {"bashScriptTask", "BASH_SCRIPT"},
      {"powershellScriptTask", "POWERSHELL_SCRIPT"}, {"ansiblePlaybookTask", "ANSIBLE_PLAYBOOK"},
      {"sqlScriptTask", "SQL_SCRIPT"},       {"sqlReportTask", "SQL_REPORT"},     {"httpRequestTask", "HTTP_REQUEST"},
      {"workflowTask", "WORKFLOW"}};
  return types.at(section);
}

// Builds the edit as JSON and parses it, so the tables above stay readable and exactly one section
// is set. The general fields and all five parameters are the same for each kind.
model::TaskEdit KindEdit(const std::string& name, const std::string& section, const std::string& sectionJson) {
  Json j = kGeneral;
  j["name"] = name;
  j["taskType"] = KindType(section);
  j["parameters"] = kParameters;
  j[section] = Json::parse(sectionJson);
  return model::FromJson<model::TaskEdit>(j.dump());
}

// Takes the editable part only. A Task passed here is seen as a TaskEdit, so its id, project and
// times stay out of the comparison and are checked on their own.
std::string EditJson(const model::TaskEdit& edit) { return model::ToJson(edit); }

// Runs each test as a parameterized case on a store from StoreTest, and adds short forms for
// listing and counting.
class TaskStoreTest : public StoreTest {
 protected:
  // The projects come first because the notifiers name one of them. The two flags open the node
  // filter and the database filter of both projects; without them the admission tests would find
  // no task in alpha.
  Store& Open() {
    Store& s = OpenStore();
    s.Write(nullptr, [&](Tx& tx) {
      Project(tx, "alpha", "Alpha", true, true);
      Project(tx, "beta", "Beta", true, true);
      Calendar(tx, "CAL", "Holidays");
      Notifier(tx, "N1", "alpha");
      Notifier(tx, "N2", "alpha");
    });
    return s;
  }

  // Passes no transaction and a default context. The counters are on unless a test turns them off.
  std::vector<entity::TaskReportEntity> List(Store& s, const model::TaskFilter& f, std::optional<model::UserId> user = std::nullopt,
                                             bool countersOff = false) {
    return ReadTaskReportEntities(s, tool::Context(), nullptr, f, user, countersOff);
  }
  std::int64_t Count(Store& s, const model::TaskFilter& f, std::optional<model::UserId> user = std::nullopt) {
    return ReadTaskReportEntityCount(s, tool::Context(), nullptr, f, user);
  }
  // Keeps the order of the rows, so comparing the ids checks the sorting as well as the selection.
  static std::vector<std::string> Ids(const std::vector<entity::TaskReportEntity>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.TaskId);
    return ids;
  }
  // A task of the kind with only its section set.
  static model::TaskEdit Simple(const std::string& name, const std::string& type) {
    // One branch at most applies, as the type has a single value. The sections are filled by
    // position, so a field inserted into a model struct shifts the values here. Empty braces leave
    // a filter or a worker limit unset.
    model::TaskEdit e = Edit(name, type);
    if (e.taskType == model::TaskType::Command) e.commandTask = model::CommandTask{"true", {}, {}, model::LogOutput::Always, 0, 0};
    if (e.taskType == model::TaskType::BashScript) e.bashScriptTask = model::BashScriptTask{{"true", {}, {}, model::LogOutput::Always, 0, 0}};
    if (e.taskType == model::TaskType::PowershellScript) e.powershellScriptTask = model::PowershellScriptTask{{"1", {}, {}, model::LogOutput::Always, 0, 0}};
    if (e.taskType == model::TaskType::AnsiblePlaybook) e.ansiblePlaybookTask = model::AnsiblePlaybookTask{{}, model::PlaybookSource::Inline, "- hosts: all", {}, false, {}, {}, model::LogOutput::Always, 0, 0};
    if (e.taskType == model::TaskType::SqlScript) e.sqlScriptTask = model::SqlScriptTask{"select 1", {}, {}, model::LogOutput::Always, 0, 0};
    if (e.taskType == model::TaskType::SqlReport) e.sqlReportTask = model::SqlReportTask{};
    if (e.taskType == model::TaskType::HttpRequest) e.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false, model::LogHttpResponse::Never};
    if (e.taskType == model::TaskType::Workflow) e.workflowTask = model::WorkflowTask{};
    if (e.taskType == model::TaskType::LocalCommand) e.localCommandTask = model::LocalCommandTask{true, "true", {}, {}, model::LogOutput::Always, 0, 0};
    return e;
  }
};

TEST_P(TaskStoreTest, EveryKindRoundTripsWithItsListsAndOnlyItsSection) {
  Store& s = Open();
  // The child must exist before the workflow kind links to it. Its parameters WHEN and LIMIT, in
  // this order, match the order, labels and types that the workflow section expects in
  // executionParameters, although the value map there names LIMIT first.
  model::TaskEdit child = Edit("child", "HTTP_REQUEST");
  child.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false, model::LogHttpResponse::Never};
  child.parameters = model::FromJson<std::vector<model::Parameter>>(R"([
    {"parameterName": "WHEN", "label": "", "parameterType": "DATE", "dateParameter": {"defaultValue": null, "defaultDateType": "TODAY"}},
    {"parameterName": "LIMIT", "label": "Limit", "parameterType": "INTEGER", "integerParameter": {"defaultValue": 1, "minValue": 0, "maxValue": 10}}])");
  CreateTask(s, "CHILD", "alpha", child);

  for (const auto& [section, sectionJson] : kKinds) {
    // Names the kind in a failure message, since one loop covers all nine.
    SCOPED_TRACE(section);
    const std::string id = std::string("T-") + section;
    const model::TaskEdit edit = KindEdit(section, section, sectionJson);
    CreateTask(s, id, "alpha", edit);
    const model::Task read = ReadTask(s, id);
    // Comparing the whole JSON also shows that no other section came back, because the edit holds
    // only its own.
    EXPECT_EQ(EditJson(read), EditJson(edit));
    EXPECT_EQ(read.taskId, id);
    EXPECT_EQ(read.projectId, "alpha");
    EXPECT_EQ(read.creationTs, kNow);
    EXPECT_EQ(read.updateTs, kNow);
    EXPECT_EQ(read.userId, std::optional<std::string>(""));
  }
}

TEST_P(TaskStoreTest, KindChangeReadsOnlyTheNewSectionAndLeavesTheOldColumns) {
  Store& s = Open();
  model::TaskEdit bash = Simple("t", "BASH_SCRIPT");
  bash.bashScriptTask->content = "echo old";
  // The four lists are names, tags, excluded names and excluded tags, so "a" is an included node
  // name.
  bash.bashScriptTask->nodeSetFilter = model::NodeSetFilter{{{"a"}, {}, {}, {}}};
  CreateTask(s, "T1", "alpha", bash);

  model::TaskEdit http = Simple("t", "HTTP_REQUEST");
  // The later time tells the update apart from the creation: updateTs must move by 5 while
  // creationTs stays.
  UpdateTask(s, "T1", http, kNow + 5);
  const model::Task read = ReadTask(s, "T1");
  EXPECT_EQ(read.updateTs, kNow + 5);
  EXPECT_EQ(read.creationTs, kNow);
  EXPECT_TRUE(read.httpRequestTask.has_value());
  EXPECT_FALSE(read.bashScriptTask.has_value());
  EXPECT_EQ(EditJson(read), EditJson(http));
  // Reads the raw row, because ReadTask shows only the section of the current kind and would hide
  // the old script text.
  const entity::TaskEntity row = ReadTaskEntity(s, tool::Context::Background(), nullptr, "T1");
  EXPECT_EQ(row.BashScriptTaskContent, std::optional<std::string>("echo old"));
  EXPECT_FALSE(row.ParameterizableFg);
  // The node filter rows of the former kind stay too.
  s.Read(nullptr, [&](Tx& tx) {
    // The one row is the name "a" from the script's filter. The update deletes only lists that the
    // new kind uses, and an HTTP request has no node filter.
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM task_node_filter_node_name WHERE task_id = 'T1'"), 1);
  });
}

TEST_P(TaskStoreTest, EditsClearTheColumnsTheirSectionDoesNotUse) {
  Store& s = Open();
  // Local command: turning the shell on clears the program and its arguments, and back.
  model::TaskEdit local = Simple("l", "LOCAL_COMMAND");
  // Starts without the shell: no command line, a program and one argument. The next edit swaps
  // these for a command line.
  local.localCommandTask = model::LocalCommandTask{false, {}, "/bin/ls", {"-l"}, model::LogOutput::Always, 0, 0};
  CreateTask(s, "L", "alpha", local);
  local.localCommandTask = model::LocalCommandTask{true, "ls -l", {}, {}, model::LogOutput::Always, 0, 0};
  UpdateTask(s, "L", local, kNow);
  entity::TaskEntity row = ReadTaskEntity(s, tool::Context::Background(), nullptr, "L");
  EXPECT_EQ(row.LocalCommandTaskCommandLine, std::optional<std::string>("ls -l"));
  // The former "/bin/ls" and "-l" must be gone from the row, not merely hidden by the reader.
  EXPECT_FALSE(row.LocalCommandTaskProgram.has_value());
  EXPECT_FALSE(row.LocalCommandTaskArgList.has_value());
  local.localCommandTask = model::LocalCommandTask{false, {}, "/bin/ls", {}, model::LogOutput::Always, 0, 0};
  UpdateTask(s, "L", local, kNow);
  row = ReadTaskEntity(s, tool::Context::Background(), nullptr, "L");
  EXPECT_FALSE(row.LocalCommandTaskCommandLine.has_value());
  // An empty argument list is stored as an empty list, while the shell form above stores no value
  // at all. The two must stay distinct.
  EXPECT_EQ(row.LocalCommandTaskArgList, entity::JsonStringList(std::vector<std::string>{}));

  // A sequential workflow keeps the stored maximum of workers but shows none.
  model::TaskEdit flow = Simple("w", "WORKFLOW");
  // Concurrent with at most 6 workers, so 6 is stored.
  flow.workflowTask = model::WorkflowTask{true, false, 6, {}};
  CreateTask(s, "W", "alpha", flow);
  // Concurrency is now off, so the 2 given here is not written: the row keeps 6, and the task as
  // read shows no maximum.
  flow.workflowTask = model::WorkflowTask{false, false, 2, {}};
  UpdateTask(s, "W", flow, kNow);
  EXPECT_EQ(ReadTaskEntity(s, tool::Context::Background(), nullptr, "W").MaxWorkers, std::optional<std::int64_t>(6));
  EXPECT_FALSE(ReadTask(s, "W").workflowTask->maxWorkers.has_value());
}

TEST_P(TaskStoreTest, UpdateKeepsTheLastEndedExecutionThatOnlyItsOwnUpdateWrites) {
  Store& s = Open();
  CreateTask(s, "T1", "alpha", Simple("t", "HTTP_REQUEST"));
  // The task exists but no run has ended, so the column is null and the result is empty instead of
  // an error.
  EXPECT_FALSE(ReadTaskLastEndedExecutionStatus(s, nullptr, "T1").has_value());
  // An edit read before the run ended...
  entity::TaskEntity stale = ReadTaskEntity(s, tool::Context::Background(), nullptr, "T1");
  // Sets the three columns directly in SQL, between the read and the save of the edit.
  s.Write(nullptr, [](Tx& tx) {
    tx.Exec("UPDATE task SET last_ended_execution_id = 'E1', last_ended_execution_status = 'DONE', "
            "last_ended_execution_end_ts = 42 WHERE task_id = 'T1'");
  });
  // ... and saved after it.
  stale.Name = "renamed";
  // The stale copy still has no last execution. If the update wrote those columns, E1, DONE and 42
  // would be lost.
  UpdateTaskEntity(s, nullptr, stale);
  const entity::TaskEntity row = ReadTaskEntity(s, tool::Context::Background(), nullptr, "T1");
  // The rename shows that the update did reach the row, so the kept values below are not the
  // result of an update that did nothing.
  EXPECT_EQ(row.Name, "renamed");
  EXPECT_EQ(row.LastEndedExecutionId, std::optional<std::string>("E1"));
  EXPECT_EQ(row.LastEndedExecutionEndTs, std::optional<std::int64_t>(42));
  EXPECT_EQ(ReadTaskLastEndedExecutionStatus(s, nullptr, "T1"), std::optional(model::ExecutionStatus::Done));
}

TEST_P(TaskStoreTest, MissingTasksAreNotFoundAndDeletingThemSucceeds) {
  Store& s = Open();
  // Both single-row reads must throw for an unknown id; an empty status would look like a task
  // that has not run yet.
  ExpectSentinel(serviceerror::ErrItemNotFound, {[&] { ReadTaskEntity(s, tool::Context::Background(), nullptr, "nope"); },
                                                 [&] { ReadTaskLastEndedExecutionStatus(s, nullptr, "nope"); }});
  // KindEdit is used here instead of Simple because it brings two notifier links and five
  // parameters, which the deletion below has to remove.
  CreateTask(s, "T1", "alpha", KindEdit("t", "workflowTask", R"({"concurrentChildTasksFg": false, "continueOnFailedChildTasksFg": false, "childTasks": []})"));
  // A snapshot of the whole table, to show that deleting an unknown id touches no other task.
  const auto before = TableRows(s, "task");
  EXPECT_NO_THROW(DeleteTaskEntity(s, nullptr, "nope"));
  EXPECT_EQ(TableRows(s, "task"), before);
  DeleteTaskEntity(s, nullptr, "T1");
  s.Read(nullptr, [&](Tx& tx) {
    // T1 is the only task, so the counts need no condition. No list was deleted by hand: both must
    // be emptied by the deletion of the task row alone.
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM task_parameter"), 0);
    EXPECT_EQ(CountRows(tx, "SELECT count(*) FROM task_notifier"), 0);
  });
}

TEST_P(TaskStoreTest, NotifierLinksReadSortedByNotifier) {
  Store& s = Open();
  CreateTask(s, "T1", "alpha", Simple("t", "HTTP_REQUEST"));
  // A task saved without notifiers reads back with an empty map, which is the starting point for
  // the links added below.
  EXPECT_TRUE(ReadTask(s, "T1").taskNotifierMap.empty());
  // N2 goes in first, so a list that starts with N1 proves sorting and not insertion order.
  for (const char* id : {"N2", "N1"}) {
    entity::TaskNotifierEntity link{"T1", id};
    // Only N1 sets the last flag, which lets the checks below tell that each row kept its own
    // values.
    link.Load(model::TaskNotifier{false, true, false, id == std::string("N1")});
    CreateTaskNotifierEntity(s, nullptr, link);
  }
  const auto links = ReadTaskNotifierEntityList(s, nullptr, "T1");
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].NotifierId, "N1");
  EXPECT_TRUE(links[0].NotifyDifferentEndFg);
  EXPECT_EQ(links[1].NotifierId, "N2");
  EXPECT_FALSE(links[1].NotifyDifferentEndFg);
}

TEST_P(TaskStoreTest, ListOrdersByProjectThenNameAndCountsExecutions) {
  Store& s = Open();
  // Created in the reverse of the expected order. By task name alone the list would be A1, B2, A2
  // (a, b, z); sorting by project first puts both alpha tasks before beta.
  CreateTask(s, "B2", "beta", Simple("b", "HTTP_REQUEST"));
  CreateTask(s, "A2", "alpha", Simple("z", "HTTP_REQUEST"));
  CreateTask(s, "A1", "alpha", Simple("a", "HTTP_REQUEST"));
  s.Write(nullptr, [](Tx& tx) {
    // Four runs of one task: one done, two failed and one running. The counters expected below are
    // therefore 4, 2 and 1.
    const char* statuses[] = {"DONE", "FAILED", "FAILED", "RUNNING"};
    int i = 0;
    for (const char* status : statuses)
      tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, tech_project_id) "
              "VALUES (:id, 1, 1, 'A2', :status, 'alpha')",
              {{"id", "E" + std::to_string(i++)}, {"status", std::string(status)}});
  });

  const auto all = List(s, {});
  EXPECT_EQ(Ids(all), (std::vector<std::string>{"A1", "A2", "B2"}));
  EXPECT_EQ(all[0].ProjectName, "Alpha");
  EXPECT_EQ(all[0].CreationTs, kNow);  // nanosecond times in full
  EXPECT_EQ(all[0].UpdateTs, kNow);
  ASSERT_TRUE(all[0].ExecutionCount.has_value());
  // A task that never ran shows zeros while the counters are on. The absent value is kept for a
  // list read without counters.
  EXPECT_EQ(all[0].Fill().executionStat->executionCount, 0);  // counters on: zeros, not absent
  EXPECT_EQ(all[1].ExecutionCount, std::optional<std::int64_t>(4));
  EXPECT_EQ(all[1].FailedExecutionCount, std::optional<std::int64_t>(2));
  EXPECT_EQ(all[1].RunningExecutionCount, std::optional<std::int64_t>(1));
  EXPECT_FALSE(all[1].Disabled);
  // Without a parent filter there is no link to read from: disabled is a constant false and the
  // execution parameters are null.
  EXPECT_FALSE(all[1].ExecutionParameterEntityList.has_value());

  // Null counters must make Fill leave the statistics out, instead of showing zeros that look like
  // real counts.
  for (const auto& row : List(s, {}, std::nullopt, true)) EXPECT_FALSE(row.Fill().executionStat.has_value());

  // With a project, by name only.
  model::TaskFilter byProject;
  byProject.projectId = "alpha";
  EXPECT_EQ(Ids(List(s, byProject)), (std::vector<std::string>{"A1", "A2"}));
  EXPECT_EQ(Count(s, byProject), 2);

  // Paging, with and without a limit.
  model::TaskFilter page;
  // Skips A1 and takes one row of A1, A2, B2, which leaves A2.
  page.limit = 1;
  page.offset = 1;
  EXPECT_EQ(Ids(List(s, page)), (std::vector<std::string>{"A2"}));
  // An offset must work without a limit too: everything after A1 is returned.
  page.limit.reset();
  EXPECT_EQ(Ids(List(s, page)), (std::vector<std::string>{"A2", "B2"}));
  // The count takes the same filter but ignores limit and offset, so it gives the total number of
  // matches.
  EXPECT_EQ(Count(s, page), 3);
}

TEST_P(TaskStoreTest, ListFiltersByItsFields) {
  Store& s = Open();
  // The two tasks differ in name, type, schedule, calendar and notifier, so each filter below
  // picks exactly one of them.
  model::TaskEdit scheduled = Simple("Nightly DEPLOY", "HTTP_REQUEST");
  scheduled.scheduledFg = true;
  scheduled.cronExpression = "0 1 * * *";
  scheduled.calendarId = "CAL";
  scheduled.calendarMode = model::CalendarMode::Restrict;
  scheduled.taskNotifierMap["N1"] = model::TaskNotifier{true, false, false, false};
  CreateTask(s, "S", "alpha", scheduled);
  CreateTask(s, "U", "alpha", Simple("manual", "BASH_SCRIPT"));

  // Checks for each filter used below that the count agrees with the list, since the two build
  // different SQL around the shared conditions.
  const auto ids = [&](const model::TaskFilter& f) {
    EXPECT_EQ(Count(s, f), static_cast<std::int64_t>(List(s, f).size()));
    return Ids(List(s, f));
  };
  model::TaskFilter f;
  // Lower case and only part of the name: the search ignores case and matches anywhere.
  f.taskNameSearch = "deploy";
  EXPECT_EQ(ids(f), std::vector<std::string>{"S"});
  // Filter fields are combined with AND, so each case starts from an empty filter.
  f = {};
  f.taskType = model::TaskType::BashScript;
  EXPECT_EQ(ids(f), std::vector<std::string>{"U"});
  f = {};
  // False is a value to filter by, not the same as unset. Testing the flag instead of its presence
  // would return both tasks here.
  f.scheduledFg = false;
  EXPECT_EQ(ids(f), std::vector<std::string>{"U"});
  f.scheduledFg = true;
  EXPECT_EQ(ids(f), std::vector<std::string>{"S"});
  f = {};
  f.calendarId = "CAL";
  EXPECT_EQ(ids(f), std::vector<std::string>{"S"});
  // The filter uses the calendar's id; the name comes from the join with the calendar table.
  EXPECT_EQ(List(s, f)[0].CalendarName, std::optional<std::string>("Holidays"));
  f = {};
  f.notifierId = "N1";
  EXPECT_EQ(ids(f), std::vector<std::string>{"S"});
  f = {};
  f.taskId = "U";
  EXPECT_EQ(ids(f), std::vector<std::string>{"U"});
}

TEST_P(TaskStoreTest, ListOfWorkflowChildrenFollowsTheLinks) {
  Store& s = Open();
  model::TaskEdit child = Simple("child", "HTTP_REQUEST");
  // The child declares LIMIT, so the workflow below can give it a value of its own.
  child.parameters = model::FromJson<std::vector<model::Parameter>>(R"([{"parameterName": "LIMIT", "label": "", "parameterType": "INTEGER",
                                      "integerParameter": {"defaultValue": 1, "minValue": 0, "maxValue": 10}}])");
  CreateTask(s, "C", "alpha", child);
  CreateTask(s, "D", "alpha", Simple("another", "HTTP_REQUEST"));
  model::TaskEdit flow = Simple("flow", "WORKFLOW");
  // Three links to two tasks: C with LIMIT 7, then D, then C again but disabled. By task name D
  // ("another") would come first, so the expected C, D, C also proves the sort by link position.
  flow.workflowTask->childTasks = {{"C", {{"LIMIT", 7}}, {}, false}, {"D", {}, {}, false}, {"C", {}, {}, true}};
  CreateTask(s, "W", "alpha", flow);
  s.Write(nullptr, [](Tx& tx) {
    // One run of C. Although C is listed twice, its count must stay 1 in the row checked below.
    tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, tech_project_id) "
            "VALUES ('E1', 1, 1, 'C', 'DONE', 'alpha')");
  });

  model::TaskFilter f;
  f.parentTaskId = "W";
  // Links, flags and parameters must be the same with and without counters; only the count itself
  // differs.
  for (bool countersOff : {false, true}) {
    const auto rows = List(s, f, std::nullopt, countersOff);
    ASSERT_EQ(Ids(rows), (std::vector<std::string>{"C", "D", "C"}));
    EXPECT_FALSE(rows[0].Disabled);
    EXPECT_TRUE(rows[2].Disabled);
    ASSERT_TRUE(rows[0].ExecutionParameterEntityList.has_value());
    EXPECT_EQ(rows[0].Fill().executionParameters.at(0).integerValue, std::optional<std::int64_t>(7));
    // A link without parameter values gives no list at all, unlike the first link, which has one.
    EXPECT_FALSE(rows[1].ExecutionParameterEntityList.has_value());
    EXPECT_EQ(rows[0].ExecutionCount, countersOff ? std::nullopt : std::optional<std::int64_t>(1));
  }
  // Counts links and not distinct tasks, as the list does.
  EXPECT_EQ(Count(s, f), 3);

  model::TaskFilter users;
  // The opposite direction: finds the workflows that contain D, instead of the children of a
  // workflow.
  users.childTaskId = "D";
  EXPECT_EQ(Ids(List(s, users)), std::vector<std::string>{"W"});

  // A deleted child leaves a gap in the positions of the others.
  DeleteTaskEntity(s, nullptr, "D");
  const auto links = ReadTaskWorkflowChildTaskEntityList(s, nullptr, "W");
  // Deleting D has also removed its link from the workflow, though nothing deleted that link
  // directly.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].OrderId, 0);
  // The last link keeps position 2. Nothing renumbers the links after a deletion.
  EXPECT_EQ(links[1].OrderId, 2);
}

TEST_P(TaskStoreTest, ScopingShowsOnlyProjectsWithARole) {
  Store& s = Open();
  CreateTask(s, "A", "alpha", Simple("a", "HTTP_REQUEST"));
  CreateTask(s, "B", "beta", Simple("b", "HTTP_REQUEST"));
  s.Write(nullptr, [](Tx& tx) {
    // Two users: one gets a role in beta only, the other none anywhere. Neither has one in alpha.
    User(tx, "viewer");
    User(tx, "nobody");
    Role(tx, "beta", "viewer", "VIEWER");
  });
  EXPECT_EQ(Ids(List(s, {}, "viewer")), std::vector<std::string>{"B"});
  EXPECT_EQ(Count(s, {}, "viewer"), 1);
  // A user without a role sees an empty list and a count of 0, not an error.
  EXPECT_TRUE(List(s, {}, "nobody").empty());
  EXPECT_EQ(Count(s, {}, "nobody"), 0);
  // No user id means no scoping, so the tasks of both projects count.
  EXPECT_EQ(Count(s, {}), 2);
}

TEST_P(TaskStoreTest, NodeAdmissionListsTheTasksThatWouldRunOnTheNode) {
  Store& s = Open();
  s.Write(nullptr, [](Tx& tx) {
    // The nodes differ in system and in tag: NU is UNIX with the tag prod, NW is Windows without
    // tags. Kind rules and tag filters can thus be told apart.
    Node(tx, "NU", "unix1", "UNIX", {"prod"});
    Node(tx, "NW", "win1", "WINDOWS");
    Project(tx, "closed", "Closed");  // null node filter
    Project(tx, "narrow", "Narrow", true);
    ProjectFilterRow(tx, "project_node_filter_tag_name", "narrow", "prod", "E");
  });
  // One task of each kind, none with a filter of its own, so the kind alone decides which of them
  // suits a node.
  for (const char* type : {"LOCAL_COMMAND", "COMMAND", "BASH_SCRIPT", "POWERSHELL_SCRIPT", "ANSIBLE_PLAYBOOK", "SQL_SCRIPT",
                           "SQL_REPORT", "HTTP_REQUEST", "WORKFLOW"})
    CreateTask(s, std::string("a-") + type, "alpha", Simple(type, type));
  model::TaskEdit excluding = Simple("EXCLUDING", "COMMAND");
  // The fourth list holds excluded tags: this task admits each node except those tagged prod, so
  // NW but not NU.
  excluding.commandTask->nodeSetFilter = model::NodeSetFilter{{{}, {}, {}, {"prod"}}};
  CreateTask(s, "a-excluding", "alpha", excluding);
  model::TaskEdit naming = Simple("NAMING", "COMMAND");
  // Lists one node name, which admits NU and no other node.
  naming.commandTask->nodeSetFilter = model::NodeSetFilter{{{"unix1"}, {}, {}, {}}};
  CreateTask(s, "a-naming", "alpha", naming);
  // The project has no node filter, so this task must stay out of all the lists below, even when
  // the project condition is dropped.
  CreateTask(s, "closed-cmd", "closed", Simple("CLOSED", "COMMAND"));
  CreateTask(s, "narrow-cmd", "narrow", Simple("NARROW", "COMMAND"));

  model::TaskFilter f;
  f.projectId = "alpha";
  f.nodeId = "NU";
  // PowerShell drops out on a UNIX node and a-excluding because of the prod tag. Local command,
  // SQL, HTTP and workflow tasks do not list for a node at all.
  EXPECT_EQ(Ids(List(s, f)), (std::vector<std::string>{"a-ANSIBLE_PLAYBOOK", "a-BASH_SCRIPT", "a-COMMAND", "a-naming"}));
  EXPECT_EQ(Count(s, f), 4);
  f.nodeId = "NW";
  // On Windows the two script kinds change places. a-excluding comes in, as NW has no prod tag,
  // and a-naming goes out, as it names only unix1.
  EXPECT_EQ(Ids(List(s, f)), (std::vector<std::string>{"a-ANSIBLE_PLAYBOOK", "a-COMMAND", "a-excluding", "a-POWERSHELL_SCRIPT"}));
  f.projectId.reset();
  f.taskType = model::TaskType::Command;
  // Now over all projects: Alpha sorts before Narrow, and the task of the closed project is
  // absent.
  EXPECT_EQ(Ids(List(s, f)), (std::vector<std::string>{"a-COMMAND", "a-excluding", "narrow-cmd"}));
  f.nodeId = "NU";  // the narrow project excludes the prod tag
  // The task in narrow has no filter of its own and is still refused, so both the task's and the
  // project's filter must admit the node.
  EXPECT_EQ(Ids(List(s, f)), (std::vector<std::string>{"a-COMMAND", "a-naming"}));
  EXPECT_EQ(Count(s, f), 2);
}

TEST_P(TaskStoreTest, DatabaseAdmissionListsScriptsByFilterAndReportsByItem) {
  Store& s = Open();
  s.Write(nullptr, [](Tx& tx) {
    // Only db1 carries the tag test, which the second script below excludes.
    TargetDatabase(tx, "D1", "db1", {"test"});
    TargetDatabase(tx, "D2", "db2");
    // The node filter is open and the database filter is not, so a mix-up of the two flags would
    // let the closed project's script into the list.
    Project(tx, "closed", "Closed", true, false);
  });
  model::TaskEdit script = Simple("script", "SQL_SCRIPT");
  CreateTask(s, "script-all", "alpha", script);
  // Reuses the edit with only the filter changed, so both scripts are named "script".
  script.sqlScriptTask->databaseSetFilter = model::DatabaseSetFilter{{{}, {}, {}, {"test"}}};
  CreateTask(s, "script-no-test", "alpha", script);
  model::TaskEdit report = Simple("report", "SQL_REPORT");
  // One item queries db1 and the other has no chart, hence no database name that could match.
  report.sqlReportTask->items = {model::SqlReportTaskItem{model::Chart{model::ChartType::Bar, "t", "select 1", "db1", 10, 10, {}, false, false}},
                                 model::SqlReportTaskItem{}};
  CreateTask(s, "report-db1", "alpha", report);
  // A report without items names no database and must never be listed for one.
  CreateTask(s, "report-none", "alpha", Simple("empty", "SQL_REPORT"));
  CreateTask(s, "closed-script", "closed", Simple("closed", "SQL_SCRIPT"));
  CreateTask(s, "cmd", "alpha", Simple("cmd", "COMMAND"));

  model::TaskFilter f;
  f.databaseId = "D1";
  // D1 is db1: the report names it and script-all has no filter. script-no-test excludes its tag,
  // and the command task is of a kind that uses no database.
  EXPECT_EQ(Ids(List(s, f)), (std::vector<std::string>{"report-db1", "script-all"}));
  EXPECT_EQ(Count(s, f), 2);
  // D2 is db2, without tags: both scripts are admitted, and the report drops out because its only
  // chart names db1.
  f.databaseId = "D2";
  // Both scripts have the same name: their order is not defined.
  std::vector<std::string> both = Ids(List(s, f));
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"script-all", "script-no-test"}));
}

TEST_P(TaskStoreTest, AnEndedContextAbortsTheListAndTheCount) {
  Store& s = Open();
  const tool::Context ended = tool::Context::WithCancel(tool::Context());
  // Cancelled before the calls, so no timing is involved. There are no tasks either: the error
  // must come from the context, not from the data.
  ended.Cancel();
  ExpectSentinel(serviceerror::ErrAborted, {[&] { ReadTaskReportEntities(s, ended, nullptr, {}, std::nullopt, false); },
                                            [&] { ReadTaskReportEntityCount(s, ended, nullptr, {}, std::nullopt); }});
}

QUARVEL_STORE_TEST_SUITE(TaskStoreTest);

}  // namespace
}  // namespace quarvel::store
