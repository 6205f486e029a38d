/*
 * Creates, reads, updates, deletes and lists tasks through the service, and checks both the
 * returned values and the rows left in the store. A test takes a filled task of one kind from New,
 * adjusts it and hands it to the service through the fixture, then compares the result with a
 * fresh read or with row counts under the task's id. The projects, users, roles and notifier that
 * the tests refer to by id are written in SetUp, and what each role may do in them decides the
 * outcome of the permission checks. Tests that call the service directly do so to choose the
 * acting user or to expect a refusal.
 */
#include "internal/service/task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "apiV1/modelV1/json.h"
#include "internal/service/execution_log.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// The tables of a task's dependent rows.
const char* const kDependentTables[] = {
    "task_notifier",       "task_parameter",      "task_node_filter_node_name", "task_node_filter_tag_name",
    "task_database_filter_database_name",         "task_database_filter_tag_name",
    "sql_report_task_item", "task_child_task",
};

// Whole tasks are compared as JSON, so a mismatch prints both sides in full, and a difference
// counts only if it shows in the JSON.
std::string Text(const model::Task& t) { return model::ToJson(t); }

model::Parameter IntegerParam(const std::string& name, std::int64_t min, std::int64_t max) {
  model::Parameter p;
  p.parameterName = name;
  p.label = name;
  p.parameterType = model::ParameterType::Integer;
  // The lower bound fills the first two members: a call with 1 and 10 gives {1, 1, 10}.
  p.integerParameter = model::IntegerParameter{min, min, max};
  return p;
}

// Excluded names default to none, so a test that needs only names and tags passes two lists.
model::NodeSetFilter NodeFilter(std::vector<std::string> names, std::vector<std::string> tags,
                                std::vector<std::string> excluded = {}) {
  model::NodeSetFilter f;
  f.names = std::move(names);
  f.tagNames = std::move(tags);
  f.excludedNames = std::move(excluded);
  return f;
}

// A task of the kind that the text names, with its section filled.
model::TaskNew New(const std::string& projectId, const std::string& name, const std::string& type) {
  model::TaskNew t;
  t.projectId = projectId;
  t.name = name;
  // The parse result is dereferenced unchecked, so the text must name a valid kind. The same text
  // selects the section below; a kind without a branch there would come back with no section.
  t.taskType = *model::Parse<model::TaskType>(type);
  const model::LogOutput log = model::LogOutput::Always;
  if (type == "LOCAL_COMMAND") t.localCommandTask = model::LocalCommandTask{false, {}, "/bin/echo", {"a", "b"}, log, 1, 2};
  // Two names, one tag and one excluded name: the row counts in the first test (3 name rows, 1 tag
  // row) depend on these exact lists.
  if (type == "COMMAND") t.commandTask = model::CommandTask{"uptime", NodeFilter({"web1", "web2"}, {"prod"}, {"db1"}), 4, log};
  if (type == "BASH_SCRIPT") t.bashScriptTask = model::BashScriptTask{{"echo $QVP_COUNT", NodeFilter({}, {"linux"}), {}, log}};
  if (type == "POWERSHELL_SCRIPT")
    t.powershellScriptTask = model::PowershellScriptTask{{"Get-Date", NodeFilter({"win1"}, {}), {}, log}};
  if (type == "ANSIBLE_PLAYBOOK")
    t.ansiblePlaybookTask = model::AnsiblePlaybookTask{"/srv", model::PlaybookSource::File, {}, "site.yml", true, NodeFilter({}, {}), {}, log};
  if (type == "SQL_SCRIPT") {
    // One included name and one excluded tag, so that each of the two database filter tables gets
    // one row.
    model::DatabaseSetFilter f;
    f.names = {"orders"};
    f.excludedTagNames = {"legacy"};
    t.sqlScriptTask = model::SqlScriptTask{"select 1", f, {}, log};
  }
  if (type == "SQL_REPORT") {
    model::Chart chart{model::ChartType::Bar, "Sales", "select 1", "orders", 6, 300, 2, true, false};
    // The second item has no chart on purpose, to show that an empty item is stored and keeps its
    // place.
    t.sqlReportTask = model::SqlReportTask{{model::SqlReportTaskItem{chart}, model::SqlReportTaskItem{}}};
  }
  if (type == "HTTP_REQUEST")
    t.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Post, "http://127.0.0.1:1/x", {{"Accept", "text/plain"}}, "{}", false,
                                                 model::LogHttpResponse::Always};
  // The child list stays empty here, because a child needs the id of a task that is already
  // stored; tests fill it in afterwards.
  if (type == "WORKFLOW") t.workflowTask = model::WorkflowTask{};
  return t;
}

