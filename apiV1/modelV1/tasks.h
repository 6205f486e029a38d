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
};

void AppendJson(Json& j, const SelectorOption& o);
void from_json(const Json& j, SelectorOption& o);

// The default must be one of the options.
struct SelectorParameter {
  std::string defaultValue;
  std::vector<SelectorOption> options;
};

void AppendJson(Json& j, const SelectorParameter& p);
void from_json(const Json& j, SelectorParameter& p);

struct CheckboxParameter {
  bool defaultValue = false;
};

void AppendJson(Json& j, const CheckboxParameter& p);
void from_json(const Json& j, CheckboxParameter& p);

struct IntegerParameter {
  std::int64_t defaultValue = 0;
  std::int64_t minValue = 0;
  std::int64_t maxValue = 0;
};

void AppendJson(Json& j, const IntegerParameter& p);
void from_json(const Json& j, IntegerParameter& p);

// A fixed default date (CUSTOM) or one computed when the task is read.
struct DateParameter {
  std::optional<tool::CivilTime> defaultValue;
  DefaultDateType defaultDateType;
};

void AppendJson(Json& j, const DateParameter& p);
void from_json(const Json& j, DateParameter& p);

// fillWithWebhookPayloadFg: an inbound webhook puts its request body into the value.
struct TextParameter {
  std::string defaultValue;
  std::int64_t maxLength = 0;
  bool multilineFg = false;
  bool fillWithWebhookPayloadFg = false;
};

void AppendJson(Json& j, const TextParameter& p);
void from_json(const Json& j, TextParameter& p);

struct Parameter {
  ParameterName parameterName;
  std::string label;
  ParameterType parameterType;
  std::optional<SelectorParameter> selectorParameter;
  std::optional<CheckboxParameter> checkboxParameter;
  std::optional<IntegerParameter> integerParameter;
  std::optional<DateParameter> dateParameter;
  std::optional<TextParameter> textParameter;
};

void AppendJson(Json& j, const Parameter& p);
void from_json(const Json& j, Parameter& p);

// When a notifier reports on the task's executions.
struct TaskNotifier {
  bool notifyAtStartupFg = false;
  bool notifyAtEndFg = false;
  bool notifyOnFailureFg = false;
  bool notifyDifferentEndFg = false;
};

void AppendJson(Json& j, const TaskNotifier& n);
void from_json(const Json& j, TaskNotifier& n);

// ---- Kind sections: exactly one is set on a task, the one that taskType names.

// A command line through the shell, or a program with arguments.
struct LocalCommandTask {
  bool useShellFg = false;
  std::optional<std::string> commandLine;
  std::optional<std::string> program;
  std::vector<std::string> args;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
};

void AppendJson(Json& j, const LocalCommandTask& t);
void from_json(const Json& j, LocalCommandTask& t);

struct CommandTask {
  std::string commandLine;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
};

void AppendJson(Json& j, const CommandTask& t);
void from_json(const Json& j, CommandTask& t);

// A script run on each selected node.
struct ScriptTask {
  std::string content;
  std::optional<NodeSetFilter> nodeSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
};

void AppendJson(Json& j, const ScriptTask& t);
void from_json(const Json& j, ScriptTask& t);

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
};

void AppendJson(Json& j, const AnsiblePlaybookTask& t);
void from_json(const Json& j, AnsiblePlaybookTask& t);

struct SqlScriptTask {
  std::string content;
  std::optional<DatabaseSetFilter> databaseSetFilter;
  std::optional<std::int64_t> maxWorkers;
  LogOutput logOutput;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
};

void AppendJson(Json& j, const SqlScriptTask& t);
void from_json(const Json& j, SqlScriptTask& t);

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
};

void AppendJson(Json& j, const Chart& c);
void from_json(const Json& j, Chart& c);

struct SqlReportTaskItem {
  std::optional<Chart> chart;
};

void AppendJson(Json& j, const SqlReportTaskItem& i);
void from_json(const Json& j, SqlReportTaskItem& i);

struct SqlReportTask {
  std::vector<SqlReportTaskItem> items;
};

