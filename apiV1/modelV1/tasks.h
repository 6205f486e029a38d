/*
 * Declares the records by which tasks are created, updated, listed and filtered. Each record has,
 * or inherits, a static Fields that hands its keys and members to a visitor in JSON order, and the
 * same list serves reading, writing and the schema. A member missing from Fields is therefore
 * neither read nor written. Task builds on TaskNew and TaskNew on TaskEdit, each giving its own
 * keys before those of its base, while TaskReport is a separate flat row. For parameters and tasks
 * alike, a type value says which optional section is in use.
 */
#pragma once
// Tasks: the task with one section per task kind, its parameters, its notifier flags, the items
// of SQL reports and the children of workflows.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"
#include "internal/tool/civil_time.h"

namespace quarvel::model {

// ---- Parameters: exactly one type section is set, the one that parameterType names.

struct SelectorOption {
  std::string value;
  std::string label;

  // Self is deduced from the record passed in, so one list works on a const record being written
  // and on a mutable one being read. Keys appear in the order of the calls.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("value", x.value);
    f("label", x.label);
  }
};

// The default must be one of the options.
struct SelectorParameter {
  std::string defaultValue;
  std::vector<SelectorOption> options;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("defaultValue", x.defaultValue);
    f("options", x.options);
  }
};

struct CheckboxParameter {
  bool defaultValue = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("defaultValue", x.defaultValue);
  }
};

struct IntegerParameter {
  std::int64_t defaultValue = 0;
  // The bounds are plain integers, so "no bound" has no form of its own: an untouched record
  // carries 0 in both.
  std::int64_t minValue = 0;
  std::int64_t maxValue = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("defaultValue", x.defaultValue);
    f("minValue", x.minValue);
    f("maxValue", x.maxValue);
  }
};

// A fixed default date (CUSTOM) or one computed when the task is read.
struct DateParameter {
  std::optional<tool::CivilTime> defaultValue;
  DefaultDateType defaultDateType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("defaultValue", x.defaultValue);
    f("defaultDateType", x.defaultDateType);
  }
};

// fillWithWebhookPayloadFg: an inbound webhook puts its request body into the value.
struct TextParameter {
  std::string defaultValue;
  std::int64_t maxLength = 0;
  bool multilineFg = false;
  bool fillWithWebhookPayloadFg = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("defaultValue", x.defaultValue);
    f("maxLength", x.maxLength);
    f("multilineFg", x.multilineFg);
    f("fillWithWebhookPayloadFg", x.fillWithWebhookPayloadFg);
  }
};

struct Parameter {
  ParameterName parameterName;
  std::string label;
  ParameterType parameterType;
  // The sections are independent optionals and the struct does not tie them to parameterType, so
  // code that changes the type has to set the new section and reset the old one.
  std::optional<SelectorParameter> selectorParameter;
  std::optional<CheckboxParameter> checkboxParameter;
  std::optional<IntegerParameter> integerParameter;
  std::optional<DateParameter> dateParameter;
  std::optional<TextParameter> textParameter;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("parameterName", x.parameterName);
    f("label", x.label);
    f("parameterType", x.parameterType);
    // Optional exempts the sections from the nullable rule: in SchemaSet::Record, textParameter
    // gets the schema of TextParameter itself, with no null alternative, and is not listed as
    // required.
    f("selectorParameter", x.selectorParameter, Optional);
    f("checkboxParameter", x.checkboxParameter, Optional);
    f("integerParameter", x.integerParameter, Optional);
    f("dateParameter", x.dateParameter, Optional);
    f("textParameter", x.textParameter, Optional);
  }
};

// When a notifier reports on the task's executions.
struct TaskNotifier {
  bool notifyAtStartupFg = false;
  bool notifyAtEndFg = false;
  bool notifyOnFailureFg = false;
  bool notifyDifferentEndFg = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("notifyAtStartupFg", x.notifyAtStartupFg);
    f("notifyAtEndFg", x.notifyAtEndFg);
    f("notifyOnFailureFg", x.notifyOnFailureFg);
    f("notifyDifferentEndFg", x.notifyDifferentEndFg);
  }
};

// ---- Kind sections: exactly one is set on a task, the one that taskType names.

// Output logging and retries close every kind section that runs commands or scripts.
template <class Self, class F>
void LogAndRetriesFields(Self& x, F& f) {
  // The members are found by name in whatever section is passed, so a section that calls this must
  // declare all three. The keys land flat in the section, not in a nested object. f is taken as F&
  // because callers pass on their own named parameter, which is an lvalue.
  f("logOutput", x.logOutput);
  f("maxRetries", x.maxRetries);
  f("retryDelay", x.retryDelay);
}