model::WorkflowTaskChildTask Child(const model::TaskId& id) {
  model::WorkflowTaskChildTask c;
  c.childTaskId = id;
  return c;
}

class TaskServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp ends only that function, not this one, so without this return the
    // code below would go on without a prepared store.
    if (IsSkipped()) return;
    s_ = &OpenService();
    // The administrator is looked up by name, not written below, so the user must already be in
    // the store once the service is open.
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
    // Both users hold a role in p1 only. The permission tests rely on p2 being closed to them, so
    // a further role here would change their outcome.
    store_->Write(nullptr, [](store::Tx& tx) {
      store::tasktest::Project(tx, "p1", "P1");
      store::tasktest::Project(tx, "p2", "P2");
      store::tasktest::User(tx, "manager");
      store::tasktest::Role(tx, "p1", "manager", "MANAGER");
      store::tasktest::User(tx, "viewer");
      store::tasktest::Role(tx, "p1", "viewer", "VIEWER");
      store::tasktest::Notifier(tx, "n1", "p1");
    });
  }

  // A table name can't be a bound parameter, so it is joined into the text and only the id is
  // bound. The table needs a task_id column; for task_child_task that is the workflow's id, not
  // the child's.
  std::int64_t Rows(const std::string& table, const model::TaskId& taskId) {
    return store_->Read(nullptr, [&](store::Tx& tx) {
      return store::tasktest::CountRows(tx, "SELECT COUNT(*) FROM " + table + " WHERE task_id = :t", {{"t", taskId}});
    });
  }
  // Counts can't be negative, so a sum of 0 proves each table empty for this task. A new dependent
  // table must be added to kDependentTables, or the delete checks will overlook it.
  std::int64_t AllDependentRows(const model::TaskId& taskId) {
    std::int64_t n = 0;
    for (const char* table : kDependentTables) n += Rows(table, taskId);
    return n;
  }
  // No user is given, so the read isn't subject to the role check that the permission test
  // triggers by passing a user id.
  model::Task Read(const model::TaskId& id) { return ReadTask(*s_, tool::Context::Background(), nullptr, id, std::nullopt); }
  // Creates as the administrator, since some kinds are refused to a project manager.
  model::Task Create(model::TaskNew t) { return CreateTask(*s_, std::move(t), adminId_); }
  // DeleteTask takes a whole user where the other calls take an id; only the id is filled in.
  static model::User Manager() {
    model::User u;
    u.userId = "manager";
    return u;
  }

  Service* s_ = nullptr;
  model::UserId adminId_;
};

