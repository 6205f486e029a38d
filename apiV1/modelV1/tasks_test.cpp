/*
 * Pins the JSON form of tasks, task reports and task filters, down to the order of the keys. Two
 * tests fill records member by member and compare them with a literal text; the one between them
 * goes the other way, building the text of a task for each kind, parsing it and writing it back.
 * That round trip also checks which resources the parsed task says it uses. Because text is
 * compared, a key that is renamed, moved or added in a record has to change here as well.
 */
#include "apiV1/modelV1/tasks.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

// Uses one parameter of each of five types, so that one text shows two ways of treating unset
// members: a parameter leaves out the sections it does not have, while the task writes null for
// the kind sections it does not have.
TEST(Tasks, TaskJsonIsFlatWithParameters) {
  Task t;
  t.taskId = "T1";
  t.creationTs = 1;
  t.updateTs = 2;
  t.userId = "U1";
  t.projectId = "ops";
  t.name = "Uptime";
  t.description = "d";

  // Parameter is filled by position: name, label, type, then the selector, checkbox, integer, date
  // and text sections. The nullopt places must keep this order, or a value would land in the
  // section of another type.
  Parameter env{"ENV", "Environment", ParameterType::Selector, SelectorParameter{"dev", {{"dev", ""}, {"prod", "Production"}}},
                std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  Parameter force{"FORCE", "", ParameterType::Checkbox, std::nullopt, CheckboxParameter{true}, std::nullopt, std::nullopt, std::nullopt};
  // The three numbers are default, minimum and maximum: 5, in the range 1 to 10.
  Parameter count{"COUNT", "", ParameterType::Integer, std::nullopt, std::nullopt, IntegerParameter{5, 1, 10}, std::nullopt, std::nullopt};
  // There is no fixed default date: defaultValue stays unset and is written as null, and
  // defaultDateType carries TODAY instead.
  Parameter day{"DAY", "", ParameterType::Date, std::nullopt, std::nullopt, std::nullopt, DateParameter{std::nullopt, DefaultDateType::Today}, std::nullopt};
  Parameter note{"NOTE", "", ParameterType::Text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, TextParameter{"", 200, true, false}};
  t.parameters = {env, force, count, day, note};

  // The map key N1 becomes a JSON key. The flags are, in order, at startup, at end, on failure and
  // on a different end.
  t.taskNotifierMap["N1"] = TaskNotifier{false, true, true, false};
  t.scheduledFg = true;
  t.cronExpression = "0 * * * *";
  t.calendarId = "C1";
  t.calendarMode = CalendarMode::Exclude;
  t.timeout = 30;
  t.timeoutDurationUnit = DurationUnit::Minute;
  t.taskType = TaskType::Command;
  CommandTask command;
  command.commandLine = "uptime";
  // A filter that is set but empty is written as an object with four empty arrays. Left unset it
  // would be written as null, as in the COMMAND case of the next test.
  command.nodeSetFilter = NodeSetFilter{};
  command.logOutput = LogOutput::Always;
  t.commandTask = command;

  // Members not set above show their defaults: multipleExecutionPolicy is REJECT,
  // executionRetentionPeriod is null, and the command's maxRetries and retryDelay are 0.
  ExpectJsonText(
      t, R"({"taskId":"T1","creationTs":1,"updateTs":2,"userId":"U1","projectId":"ops","name":"Uptime","description":"d",)"
         R"("parameters":[)"
         R"({"parameterName":"ENV","label":"Environment","parameterType":"SELECTOR","selectorParameter":)"
         R"({"defaultValue":"dev","options":[{"value":"dev","label":""},{"value":"prod","label":"Production"}]}},)"
         R"({"parameterName":"FORCE","label":"","parameterType":"CHECKBOX","checkboxParameter":{"defaultValue":true}},)"
         R"({"parameterName":"COUNT","label":"","parameterType":"INTEGER",)"
         R"("integerParameter":{"defaultValue":5,"minValue":1,"maxValue":10}},)"
         R"({"parameterName":"DAY","label":"","parameterType":"DATE",)"
         R"("dateParameter":{"defaultValue":null,"defaultDateType":"TODAY"}},)"
         R"({"parameterName":"NOTE","label":"","parameterType":"TEXT","textParameter":)"
         R"({"defaultValue":"","maxLength":200,"multilineFg":true,"fillWithWebhookPayloadFg":false}}],)"
         R"("multipleExecutionPolicy":"REJECT",)"
         R"("taskNotifierMap":{"N1":{"notifyAtStartupFg":false,"notifyAtEndFg":true,"notifyOnFailureFg":true,)"
         R"("notifyDifferentEndFg":false}},)"
         R"("scheduledFg":true,"cronExpression":"0 * * * *","calendarId":"C1","calendarMode":"EXCLUDE","timeout":30,)"
         R"("timeoutDurationUnit":"MINUTE","executionRetentionPeriod":null,"taskType":"COMMAND","localCommandTask":null,)"
         R"("commandTask":{"commandLine":"uptime","nodeSetFilter":{"names":[],"tagNames":[],"excludedNames":[],)"
         R"("excludedTagNames":[]},"maxWorkers":null,"logOutput":"ALWAYS","maxRetries":0,"retryDelay":0},)"
         R"("bashScriptTask":null,"powershellScriptTask":null,"ansiblePlaybookTask":null,"sqlScriptTask":null,)"
         R"("sqlReportTask":null,"httpRequestTask":null,"workflowTask":null})");

  // A create request: the project, then the editable fields; omitted defaults keep their value.
  const auto created = FromJson<TaskNew>(R"({"name":"x","projectId":"ops","taskType":"HTTP_REQUEST"})");
  EXPECT_EQ(created.projectId, "ops");
  EXPECT_EQ(created.multipleExecutionPolicy, MultipleExecutionPolicy::Reject);
  // projectId comes second in the input but first in the output: members are found by key when
  // reading, and the record alone fixes the order when writing.
  EXPECT_TRUE(ToJson(created).starts_with(R"({"projectId":"ops","name":"x",)"));
}

// Each kind section, read and written inside a task, and what the task runs on.
TEST(Tasks, KindSections) {
  struct Case {
    const char* taskType;
    const char* key;
    const char* section;
    // Expected results of UseNodes, UseDatabases and UseQueries, in this order.
    bool nodes, databases, queries;
  };
  // Each section is pasted into the task text unchanged and compared after the round trip, so it
  // needs the writer's key order, no spaces, and the members that are written as null. COMMAND
  // expects nodes although its nodeSetFilter is null, and SQL_REPORT expects queries but not
  // databases although its chart names a database.
  const Case cases[] = {
      {"LOCAL_COMMAND", "localCommandTask",
       R"({"useShellFg":false,"commandLine":null,"program":"/bin/echo","args":["a","b"],"logOutput":"ALWAYS",)"
       R"("maxRetries":1,"retryDelay":5})",
       false, false, false},
      {"COMMAND", "commandTask",
       R"({"commandLine":"uptime","nodeSetFilter":null,"maxWorkers":null,"logOutput":"NEVER","maxRetries":0,"retryDelay":0})",
       true, false, false},
      {"BASH_SCRIPT", "bashScriptTask",
       R"({"content":"echo hi","nodeSetFilter":{"names":["web"],"tagNames":[],"excludedNames":[],)"
       R"("excludedTagNames":["old"]},"maxWorkers":4,"logOutput":"ON_FAILURE_OR_ABORT","maxRetries":2,"retryDelay":10})",
       true, false, false},
      {"POWERSHELL_SCRIPT", "powershellScriptTask",
       R"({"content":"Get-Date","nodeSetFilter":null,"maxWorkers":1,"logOutput":"ALWAYS","maxRetries":0,"retryDelay":0})",
       true, false, false},
      {"ANSIBLE_PLAYBOOK", "ansiblePlaybookTask",
       R"({"baseFolder":null,"playbookSource":"FILE","playbookContent":null,"playbookFile":"site.yml",)"
       R"("checkModeFg":true,"nodeSetFilter":null,"maxWorkers":null,"logOutput":"ALWAYS","maxRetries":0,"retryDelay":0})",
       true, false, false},
      {"SQL_SCRIPT", "sqlScriptTask",
       R"({"content":"select 1","databaseSetFilter":{"names":[],"tagNames":["prod"],"excludedNames":[],)"
       R"("excludedTagNames":[]},"maxWorkers":2,"logOutput":"NEVER","maxRetries":0,"retryDelay":0})",
       false, true, false},
      {"SQL_REPORT", "sqlReportTask",
       R"({"items":[{"chart":{"chartType":"LINE","title":"Load","sqlQuery":"select 1","databaseName":"main",)"
       R"("baseWidth":6,"height":300,"columnNumberSecondAxisStart":null,"firstAxisBeginAtZeroFg":true,)"
       R"("secondAxisBeginAtZeroFg":false}},{"chart":null}]})",
       false, false, true},
      {"HTTP_REQUEST", "httpRequestTask",
       R"({"method":"POST","url":"https://example.org/hook","headers":[["Content-Type","application/json"]],)"
       R"("body":"{}","ignoreSslCert":false,"logHttpResponse":"ON_FAILURE"})",
       false, false, false},
      {"WORKFLOW", "workflowTask",
       R"({"concurrentChildTasksFg":false,"continueOnFailedChildTasksFg":true,"maxWorkers":null,"childTasks":)"
       R"([{"childTaskId":"T2","executionParameterMap":{"COUNT":2},"executionParameters":[{"parameterName":"COUNT",)"
       R"("label":"","parameterType":"INTEGER","integerValue":2}],"disabled":true}]})",
       false, false, false},
  };
  // The order must be the one in which a task writes its sections, or the built text would differ
  // from the written one. A new kind needs its key here as well as a row in cases.
  const char* sectionKeys[] = {"localCommandTask",    "commandTask",   "bashScriptTask",
                               "powershellScriptTask", "ansiblePlaybookTask", "sqlScriptTask",
                               "sqlReportTask",       "httpRequestTask", "workflowTask"};
  for (const Case& c : cases) {
    // The checks below are shared by the nine cases; the trace adds the task type to a failure
    // message.
    SCOPED_TRACE(c.taskType);
    // The part common to the kinds, closed by the task type in quotes. The first literal is made a
    // std::string because + cannot join two C strings.
    std::string text =
        std::string(R"({"taskId":"T1","creationTs":1,"updateTs":2,"userId":null,"projectId":"ops","name":"n",)") +
        R"("description":"","parameters":[],"multipleExecutionPolicy":"CONCURRENCY","taskNotifierMap":{},)"
        R"("scheduledFg":false,"cronExpression":null,"calendarId":null,"calendarMode":null,"timeout":null,)"
        R"("timeoutDurationUnit":null,"executionRetentionPeriod":7,"taskType":")" +
        c.taskType + "\"";
    // Gives this kind its section and the other eight null. For COMMAND that is localCommandTask
    // null, commandTask with its object, then seven more nulls. The key is compared as a
    // std::string because == on two char pointers would compare addresses.
    for (const char* key : sectionKeys)
      text += std::string(",\"") + key + "\":" + (std::string(key) == c.key ? c.section : "null");
    text += "}";
    const Task task = FromJson<Task>(text);
    // Equal text covers both directions at once: a member lost in reading, or written under
    // another key, would show up here.
    EXPECT_EQ(ToJson(task), text);
    // At most one of the three answers is true for a kind; LOCAL_COMMAND, HTTP_REQUEST and
    // WORKFLOW expect none.
    EXPECT_EQ(task.UseNodes(), c.nodes);
    EXPECT_EQ(task.UseDatabases(), c.databases);
    EXPECT_EQ(task.UseQueries(), c.queries);
  }
}

