#include "apiV1/modelV1/tasks.h"

namespace quarvel::model {

namespace {

// Output logging and retries close every kind section that runs commands or scripts.
template <class Kind>
void PutLogAndRetries(Json& j, const Kind& k) {
  Put(j, "logOutput", k.logOutput);
  Put(j, "maxRetries", k.maxRetries);
  Put(j, "retryDelay", k.retryDelay);
}

template <class Kind>
void GetLogAndRetries(const Json& j, Kind& k) {
  Get(j, "logOutput", k.logOutput);
  Get(j, "maxRetries", k.maxRetries);
  Get(j, "retryDelay", k.retryDelay);
}

// The node kinds add the node selection and the bound on workers before them.
template <class Kind>
void PutNodeRun(Json& j, const Kind& k) {
  Put(j, "nodeSetFilter", k.nodeSetFilter);
  Put(j, "maxWorkers", k.maxWorkers);
  PutLogAndRetries(j, k);
}

template <class Kind>
void GetNodeRun(const Json& j, Kind& k) {
  Get(j, "nodeSetFilter", k.nodeSetFilter);
  Get(j, "maxWorkers", k.maxWorkers);
  GetLogAndRetries(j, k);
}

}  // namespace

void AppendJson(Json& j, const SelectorOption& o) {
  Put(j, "value", o.value);
  Put(j, "label", o.label);
}

void from_json(const Json& j, SelectorOption& o) {
  Get(j, "value", o.value);
  Get(j, "label", o.label);
}

void AppendJson(Json& j, const SelectorParameter& p) {
  Put(j, "defaultValue", p.defaultValue);
  Put(j, "options", p.options);
}

void from_json(const Json& j, SelectorParameter& p) {
  Get(j, "defaultValue", p.defaultValue);
  Get(j, "options", p.options);
}

void AppendJson(Json& j, const CheckboxParameter& p) {
  Put(j, "defaultValue", p.defaultValue);
}

void from_json(const Json& j, CheckboxParameter& p) { Get(j, "defaultValue", p.defaultValue); }

void AppendJson(Json& j, const IntegerParameter& p) {
  Put(j, "defaultValue", p.defaultValue);
  Put(j, "minValue", p.minValue);
  Put(j, "maxValue", p.maxValue);
}

void from_json(const Json& j, IntegerParameter& p) {
  Get(j, "defaultValue", p.defaultValue);
  Get(j, "minValue", p.minValue);
  Get(j, "maxValue", p.maxValue);
}

void AppendJson(Json& j, const DateParameter& p) {
  Put(j, "defaultValue", p.defaultValue);
  Put(j, "defaultDateType", p.defaultDateType);
}

void from_json(const Json& j, DateParameter& p) {
  Get(j, "defaultValue", p.defaultValue);
  Get(j, "defaultDateType", p.defaultDateType);
}

void AppendJson(Json& j, const TextParameter& p) {
  Put(j, "defaultValue", p.defaultValue);
  Put(j, "maxLength", p.maxLength);
  Put(j, "multilineFg", p.multilineFg);
  Put(j, "fillWithWebhookPayloadFg", p.fillWithWebhookPayloadFg);
}

void from_json(const Json& j, TextParameter& p) {
  Get(j, "defaultValue", p.defaultValue);
  Get(j, "maxLength", p.maxLength);
  Get(j, "multilineFg", p.multilineFg);
  Get(j, "fillWithWebhookPayloadFg", p.fillWithWebhookPayloadFg);
}

void AppendJson(Json& j, const Parameter& p) {
  Put(j, "parameterName", p.parameterName);
  Put(j, "label", p.label);
  Put(j, "parameterType", p.parameterType);
  PutIfPresent(j, "selectorParameter", p.selectorParameter);
  PutIfPresent(j, "checkboxParameter", p.checkboxParameter);
  PutIfPresent(j, "integerParameter", p.integerParameter);
  PutIfPresent(j, "dateParameter", p.dateParameter);
  PutIfPresent(j, "textParameter", p.textParameter);
}

void from_json(const Json& j, Parameter& p) {
  Get(j, "parameterName", p.parameterName);
  Get(j, "label", p.label);
  Get(j, "parameterType", p.parameterType);
  Get(j, "selectorParameter", p.selectorParameter);
  Get(j, "checkboxParameter", p.checkboxParameter);
  Get(j, "integerParameter", p.integerParameter);
  Get(j, "dateParameter", p.dateParameter);
  Get(j, "textParameter", p.textParameter);
}

void AppendJson(Json& j, const TaskNotifier& n) {
  Put(j, "notifyAtStartupFg", n.notifyAtStartupFg);
  Put(j, "notifyAtEndFg", n.notifyAtEndFg);
  Put(j, "notifyOnFailureFg", n.notifyOnFailureFg);
  Put(j, "notifyDifferentEndFg", n.notifyDifferentEndFg);
}

void from_json(const Json& j, TaskNotifier& n) {
  Get(j, "notifyAtStartupFg", n.notifyAtStartupFg);
  Get(j, "notifyAtEndFg", n.notifyAtEndFg);
  Get(j, "notifyOnFailureFg", n.notifyOnFailureFg);
  Get(j, "notifyDifferentEndFg", n.notifyDifferentEndFg);
}

void AppendJson(Json& j, const LocalCommandTask& t) {
  Put(j, "useShellFg", t.useShellFg);
  Put(j, "commandLine", t.commandLine);
  Put(j, "program", t.program);
  Put(j, "args", t.args);
  PutLogAndRetries(j, t);
}

void from_json(const Json& j, LocalCommandTask& t) {
  Get(j, "useShellFg", t.useShellFg);
  Get(j, "commandLine", t.commandLine);
  Get(j, "program", t.program);
  Get(j, "args", t.args);
  GetLogAndRetries(j, t);
}

void AppendJson(Json& j, const CommandTask& t) {
  Put(j, "commandLine", t.commandLine);
  PutNodeRun(j, t);
}

void from_json(const Json& j, CommandTask& t) {
  Get(j, "commandLine", t.commandLine);
  GetNodeRun(j, t);
}

void AppendJson(Json& j, const ScriptTask& t) {
  Put(j, "content", t.content);
  PutNodeRun(j, t);
}

void from_json(const Json& j, ScriptTask& t) {
  Get(j, "content", t.content);
  GetNodeRun(j, t);
}

void AppendJson(Json& j, const AnsiblePlaybookTask& t) {
  Put(j, "baseFolder", t.baseFolder);
  Put(j, "playbookSource", t.playbookSource);
  Put(j, "playbookContent", t.playbookContent);
  Put(j, "playbookFile", t.playbookFile);
  Put(j, "checkModeFg", t.checkModeFg);
  PutNodeRun(j, t);
}

void from_json(const Json& j, AnsiblePlaybookTask& t) {
  Get(j, "baseFolder", t.baseFolder);
  Get(j, "playbookSource", t.playbookSource);
  Get(j, "playbookContent", t.playbookContent);
  Get(j, "playbookFile", t.playbookFile);
  Get(j, "checkModeFg", t.checkModeFg);
  GetNodeRun(j, t);
}

void AppendJson(Json& j, const SqlScriptTask& t) {
  Put(j, "content", t.content);
  Put(j, "databaseSetFilter", t.databaseSetFilter);
  Put(j, "maxWorkers", t.maxWorkers);
  PutLogAndRetries(j, t);
}

void from_json(const Json& j, SqlScriptTask& t) {
  Get(j, "content", t.content);
  Get(j, "databaseSetFilter", t.databaseSetFilter);
  Get(j, "maxWorkers", t.maxWorkers);
  GetLogAndRetries(j, t);
}

void AppendJson(Json& j, const Chart& c) {
  Put(j, "chartType", c.chartType);
  Put(j, "title", c.title);
  Put(j, "sqlQuery", c.sqlQuery);
  Put(j, "databaseName", c.databaseName);
  Put(j, "baseWidth", c.baseWidth);
  Put(j, "height", c.height);
  Put(j, "columnNumberSecondAxisStart", c.columnNumberSecondAxisStart);
  Put(j, "firstAxisBeginAtZeroFg", c.firstAxisBeginAtZeroFg);
  Put(j, "secondAxisBeginAtZeroFg", c.secondAxisBeginAtZeroFg);
}

void from_json(const Json& j, Chart& c) {
  Get(j, "chartType", c.chartType);
  Get(j, "title", c.title);
  Get(j, "sqlQuery", c.sqlQuery);
  Get(j, "databaseName", c.databaseName);
  Get(j, "baseWidth", c.baseWidth);
  Get(j, "height", c.height);
  Get(j, "columnNumberSecondAxisStart", c.columnNumberSecondAxisStart);
  Get(j, "firstAxisBeginAtZeroFg", c.firstAxisBeginAtZeroFg);
  Get(j, "secondAxisBeginAtZeroFg", c.secondAxisBeginAtZeroFg);
}

void AppendJson(Json& j, const SqlReportTaskItem& i) {
  Put(j, "chart", i.chart);
}

void from_json(const Json& j, SqlReportTaskItem& i) { Get(j, "chart", i.chart); }

void AppendJson(Json& j, const SqlReportTask& t) {
  Put(j, "items", t.items);
}

void from_json(const Json& j, SqlReportTask& t) { Get(j, "items", t.items); }

void AppendJson(Json& j, const HttpRequestTask& t) {
  Put(j, "method", t.method);
  Put(j, "url", t.url);
  Put(j, "headers", t.headers);
  Put(j, "body", t.body);
  Put(j, "ignoreSslCert", t.ignoreSslCert);
  Put(j, "logHttpResponse", t.logHttpResponse);
}

void from_json(const Json& j, HttpRequestTask& t) {
  Get(j, "method", t.method);
  Get(j, "url", t.url);
  Get(j, "headers", t.headers);
  Get(j, "body", t.body);
  Get(j, "ignoreSslCert", t.ignoreSslCert);
  Get(j, "logHttpResponse", t.logHttpResponse);
}

void AppendJson(Json& j, const WorkflowTaskChildTask& c) {
  Put(j, "childTaskId", c.childTaskId);
  Put(j, "executionParameterMap", c.executionParameterMap);
  Put(j, "executionParameters", c.executionParameters);
  Put(j, "disabled", c.disabled);
}

void from_json(const Json& j, WorkflowTaskChildTask& c) {
  Get(j, "childTaskId", c.childTaskId);
  Get(j, "executionParameterMap", c.executionParameterMap);
  Get(j, "executionParameters", c.executionParameters);
  Get(j, "disabled", c.disabled);
}

void AppendJson(Json& j, const WorkflowTask& t) {
  Put(j, "concurrentChildTasksFg", t.concurrentChildTasksFg);
  Put(j, "continueOnFailedChildTasksFg", t.continueOnFailedChildTasksFg);
  Put(j, "maxWorkers", t.maxWorkers);
  Put(j, "childTasks", t.childTasks);
}

void from_json(const Json& j, WorkflowTask& t) {
  Get(j, "concurrentChildTasksFg", t.concurrentChildTasksFg);
  Get(j, "continueOnFailedChildTasksFg", t.continueOnFailedChildTasksFg);
  Get(j, "maxWorkers", t.maxWorkers);
  Get(j, "childTasks", t.childTasks);
}

void AppendJson(Json& j, const TaskEdit& t) {
  Put(j, "name", t.name);
  Put(j, "description", t.description);
  Put(j, "parameters", t.parameters);
  Put(j, "multipleExecutionPolicy", t.multipleExecutionPolicy);
  Put(j, "taskNotifierMap", t.taskNotifierMap);
  Put(j, "scheduledFg", t.scheduledFg);
  Put(j, "cronExpression", t.cronExpression);
  Put(j, "calendarId", t.calendarId);
  Put(j, "calendarMode", t.calendarMode);
  Put(j, "timeout", t.timeout);
  Put(j, "timeoutDurationUnit", t.timeoutDurationUnit);
  Put(j, "executionRetentionPeriod", t.executionRetentionPeriod);
  Put(j, "taskType", t.taskType);
  Put(j, "localCommandTask", t.localCommandTask);
  Put(j, "commandTask", t.commandTask);
  Put(j, "bashScriptTask", t.bashScriptTask);
  Put(j, "powershellScriptTask", t.powershellScriptTask);
  Put(j, "ansiblePlaybookTask", t.ansiblePlaybookTask);
  Put(j, "sqlScriptTask", t.sqlScriptTask);
  Put(j, "sqlReportTask", t.sqlReportTask);
  Put(j, "httpRequestTask", t.httpRequestTask);
  Put(j, "workflowTask", t.workflowTask);
}

void from_json(const Json& j, TaskEdit& t) {
  Get(j, "name", t.name);
  Get(j, "description", t.description);
  Get(j, "parameters", t.parameters);
  Get(j, "multipleExecutionPolicy", t.multipleExecutionPolicy);
  Get(j, "taskNotifierMap", t.taskNotifierMap);
  Get(j, "scheduledFg", t.scheduledFg);
  Get(j, "cronExpression", t.cronExpression);
  Get(j, "calendarId", t.calendarId);
  Get(j, "calendarMode", t.calendarMode);
  Get(j, "timeout", t.timeout);
  Get(j, "timeoutDurationUnit", t.timeoutDurationUnit);
  Get(j, "executionRetentionPeriod", t.executionRetentionPeriod);
  Get(j, "taskType", t.taskType);
  Get(j, "localCommandTask", t.localCommandTask);
  Get(j, "commandTask", t.commandTask);
  Get(j, "bashScriptTask", t.bashScriptTask);
  Get(j, "powershellScriptTask", t.powershellScriptTask);
  Get(j, "ansiblePlaybookTask", t.ansiblePlaybookTask);
  Get(j, "sqlScriptTask", t.sqlScriptTask);
  Get(j, "sqlReportTask", t.sqlReportTask);
  Get(j, "httpRequestTask", t.httpRequestTask);
  Get(j, "workflowTask", t.workflowTask);
}

// The project comes before the editable fields.
void AppendJson(Json& j, const TaskNew& t) {
  Put(j, "projectId", t.projectId);
  AppendJson(j, static_cast<const TaskEdit&>(t));
}

void from_json(const Json& j, TaskNew& t) {
  from_json(j, static_cast<TaskEdit&>(t));
  Get(j, "projectId", t.projectId);
}

// The identity and times come before the fields of the create request.
void AppendJson(Json& j, const Task& t) {
  Put(j, "taskId", t.taskId);
  Put(j, "creationTs", t.creationTs);
  Put(j, "updateTs", t.updateTs);
  Put(j, "userId", t.userId);
  AppendJson(j, static_cast<const TaskNew&>(t));
}

void from_json(const Json& j, Task& t) {
  from_json(j, static_cast<TaskNew&>(t));
  Get(j, "taskId", t.taskId);
  Get(j, "creationTs", t.creationTs);
  Get(j, "updateTs", t.updateTs);
  Get(j, "userId", t.userId);
}

bool Task::UseNodes() const {
  return taskType == TaskTypeCommand || taskType == TaskTypeBashScript || taskType == TaskTypePowershellScript ||
         taskType == TaskTypeAnsiblePlaybook;
}

bool Task::UseDatabases() const { return taskType == TaskTypeSqlScript; }

bool Task::UseQueries() const { return taskType == TaskTypeSqlReport; }

void AppendJson(Json& j, const TaskReport& t) {
  Put(j, "taskId", t.taskId);
  Put(j, "creationTs", t.creationTs);
  Put(j, "updateTs", t.updateTs);
  Put(j, "userId", t.userId);
  Put(j, "projectId", t.projectId);
  Put(j, "projectName", t.projectName);
  Put(j, "name", t.name);
  Put(j, "description", t.description);
  Put(j, "multipleExecutionPolicy", t.multipleExecutionPolicy);
  Put(j, "scheduledFg", t.scheduledFg);
  Put(j, "parameterizableFg", t.parameterizableFg);
  Put(j, "executionParameters", t.executionParameters);
  Put(j, "cronExpression", t.cronExpression);
  Put(j, "calendarId", t.calendarId);
  Put(j, "calendarMode", t.calendarMode);
  Put(j, "calendarName", t.calendarName);
  Put(j, "nextExecutionTs", t.nextExecutionTs);
  Put(j, "timeout", t.timeout);
  Put(j, "timeoutDurationUnit", t.timeoutDurationUnit);
  Put(j, "executionRetentionPeriod", t.executionRetentionPeriod);
  Put(j, "taskType", t.taskType);
  Put(j, "executionStat", t.executionStat);
  Put(j, "disabled", t.disabled);
  Put(j, "lastEndedExecutionId", t.lastEndedExecutionId);
  Put(j, "lastEndedExecutionStatus", t.lastEndedExecutionStatus);
  Put(j, "lastEndedExecutionEndTs", t.lastEndedExecutionEndTs);
}

void from_json(const Json& j, TaskReport& t) {
  Get(j, "taskId", t.taskId);
  Get(j, "creationTs", t.creationTs);
  Get(j, "updateTs", t.updateTs);
  Get(j, "userId", t.userId);
  Get(j, "projectId", t.projectId);
  Get(j, "projectName", t.projectName);
  Get(j, "name", t.name);
  Get(j, "description", t.description);
  Get(j, "multipleExecutionPolicy", t.multipleExecutionPolicy);
  Get(j, "scheduledFg", t.scheduledFg);
  Get(j, "parameterizableFg", t.parameterizableFg);
  Get(j, "executionParameters", t.executionParameters);
  Get(j, "cronExpression", t.cronExpression);
  Get(j, "calendarId", t.calendarId);
  Get(j, "calendarMode", t.calendarMode);
  Get(j, "calendarName", t.calendarName);
  Get(j, "nextExecutionTs", t.nextExecutionTs);
  Get(j, "timeout", t.timeout);
  Get(j, "timeoutDurationUnit", t.timeoutDurationUnit);
  Get(j, "executionRetentionPeriod", t.executionRetentionPeriod);
  Get(j, "taskType", t.taskType);
  Get(j, "executionStat", t.executionStat);
  Get(j, "disabled", t.disabled);
  Get(j, "lastEndedExecutionId", t.lastEndedExecutionId);
  Get(j, "lastEndedExecutionStatus", t.lastEndedExecutionStatus);
  Get(j, "lastEndedExecutionEndTs", t.lastEndedExecutionEndTs);
}

void to_json(Json& j, const TaskReportBundle& b) { PutBundle(j, "taskReports", b); }
void from_json(const Json& j, TaskReportBundle& b) { GetBundle(j, "taskReports", b); }

void AppendJson(Json& j, const TaskFilter& f) {
  Put(j, "projectId", f.projectId);
  Put(j, "taskId", f.taskId);
  Put(j, "taskType", f.taskType);
  Put(j, "taskNameSearch", f.taskNameSearch);
  Put(j, "parentTaskId", f.parentTaskId);
  Put(j, "childTaskId", f.childTaskId);
  Put(j, "notifierId", f.notifierId);
  Put(j, "nodeId", f.nodeId);
  Put(j, "databaseId", f.databaseId);
  Put(j, "scheduledFg", f.scheduledFg);
  Put(j, "calendarId", f.calendarId);
  AppendJson(j, static_cast<const ListPage&>(f));
}

void from_json(const Json& j, TaskFilter& f) {
  Get(j, "projectId", f.projectId);
  Get(j, "taskId", f.taskId);
  Get(j, "taskType", f.taskType);
  Get(j, "taskNameSearch", f.taskNameSearch);
  Get(j, "parentTaskId", f.parentTaskId);
  Get(j, "childTaskId", f.childTaskId);
  Get(j, "notifierId", f.notifierId);
  Get(j, "nodeId", f.nodeId);
  Get(j, "databaseId", f.databaseId);
  Get(j, "scheduledFg", f.scheduledFg);
  Get(j, "calendarId", f.calendarId);
  from_json(j, static_cast<ListPage&>(f));
}

}  // namespace quarvel::model