TEST_P(TaskServiceTest, EveryKindIsStoredReadUpdatedAndDeletedWithItsRows) {
  // WORKFLOW must stay last: its children are looked up with tasks.at(), which throws if
  // BASH_SCRIPT and HTTP_REQUEST haven't been created yet.
  const char* const kinds[] = {"LOCAL_COMMAND", "COMMAND",    "BASH_SCRIPT",  "POWERSHELL_SCRIPT", "ANSIBLE_PLAYBOOK",
                               "SQL_SCRIPT",    "SQL_REPORT", "HTTP_REQUEST", "WORKFLOW"};
  std::map<std::string, model::Task> tasks;
  for (const char* kind : kinds) {
    model::TaskNew t = New("p1", std::string("t-") + kind, kind);
    // Every task starts with a notifier, so that the later count of 0 shows that the update
    // removed it.
    t.taskNotifierMap["n1"] = model::TaskNotifier{true};
    // The name is given in lower case and expected back as COUNT, which is also the key the
    // workflow child uses below.
    if (t.bashScriptTask) t.parameters = {IntegerParam("count", 1, 10)};
    if (t.workflowTask) {
      model::WorkflowTaskChildTask child = Child(tasks.at("BASH_SCRIPT").taskId);
      // 3 lies within the child's range of 1 to 10, so the value is accepted; the key added next
      // matches no parameter of the child.
      child.executionParameterMap["COUNT"] = std::int64_t{3};
      child.executionParameterMap["UNKNOWN"] = std::int64_t{1};
      t.workflowTask->childTasks = {child, Child(tasks.at("HTTP_REQUEST").taskId)};
    }
    const model::Task created = Create(t);
    EXPECT_EQ(created.creationTs, created.updateTs);
    EXPECT_EQ(created.userId, adminId_);
    // What a create returns must match a fresh read. This works because the filter lists in New
    // are already in sorted order: a read sorts them, while a create returns them as given.
    EXPECT_EQ(Text(created), Text(Read(created.taskId))) << kind;
    tasks[kind] = created;
  }
  EXPECT_EQ(tasks["BASH_SCRIPT"].parameters.at(0).parameterName, "COUNT");
  // web1 and web2 plus the excluded db1: included and excluded names share one table.
  EXPECT_EQ(Rows("task_node_filter_node_name", tasks["COMMAND"].taskId), 3);
  EXPECT_EQ(Rows("task_node_filter_tag_name", tasks["COMMAND"].taskId), 1);
  EXPECT_EQ(Rows("task_database_filter_database_name", tasks["SQL_SCRIPT"].taskId), 1);
  EXPECT_EQ(Rows("task_database_filter_tag_name", tasks["SQL_SCRIPT"].taskId), 1);
  EXPECT_EQ(Rows("sql_report_task_item", tasks["SQL_REPORT"].taskId), 2);
  const auto& children = tasks["WORKFLOW"].workflowTask->childTasks;
  ASSERT_EQ(children.size(), 2u);
  ASSERT_EQ(children[0].executionParameters.size(), 1u);  // the unknown key is not stored
  EXPECT_EQ(children[0].executionParameters[0].integerValue, 3);
  EXPECT_FALSE(tasks["SQL_REPORT"].sqlReportTask->items[1].chart);

  // Updates replace every dependent row: new content reads back as it was returned.
  for (const char* kind : kinds) {
    // The edit is built afresh and carries no notifiers or parameters, which is why both tables
    // are expected to be empty for these tasks afterwards.
    model::TaskEdit e = New("p1", std::string("u-") + kind, kind);
    // Fewer entries than before, so leftovers would show: names go from 3 rows to 1 and tags from
    // 1 to 0.
    if (e.commandTask) e.commandTask->nodeSetFilter = NodeFilter({"web3"}, {});
    if (e.sqlReportTask) e.sqlReportTask->items.pop_back();
    if (e.workflowTask) e.workflowTask->childTasks = {Child(tasks["COMMAND"].taskId)};
    const model::Task updated = UpdateTask(*s_, tasks[kind].taskId, e, std::nullopt);
    EXPECT_EQ(updated.creationTs, tasks[kind].creationTs);
    // Equal timestamps are accepted, since the update may follow the create within one clock step.
    EXPECT_GE(updated.updateTs, tasks[kind].updateTs);
    EXPECT_EQ(Text(updated), Text(Read(updated.taskId))) << kind;
    EXPECT_EQ(Rows("task_notifier", updated.taskId), 0) << kind;
  }
  EXPECT_EQ(Rows("task_node_filter_node_name", tasks["COMMAND"].taskId), 1);
  EXPECT_EQ(Rows("task_node_filter_tag_name", tasks["COMMAND"].taskId), 0);
  EXPECT_EQ(Rows("sql_report_task_item", tasks["SQL_REPORT"].taskId), 1);
  EXPECT_EQ(Rows("task_child_task", tasks["WORKFLOW"].taskId), 1);
  EXPECT_EQ(Rows("task_parameter", tasks["BASH_SCRIPT"].taskId), 0);

  // Deleting a child takes it out of the workflow; deleting a task takes every row with it.
  for (const char* kind : {"COMMAND", "LOCAL_COMMAND", "BASH_SCRIPT", "POWERSHELL_SCRIPT", "ANSIBLE_PLAYBOOK", "SQL_SCRIPT",
                           "SQL_REPORT", "HTTP_REQUEST"}) {
    // The workflow is left out of this loop so that it outlives its child COMMAND and can be read
    // afterwards.
    const model::Task deleted = DeleteTask(*s_, tasks[kind].taskId, std::nullopt);
    // The delete returns the task as it last stood, hence the name from the update.
    EXPECT_EQ(deleted.name, std::string("u-") + kind);
    ExpectSentinel(ErrItemNotFound, {[&] { Read(deleted.taskId); }});
    EXPECT_EQ(AllDependentRows(deleted.taskId), 0) << kind;
  }
  EXPECT_TRUE(Read(tasks["WORKFLOW"].taskId).workflowTask->childTasks.empty());
  DeleteTask(*s_, tasks["WORKFLOW"].taskId, std::nullopt);
  EXPECT_EQ(AllDependentRows(tasks["WORKFLOW"].taskId), 0);
}