// The node kinds add the node selection and the bound on workers before them.
template <class Self, class F>
void NodeRunFields(Self& x, F& f) {
  // CommandTask thus yields commandLine, nodeSetFilter, maxWorkers, logOutput, maxRetries,
  // retryDelay.
  f("nodeSetFilter", x.nodeSetFilter);
  f("maxWorkers", x.maxWorkers);
  LogAndRetriesFields(x, f);
}

// A command line through the shell, or a program with arguments.
struct LocalCommandTask {
  bool useShellFg = false;
  // Both forms are optional, so the one not in use is written as null, whereas args is a plain
  // list and is written as [] when empty.
  std::optional<std::string> commandLine;
  std::optional<std::string> program;
  std::vector<std::string> args;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("useShellFg", x.useShellFg);
    f("commandLine", x.commandLine);
    f("program", x.program);
    f("args", x.args);
    LogAndRetriesFields(x, f);
  }
};

struct CommandTask {
  std::string commandLine;
  // An unset filter and an empty one are different values: null against an object whose lists are
  // empty. Code that copies or edits the section has to keep them apart.
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("commandLine", x.commandLine);
    NodeRunFields(x, f);
  }
};

// A script run on each selected node.
struct ScriptTask {
  std::string content;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("content", x.content);
    NodeRunFields(x, f);
  }
};

// Two distinct types share one field list: Fields is inherited and sees the derived type as Self.
// SchemaSet looks records up by typeid, so each can be registered under its own schema name.
struct BashScriptTask : ScriptTask {};        // on UNIX nodes
struct PowershellScriptTask : ScriptTask {};  // on WINDOWS nodes

struct AnsiblePlaybookTask {
  std::optional<std::string> baseFolder;
  PlaybookSource playbookSource;
  std::optional<std::string> playbookContent;  // INLINE
  std::optional<std::string> playbookFile;     // FILE
  bool checkModeFg = false;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("baseFolder", x.baseFolder);
    f("playbookSource", x.playbookSource);
    f("playbookContent", x.playbookContent);
    f("playbookFile", x.playbookFile);
    f("checkModeFg", x.checkModeFg);
    NodeRunFields(x, f);
  }
};

struct SqlScriptTask {
  std::string content;
  std::optional<DatabaseSetFilter> databaseSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("content", x.content);
    // NodeRunFields cannot serve here because it expects a nodeSetFilter member, so the selection
    // and maxWorkers are listed by hand and only the logging and retry keys are shared.
    f("databaseSetFilter", x.databaseSetFilter);
    f("maxWorkers", x.maxWorkers);
    LogAndRetriesFields(x, f);
  }
};

// The query of a report item, its target database by name, the drawing and its size.
struct Chart {
  ChartType chartType;
  std::string title;
  std::string sqlQuery;
  std::string databaseName;
  std::int64_t baseWidth = 0;
  std::int64_t height = 0;
  std::optional<std::int64_t> columnNumberSecondAxisStart;
  bool firstAxisBeginAtZeroFg = false;
  bool secondAxisBeginAtZeroFg = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("chartType", x.chartType);
    f("title", x.title);
    f("sqlQuery", x.sqlQuery);
    f("databaseName", x.databaseName);
    f("baseWidth", x.baseWidth);
    f("height", x.height);
    f("columnNumberSecondAxisStart", x.columnNumberSecondAxisStart);
    f("firstAxisBeginAtZeroFg", x.firstAxisBeginAtZeroFg);
    f("secondAxisBeginAtZeroFg", x.secondAxisBeginAtZeroFg);
  }
};

struct SqlReportTaskItem {
  // An item without a chart is still an entry of the list, written as {"chart":null}.
  std::optional<Chart> chart;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("chart", x.chart);
  }
};

struct SqlReportTask {
  std::vector<SqlReportTaskItem> items;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("items", x.items);
  }
};

struct HttpRequestTask {
  HttpRequestMethod method;
  std::string url;
  // A list rather than a map keeps the order and lets a name repeat. One header is written as
  // [["Accept","text/plain"]], and the schema fixes each entry at exactly two items.
  std::vector<std::pair<std::string, std::string>> headers;  // [name, value] pairs
  std::string body;
  bool ignoreSslCert = false;
  LogHttpResponse logHttpResponse;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("method", x.method);
    f("url", x.url);
    f("headers", x.headers);
    f("body", x.body);
    f("ignoreSslCert", x.ignoreSslCert);
    f("logHttpResponse", x.logHttpResponse);
  }
};