TEST(Tasks, ReportBundleAndFilter) {
  TaskReport r;
  r.taskId = "T1";
  r.creationTs = 1;
  r.updateTs = 2;
  r.projectId = "ops";
  r.projectName = "Ops";
  r.name = "Backup";
  r.multipleExecutionPolicy = MultipleExecutionPolicy::Reject;
  r.scheduledFg = true;
  r.cronExpression = "@daily";
  // Too large for 32 bits: the text matches digit for digit only if the value is held and written
  // as a 64-bit integer.
  r.nextExecutionTs = 1700000000000000000;
  r.taskType = TaskType::BashScript;
  // By position: 3 executions, 1 failed, 0 running.
  r.executionStat = ExecutionStat{3, 1, 0};
  r.lastEndedExecutionId = "E9";
  r.lastEndedExecutionStatus = ExecutionStatus::Failed;
  r.lastEndedExecutionEndTs = 5;
  // The bundle takes its rows, the offset and the total count, and the text has them in the same
  // order.
  ExpectJsonText(TaskReportBundle{{r}, 0, 1},
                 R"({"taskReports":[{"taskId":"T1","creationTs":1,"updateTs":2,"userId":null,"projectId":"ops",)"
                 R"("projectName":"Ops","name":"Backup","description":"","multipleExecutionPolicy":"REJECT",)"
                 R"("scheduledFg":true,"parameterizableFg":false,"executionParameters":[],"cronExpression":"@daily",)"
                 R"("calendarId":null,"calendarMode":null,"calendarName":null,"nextExecutionTs":1700000000000000000,)"
                 R"("timeout":null,"timeoutDurationUnit":null,"executionRetentionPeriod":null,"taskType":"BASH_SCRIPT",)"
                 R"("executionStat":{"executionCount":3,"failedExecutionCount":1,"runningExecutionCount":0},)"
                 R"("disabled":false,"lastEndedExecutionId":"E9","lastEndedExecutionStatus":"FAILED",)"
                 R"("lastEndedExecutionEndTs":5}],"offset":0,"totalCount":1})");

  TaskFilter f;
  f.projectId = "ops";
  f.parentTaskId = "W1";
  // An optional flag: false is a criterion of its own and is written as false, while an unset
  // member such as taskId is written as null.
  f.scheduledFg = false;
  f.limit = 50;
  f.offset = 0;
  ExpectJsonText(f, R"({"projectId":"ops","taskId":null,"taskType":null,"taskNameSearch":null,"parentTaskId":"W1",)"
                    R"("childTaskId":null,"notifierId":null,"nodeId":null,"databaseId":null,"scheduledFg":false,)"
                    R"("calendarId":null,"limit":50,"offset":0})");
}

}  // namespace
}  // namespace quarvel::model