TEST_P(TaskServiceTest, AReadSortsFilterEntriesByNameAndGivesAnEmptyFilterForNoRows) {
  model::TaskNew t = New("p1", "t", "COMMAND");
  t.commandTask->nodeSetFilter = NodeFilter({"web2", "web1"}, {"b", "a"});
  const model::Task created = Create(t);
  EXPECT_EQ(created.commandTask->nodeSetFilter->names, (std::vector<std::string>{"web2", "web1"}));  // as given
  const model::Task read = Read(created.taskId);
  EXPECT_EQ(read.commandTask->nodeSetFilter->names, (std::vector<std::string>{"web1", "web2"}));
  EXPECT_EQ(read.commandTask->nodeSetFilter->tagNames, (std::vector<std::string>{"a", "b"}));

  // The filter is present but empty. The comparison below fails for an absent filter, so a read
  // has to build an empty one even when no rows exist.
  t.commandTask->nodeSetFilter = model::NodeSetFilter{};
  UpdateTask(*s_, created.taskId, t, std::nullopt);
  EXPECT_EQ(Read(created.taskId).commandTask->nodeSetFilter, model::NodeSetFilter{});
}

TEST_P(TaskServiceTest, AKindChangeLeavesNoRowOfTheOldKind) {
  const model::Task bash = Create(New("p1", "bash", "BASH_SCRIPT"));
  const model::Task command = Create(New("p1", "command", "COMMAND"));
  model::TaskNew w = New("p1", "workflow", "WORKFLOW");
  w.workflowTask->childTasks = {Child(bash.taskId)};
  const model::Task workflow = Create(w);
  const model::Task report = Create(New("p1", "report", "SQL_REPORT"));

  // The task keeps its id while its kind changes, so rows of the old kind would still be found
  // under that id.
  const model::Task sql = UpdateTask(*s_, command.taskId, New("p1", "sql", "SQL_SCRIPT"), std::nullopt);
  EXPECT_EQ(Rows("task_node_filter_node_name", command.taskId) + Rows("task_node_filter_tag_name", command.taskId), 0);
  EXPECT_EQ(Rows("task_database_filter_database_name", command.taskId), 1);
  const model::Task sqlRead = Read(command.taskId);
  EXPECT_FALSE(sqlRead.commandTask);
  EXPECT_EQ(sqlRead.sqlScriptTask->databaseSetFilter, sql.sqlScriptTask->databaseSetFilter);

  UpdateTask(*s_, workflow.taskId, New("p1", "http", "HTTP_REQUEST"), std::nullopt);
  EXPECT_EQ(Rows("task_child_task", workflow.taskId), 0);
  model::TaskFilter children;
  // Searches from the child's side for workflows that list it; a leftover child row would bring up
  // the former workflow here.
  children.childTaskId = bash.taskId;
  EXPECT_TRUE(ReadTaskReportBundle(*s_, tool::Context(), children, std::nullopt, true).items.empty());

  UpdateTask(*s_, report.taskId, New("p1", "bash2", "BASH_SCRIPT"), std::nullopt);
  EXPECT_EQ(Rows("sql_report_task_item", report.taskId), 0);

  // This is the same task changed a second time: COMMAND, then SQL_SCRIPT, now POWERSHELL_SCRIPT.
  UpdateTask(*s_, sql.taskId, New("p1", "back", "POWERSHELL_SCRIPT"), std::nullopt);
  EXPECT_EQ(Rows("task_database_filter_database_name", sql.taskId) + Rows("task_database_filter_tag_name", sql.taskId), 0);
}