// A child of a workflow: its parameter values as submitted (executionParameterMap) and as
// stored (executionParameters, filled on reads).
struct WorkflowTaskChildTask {
  TaskId childTaskId;
  ParameterValueMap executionParameterMap;
  // This key is in Fields next to the map, so a request that leaves it empty still writes
  // "executionParameters":[].
  std::vector<ExecutionParameter> executionParameters;
  bool disabled = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("childTaskId", x.childTaskId);
    f("executionParameterMap", x.executionParameterMap);
    f("executionParameters", x.executionParameters);
    f("disabled", x.disabled);
  }
};

struct WorkflowTask {
  bool concurrentChildTasksFg = false;
  bool continueOnFailedChildTasksFg = false;
  std::optional<std::int64_t> maxWorkers;
  std::vector<WorkflowTaskChildTask> childTasks;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("concurrentChildTasksFg", x.concurrentChildTasksFg);
    f("continueOnFailedChildTasksFg", x.continueOnFailedChildTasksFg);
    f("maxWorkers", x.maxWorkers);
    f("childTasks", x.childTasks);
  }
};

// ---- Tasks.

// What a task kind runs on: nodes (COMMAND, BASH_SCRIPT, POWERSHELL_SCRIPT, ANSIBLE_PLAYBOOK),
// databases (SQL_SCRIPT) or report queries (SQL_REPORT).
bool KindUsesNodes(TaskType type);
// A kind can fall in none of the three groups: HttpRequest and Workflow answer false to each
// question.
bool KindUsesDatabases(TaskType type);
bool KindUsesQueries(TaskType type);
// LOCAL_COMMAND and ANSIBLE_PLAYBOOK run on the server itself: only administrators may write them.
bool KindRunsOnServer(TaskType type);

// The update request and the editable part of every task record.
struct TaskEdit {
  std::string name;
  std::string description;
  std::vector<Parameter> parameters;
  // A record built without naming a policy carries Reject.
  MultipleExecutionPolicy multipleExecutionPolicy{MultipleExecutionPolicy::Reject};
  // Holds one entry per notifier, ordered by id. In the schema it is an object whose
  // additionalProperties describe the TaskNotifier values.
  std::map<NotifierId, TaskNotifier> taskNotifierMap;
  bool scheduledFg = false;
  std::optional<std::string> cronExpression;  // only when scheduledFg
  std::optional<CalendarId> calendarId;
  std::optional<CalendarMode> calendarMode;
  // A bare number whose unit is timeoutDurationUnit, so the two belong together: 30 with MINUTE is
  // half an hour.
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  TaskType taskType;
  // The sections follow the default Always rule, so a command task writes commandTask as an object
  // and the other eight sections as null, unlike the sections of Parameter.
  std::optional<LocalCommandTask> localCommandTask;
  std::optional<CommandTask> commandTask;
  std::optional<BashScriptTask> bashScriptTask;
  std::optional<PowershellScriptTask> powershellScriptTask;
  std::optional<AnsiblePlaybookTask> ansiblePlaybookTask;
  std::optional<SqlScriptTask> sqlScriptTask;
  std::optional<SqlReportTask> sqlReportTask;
  std::optional<HttpRequestTask> httpRequestTask;
  std::optional<WorkflowTask> workflowTask;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("description", x.description);
    f("parameters", x.parameters);
    f("multipleExecutionPolicy", x.multipleExecutionPolicy);
    f("taskNotifierMap", x.taskNotifierMap);
    f("scheduledFg", x.scheduledFg);
    f("cronExpression", x.cronExpression);
    f("calendarId", x.calendarId);
    f("calendarMode", x.calendarMode);
    f("timeout", x.timeout);
    f("timeoutDurationUnit", x.timeoutDurationUnit);
    f("executionRetentionPeriod", x.executionRetentionPeriod);
    f("taskType", x.taskType);
    f("localCommandTask", x.localCommandTask);
    f("commandTask", x.commandTask);
    f("bashScriptTask", x.bashScriptTask);
    f("powershellScriptTask", x.powershellScriptTask);
    f("ansiblePlaybookTask", x.ansiblePlaybookTask);
    f("sqlScriptTask", x.sqlScriptTask);
    f("sqlReportTask", x.sqlReportTask);
    f("httpRequestTask", x.httpRequestTask);
    f("workflowTask", x.workflowTask);
  }
};

struct TaskNew : TaskEdit {
  // Only the create request names the project: TaskEdit has no such key, so an update request
  // cannot carry one.
  ProjectId projectId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    // x is passed on as the derived record, and TaskEdit::Fields reaches the members by name
    // through inheritance. A member added to TaskNew or Task under a name that TaskEdit uses would
    // hide the inherited one and be written in its place.
    TaskEdit::Fields(x, f);
  }
};