void AppendJson(Json& j, const SqlReportTask& t);
void from_json(const Json& j, SqlReportTask& t);

struct HttpRequestTask {
  HttpRequestMethod method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // [name, value] pairs
  std::string body;
  bool ignoreSslCert = false;
  LogHttpResponse logHttpResponse;
};

void AppendJson(Json& j, const HttpRequestTask& t);
void from_json(const Json& j, HttpRequestTask& t);

// A child of a workflow: its parameter values as submitted (executionParameterMap) and as
// stored (executionParameters, filled on reads).
struct WorkflowTaskChildTask {
  TaskId childTaskId;
  ParameterValueMap executionParameterMap;
  std::vector<ExecutionParameter> executionParameters;
  bool disabled = false;
};

void AppendJson(Json& j, const WorkflowTaskChildTask& c);
void from_json(const Json& j, WorkflowTaskChildTask& c);

struct WorkflowTask {
  bool concurrentChildTasksFg = false;
  bool continueOnFailedChildTasksFg = false;
  std::optional<std::int64_t> maxWorkers;
  std::vector<WorkflowTaskChildTask> childTasks;
};

void AppendJson(Json& j, const WorkflowTask& t);
void from_json(const Json& j, WorkflowTask& t);

// ---- Tasks.

// The update request and the editable part of every task record.
struct TaskEdit {
  std::string name;
  std::string description;
  std::vector<Parameter> parameters;
  MultipleExecutionPolicy multipleExecutionPolicy{MultipleExecutionPolicyReject};
  std::map<NotifierId, TaskNotifier> taskNotifierMap;
  bool scheduledFg = false;
  std::optional<std::string> cronExpression;  // only when scheduledFg
  std::optional<CalendarId> calendarId;
  std::optional<CalendarMode> calendarMode;
  std::optional<std::int64_t> timeout;
  std::optional<DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
  TaskType taskType;
  std::optional<LocalCommandTask> localCommandTask;
  std::optional<CommandTask> commandTask;
  std::optional<BashScriptTask> bashScriptTask;
  std::optional<PowershellScriptTask> powershellScriptTask;
  std::optional<AnsiblePlaybookTask> ansiblePlaybookTask;
  std::optional<SqlScriptTask> sqlScriptTask;
  std::optional<SqlReportTask> sqlReportTask;
  std::optional<HttpRequestTask> httpRequestTask;
  std::optional<WorkflowTask> workflowTask;
};

void AppendJson(Json& j, const TaskEdit& t);
void from_json(const Json& j, TaskEdit& t);

struct TaskNew : TaskEdit {
  ProjectId projectId;
};

void AppendJson(Json& j, const TaskNew& t);
void from_json(const Json& j, TaskNew& t);

// userId is the creator.
struct Task : TaskNew {
  TaskId taskId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::optional<UserId> userId;

  // What the task runs on: nodes (COMMAND, BASH_SCRIPT, POWERSHELL_SCRIPT, ANSIBLE_PLAYBOOK),
  // databases (SQL_SCRIPT) or report queries (SQL_REPORT).
  bool UseNodes() const;
  bool UseDatabases() const;
  bool UseQueries() const;
};

void AppendJson(Json& j, const Task& t);
void from_json(const Json& j, Task& t);

// A row of task lists. executionParameters and disabled come from the workflow's child entry
// when the list is filtered by parentTaskId.
struct TaskReport {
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
  std::optional<ExecutionId> lastEndedExecutionId;
  std::optional<ExecutionStatus> lastEndedExecutionStatus;
  std::optional<std::int64_t> lastEndedExecutionEndTs;
};

void AppendJson(Json& j, const TaskReport& t);
void from_json(const Json& j, TaskReport& t);

using TaskReportBundle = ReportBundle<TaskReport>;

void to_json(Json& j, const TaskReportBundle& b);
void from_json(const Json& j, TaskReportBundle& b);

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
  std::optional<bool> scheduledFg;
  std::optional<CalendarId> calendarId;
};

void AppendJson(Json& j, const TaskFilter& f);
void from_json(const Json& j, TaskFilter& f);

}  // namespace quarvel::model