TEST_P(TaskServiceTest, AWorkflowCannotContainItself) {
  // A starts without children, because a cycle can only be closed by an update: a new task has no
  // id yet that others could list. B then lists A, and C lists B.
  const model::Task a = Create(New("p1", "a", "WORKFLOW"));
  model::TaskNew b = New("p1", "b", "WORKFLOW");
  b.workflowTask->childTasks = {Child(a.taskId)};
  const model::Task bStored = Create(b);
  model::TaskNew c = New("p1", "c", "WORKFLOW");
  c.workflowTask->childTasks = {Child(bStored.taskId)};
  const model::Task cStored = Create(c);

  for (const auto& childId : {a.taskId, bStored.taskId, cStored.taskId}) {  // A→A, A→B→A, A→C→B→A
    model::TaskNew edit = New("p1", "a", "WORKFLOW");
    edit.workflowTask->childTasks = {Child(childId)};
    ExpectSentinel(ErrWorkflowContainsItself, {[&] { UpdateTask(*s_, a.taskId, edit, std::nullopt); }});
    // A had no children before, so 0 rows means that the refused edit wrote nothing. It also gives
    // the next round the same starting graph.
    EXPECT_EQ(Rows("task_child_task", a.taskId), 0);
  }
  // A diamond is no cycle: D lists B twice and C, which lists B.
  model::TaskNew d = New("p1", "d", "WORKFLOW");
  d.workflowTask->childTasks = {Child(bStored.taskId), Child(cStored.taskId), Child(bStored.taskId)};
  const model::Task dStored = Create(d);
  // The repeated child is kept, so the size is 3 and not 2, and updating a stored diamond passes
  // the cycle check as well.
  EXPECT_EQ(UpdateTask(*s_, dStored.taskId, d, std::nullopt).workflowTask->childTasks.size(), 3u);
}