// userId is the creator.
struct Task : TaskNew {
  TaskId taskId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<UserId> userId;

  // What the task runs on (KindUsesNodes, ... of its taskType).
  bool UseNodes() const;
  bool UseDatabases() const;
  bool UseQueries() const;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // The resulting order is taskId, creationTs, updateTs, userId, projectId, then the edit keys
    // from name to workflowTask.
    f("taskId", x.taskId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("userId", x.userId);
    TaskNew::Fields(x, f);
  }
};

// A row of task lists. executionParameters and disabled come from the workflow's child entry
// when the list is filtered by parentTaskId.
struct TaskReport {
  // The row repeats the members it shares with Task instead of deriving from it, since it leaves
  // out the parameters, notifiers and kind sections and adds display names and statistics. A
  // change to a shared field has to be made in both records.
  TaskId taskId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<UserId> userId;
  ProjectId projectId;
  std::string projectName;
  std::string name;
  std::string description;
  MultipleExecutionPolicy multipleExecutionPolicy;
  bool scheduledFg = false;
  bool parameterizableFg = false;
  std::vector<ExecutionParameter> executionParameters;
  std::optional<std::string> cronExpression;
  std::optional<CalendarId> calendarId;
  std::optional<CalendarMode> calendarMode;
  std::optional<std::string> calendarName;
  std::optional<std::int64_t> nextExecutionTs;
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  TaskType taskType;
  std::optional<ExecutionStat> executionStat;
  bool disabled = false;
  // These three describe the same last ended execution; they are optional so that a task with none
  // can carry null.
  std::optional<ExecutionId> lastEndedExecutionId;
  std::optional<ExecutionStatus> lastEndedExecutionStatus;
  std::optional<std::int64_t> lastEndedExecutionEndTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("taskId", x.taskId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("userId", x.userId);
    f("projectId", x.projectId);
    f("projectName", x.projectName);
    f("name", x.name);
    f("description", x.description);
    f("multipleExecutionPolicy", x.multipleExecutionPolicy);
    f("scheduledFg", x.scheduledFg);
    f("parameterizableFg", x.parameterizableFg);
    f("executionParameters", x.executionParameters);
    f("cronExpression", x.cronExpression);
    f("calendarId", x.calendarId);
    f("calendarMode", x.calendarMode);
    f("calendarName", x.calendarName);
    f("nextExecutionTs", x.nextExecutionTs);
    f("timeout", x.timeout);
    f("timeoutDurationUnit", x.timeoutDurationUnit);
    f("executionRetentionPeriod", x.executionRetentionPeriod);
    f("taskType", x.taskType);
    f("executionStat", x.executionStat);
    f("disabled", x.disabled);
    f("lastEndedExecutionId", x.lastEndedExecutionId);
    f("lastEndedExecutionStatus", x.lastEndedExecutionStatus);
    f("lastEndedExecutionEndTs", x.lastEndedExecutionEndTs);
  }
};

using TaskReportBundle = ReportBundle<TaskReport>;
// Names the array that holds the rows, as in {"taskReports":[],"offset":0,"totalCount":0}. The
// specialization must be declared before the first use that would instantiate
// kBundleKey<TaskReport>.
template <>
inline constexpr const char* kBundleKey<TaskReport> = "taskReports";

struct TaskFilter : ListPage {
  std::optional<ProjectId> projectId;
  std::optional<TaskId> taskId;
  std::optional<TaskType> taskType;
  std::optional<std::string> taskNameSearch;
  std::optional<TaskId> parentTaskId;
  std::optional<TaskId> childTaskId;
  std::optional<NotifierId> notifierId;
  std::optional<NodeId> nodeId;
  std::optional<DatabaseId> databaseId;
  // Being optional, the flag has three states: null sets no condition, which is a different
  // request from false.
  std::optional<bool> scheduledFg;
  std::optional<CalendarId> calendarId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("projectId", x.projectId);
    f("taskId", x.taskId);
    f("taskType", x.taskType);
    f("taskNameSearch", x.taskNameSearch);
    f("parentTaskId", x.parentTaskId);
    f("childTaskId", x.childTaskId);
    f("notifierId", x.notifierId);
    f("nodeId", x.nodeId);
    f("databaseId", x.databaseId);
    f("scheduledFg", x.scheduledFg);
    f("calendarId", x.calendarId);
    // The paging members belong to the base and are listed after the filter's own keys; without
    // this call they would be neither read nor written.
    ListPage::Fields(x, f);
  }
};

}  // namespace quarvel::model