TEST_P(TaskServiceTest, RolesAndTheServerSideKinds) {
  // A project manager writes the tasks of the project, and of no other.
  const model::Task bash = CreateTask(*s_, New("p1", "bash", "BASH_SCRIPT"), "manager");
  ExpectSentinel(ErrProjectManagerRequired, {[&] { CreateTask(*s_, New("p2", "x", "BASH_SCRIPT"), "manager"); },
                                             [&] { CreateTask(*s_, New("p1", "x", "BASH_SCRIPT"), "viewer"); },
                                             [&] { UpdateTask(*s_, bash.taskId, New("p1", "x", "COMMAND"), "viewer"); }});
  // The administrator makes this call, so the unknown project is what gets reported and not a
  // missing role.
  ExpectSentinel(ErrUnknownProjectId, {[&] { CreateTask(*s_, New("nope", "x", "BASH_SCRIPT"), adminId_); }});
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateTask(*s_, "nope", New("p1", "x", "BASH_SCRIPT"), std::nullopt); },
                                   [&] { DeleteTask(*s_, "nope", std::nullopt); }});

  // Server-side kinds: an administrator only, for every write and every kind change.
  ExpectSentinel(ErrAdminUserPerformAction,
                 {[&] { CreateTask(*s_, New("p1", "x", "LOCAL_COMMAND"), "manager"); },
                  [&] { CreateTask(*s_, New("p1", "x", "ANSIBLE_PLAYBOOK"), "manager"); },
                  [&] { UpdateTask(*s_, bash.taskId, New("p1", "x", "LOCAL_COMMAND"), "manager"); }});
  // With a stored server-side task, the next checks cover the other direction: a manager may
  // neither turn it into an ordinary kind nor delete it.
  const model::Task local = Create(New("p1", "local", "LOCAL_COMMAND"));
  ExpectSentinel(ErrAdminUserPerformAction,
                 {[&] { UpdateTask(*s_, local.taskId, New("p1", "x", "BASH_SCRIPT"), "manager"); },
                  [&] { DeleteTask(*s_, local.taskId, Manager()); }});
  // The refused writes must have left both tasks as they were.
  EXPECT_EQ(Read(local.taskId).name, "local");
  EXPECT_EQ(Read(bash.taskId).taskType, model::TaskType::BashScript);

  // Workflow children: the author must be able to run each one.
  model::TaskNew other = New("p2", "other", "BASH_SCRIPT");
  const model::Task otherTask = Create(other);
  model::TaskNew w = New("p1", "w", "WORKFLOW");
  w.workflowTask->childTasks = {Child(bash.taskId), Child(otherTask.taskId)};
  ExpectSentinel(ErrProjectExecutorRequired, {[&] { CreateTask(*s_, w, "manager"); }});
  // This child lies in p1, where the manager has the higher role, yet its kind alone makes the
  // workflow an administrator's matter.
  w.workflowTask->childTasks = {Child(local.taskId)};
  ExpectSentinel(ErrAdminUserPerformAction, {[&] { CreateTask(*s_, w, "manager"); }});
  // The EXECUTOR role in p2 is all that changes before the workflow refused above is accepted.
  store_->Write(nullptr, [](store::Tx& tx) { store::tasktest::Role(tx, "p2", "manager", "EXECUTOR"); });
  w.workflowTask->childTasks = {Child(bash.taskId), Child(otherTask.taskId)};
  const model::Task workflow = CreateTask(*s_, w, "manager");
  EXPECT_EQ(workflow.workflowTask->childTasks.size(), 2u);
  // Being listed in a workflow doesn't protect a child from deletion.
  EXPECT_NO_THROW(DeleteTask(*s_, bash.taskId, Manager()));

  // Reads: EXECUTOR for the full task, any role for its report row.
  ExpectSentinel(ErrProjectExecutorRequired, {[&] { ReadTask(*s_, tool::Context::Background(), nullptr, workflow.taskId, "viewer"); }});
  // The viewer can't read the full task but gets its report row. For a task in p2, where the
  // viewer has no role, the error is the same as for an id that doesn't exist.
  EXPECT_EQ(ReadTaskReport(*s_, tool::Context::Background(), workflow.taskId, "viewer").name, "w");
  ExpectSentinel(ErrItemNotFound, {[&] { ReadTaskReport(*s_, tool::Context::Background(), otherTask.taskId, "viewer"); },
                                   [&] { ReadTaskReport(*s_, tool::Context::Background(), "nope", std::nullopt); }});
}

TEST_P(TaskServiceTest, AWorkflowWithABadChildValueStoresNothing) {
  model::TaskNew child = New("p1", "child", "BASH_SCRIPT");
  child.parameters = {IntegerParam("COUNT", 1, 10)};
  const model::Task childTask = Create(child);
  model::TaskNew w = New("p1", "w", "WORKFLOW");
  w.workflowTask->childTasks = {Child(childTask.taskId)};
  // One above the upper bound of 10.
  w.workflowTask->childTasks[0].executionParameterMap["COUNT"] = std::int64_t{11};
  ExpectSentinel(ErrIntegerParameterValueOutRange, {[&] { Create(w); }});
  // The value 11 is still in the map, but with an unknown child the id is what gets reported.
  w.workflowTask->childTasks[0].childTaskId = "nope";
  ExpectSentinel(ErrUnknownTaskId, {[&] { Create(w); }});
  model::TaskFilter all;
  all.projectId = "p1";
  // Only the child task is there, so neither failed create left a workflow behind.
  EXPECT_EQ(ReadTaskReportBundle(*s_, tool::Context(), all, std::nullopt, false).items.size(), 1u);
}

TEST_P(TaskServiceTest, DeleteWaitsForTheEndOfEveryExecutionAndRemovesTheirLogs) {
  const model::Task task = Create(New("p1", "t", "HTTP_REQUEST"));
  // The execution is inserted directly, so its status is under the test's control and nothing
  // really runs.
  store_->Write(nullptr, [&](store::Tx& tx) {
    tx.Exec("INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status) "
            "VALUES ('e1', 1, 1, :t, 'RUNNING')",
            {{"t", task.taskId}});
  });
  const std::string folder = createExecutionLogFolder(*s_, "e1");
  ExpectSentinel(ErrActiveExecutionsExist, {[&] { DeleteTask(*s_, task.taskId, std::nullopt); }});
  EXPECT_EQ(Read(task.taskId).name, "t");

  // There is no WHERE clause because e1 is the only execution in the store.
  store_->Write(nullptr, [](store::Tx& tx) { tx.Exec("UPDATE execution SET execution_status = 'DONE', end_ts = 2"); });
  DeleteTask(*s_, task.taskId, std::nullopt);
  // The delete has to clear both places: the log folder on disk and the execution row, counted
  // next.
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(store_->Read(nullptr, [](store::Tx& tx) { return store::tasktest::CountRows(tx, "SELECT COUNT(*) FROM execution"); }),
            0);
}

TEST_P(TaskServiceTest, ListsCarryTheNextRunAndCountOnlyWhenThePageIsFull) {
  model::TaskNew scheduled = New("p1", "a", "HTTP_REQUEST");
  scheduled.scheduledFg = true;
  scheduled.cronExpression = "@hourly";
  Create(scheduled);
  Create(New("p1", "b", "HTTP_REQUEST"));
  Create(New("p1", "c", "HTTP_REQUEST"));

  model::TaskFilter page;
  page.projectId = "p1";
  // Three tasks against a limit of 2 fill the page, so the total of 3 can't be taken from the
  // number of items returned.
  page.limit = 2;
  // Taken before the call, so that the next run, worked out during the call, lies after it.
  const auto before = std::chrono::system_clock::now();
  const model::TaskReportBundle bundle = ReadTaskReportBundle(*s_, tool::Context(), page, std::nullopt, false);
  ASSERT_EQ(bundle.items.size(), 2u);
  EXPECT_EQ(bundle.totalCount, 3);
  ASSERT_TRUE(bundle.items[0].nextExecutionTs);
  const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  EXPECT_GT(*bundle.items[0].nextExecutionTs, nowNs);
  // The bound is one hour in nanoseconds. With a start at 10:20, @hourly gives 11:00, which is 40
  // minutes on.
  EXPECT_LE(*bundle.items[0].nextExecutionTs, nowNs + 3600'000'000'000);
  // The second task has no schedule and so no next run.
  EXPECT_FALSE(bundle.items[1].nextExecutionTs);
  // Now the page has room to spare and its three items are the whole list; the total must come out
  // the same.
  page.limit = 10;
  EXPECT_EQ(ReadTaskReportBundle(*s_, tool::Context(), page, std::nullopt, false).totalCount, 3);
}

// TEST_P only defines the tests; they run for the parameters with which the suite is instantiated.
QUARVEL_STORE_TEST_SUITE(TaskServiceTest);

}  // namespace
}  // namespace quarvel::service
