#include "internal/store/entity/task.h"

#include "internal/store/entity/execution.h"

namespace quarvel::entity {
namespace {

std::string Text(const std::optional<std::string>& v) { return v.value_or(std::string()); }

}  // namespace

model::Task TaskEntity::Fill() const {
  model::Task t;
  t.taskId = TaskId;
  t.creationTs = CreationTs;
  t.updateTs = UpdateTs;
  t.projectId = ProjectId;
  t.name = Name;
  t.description = Description;
  t.multipleExecutionPolicy = MultipleExecutionPolicy;
  t.scheduledFg = ScheduledFg;
  t.taskType = TaskType;
  t.cronExpression = CronExpression;
  t.calendarId = CalendarId;
  t.calendarMode = CalendarMode;
  t.timeout = Timeout;
  t.timeoutDurationUnit = TimeoutDurationUnit;
  t.executionRetentionPeriod = ExecutionRetentionPeriod;
  t.userId = UserId;

  const std::string logOutput = Text(LogOutput);
  const std::int64_t maxRetries = MaxRetries.value_or(0);
  const std::int64_t retryDelay = RetryDelay.value_or(0);
  const auto script = [&](const std::optional<std::string>& content) {
    return model::ScriptTask{Text(content), std::nullopt, MaxWorkers, logOutput, maxRetries, retryDelay};
  };

  if (TaskType == model::TaskTypeLocalCommand) {
    model::LocalCommandTask c;
    c.useShellFg = LocalCommandTaskUseShellFg.value_or(false);
    if (c.useShellFg) {
      c.commandLine = LocalCommandTaskCommandLine;
    } else {
      c.program = LocalCommandTaskProgram;
      if (LocalCommandTaskArgList) c.args = *LocalCommandTaskArgList;
    }
    c.logOutput = logOutput;
    c.maxRetries = maxRetries;
    c.retryDelay = retryDelay;
    t.localCommandTask = std::move(c);
  } else if (TaskType == model::TaskTypeCommand) {
    t.commandTask = model::CommandTask{Text(CommandTaskCommandLine), std::nullopt, MaxWorkers, logOutput, maxRetries, retryDelay};
  } else if (TaskType == model::TaskTypeBashScript) {
    t.bashScriptTask = model::BashScriptTask{script(BashScriptTaskContent)};
  } else if (TaskType == model::TaskTypePowershellScript) {
    t.powershellScriptTask = model::PowershellScriptTask{script(PowershellScriptTaskContent)};
  } else if (TaskType == model::TaskTypeAnsiblePlaybook) {
    model::AnsiblePlaybookTask a;
    a.baseFolder = AnsiblePlaybookTaskBaseFolder;
    a.playbookSource = Text(AnsiblePlaybookTaskPlaybookSource);
    if (a.playbookSource == model::PlaybookSourceFile) a.playbookFile = AnsiblePlaybookTaskPlaybookFile;
    if (a.playbookSource == model::PlaybookSourceInline) a.playbookContent = AnsiblePlaybookTaskPlaybookContent;
    a.checkModeFg = AnsiblePlaybookTaskCheckModeFg.value_or(false);
    a.maxWorkers = MaxWorkers;
    a.logOutput = logOutput;
    a.maxRetries = maxRetries;
    a.retryDelay = retryDelay;
    t.ansiblePlaybookTask = std::move(a);
  } else if (TaskType == model::TaskTypeSqlScript) {
    t.sqlScriptTask = model::SqlScriptTask{Text(SqlScriptTaskContent), std::nullopt, MaxWorkers, logOutput, maxRetries, retryDelay};
  } else if (TaskType == model::TaskTypeSqlReport) {
    t.sqlReportTask = model::SqlReportTask{};
  } else if (TaskType == model::TaskTypeHttpRequest) {
    model::HttpRequestTask h;
    h.method = Text(HttpRequestTaskMethod);
    h.url = Text(HttpRequestTaskUrl);
    if (HttpRequestTaskHeaders) h.headers = *HttpRequestTaskHeaders;
    h.body = Text(HttpRequestTaskBody);
    h.ignoreSslCert = HttpRequestTaskIgnoreSslCert.value_or(false);
    h.logHttpResponse = Text(HttpRequestTaskLogHttpResponse);
    t.httpRequestTask = std::move(h);
  } else if (TaskType == model::TaskTypeWorkflow) {
    model::WorkflowTask w;
    w.concurrentChildTasksFg = WorkflowTaskConcurrentChildTasksFg.value_or(false);
    w.continueOnFailedChildTasksFg = WorkflowTaskContinueOnFailedChildTasksFg.value_or(false);
    if (w.concurrentChildTasksFg) w.maxWorkers = MaxWorkers;
    t.workflowTask = std::move(w);
  }
  return t;
}

void TaskEntity::LoadEdit(const model::TaskEdit& edit) {
  Name = edit.name;
  Description = edit.description;
  MultipleExecutionPolicy = edit.multipleExecutionPolicy;
  ScheduledFg = edit.scheduledFg;
  TaskType = edit.taskType;
  ParameterizableFg = !edit.parameters.empty();
  CronExpression = edit.cronExpression;
  CalendarId = edit.calendarId;
  CalendarMode = edit.calendarMode;
  Timeout = edit.timeout;
  TimeoutDurationUnit = edit.timeoutDurationUnit;
  ExecutionRetentionPeriod = edit.executionRetentionPeriod;

  // The columns shared by the kinds that retry and log their output.
  const auto retried = [this](const auto& section) {
    LogOutput = section.logOutput;
    MaxRetries = section.maxRetries;
    RetryDelay = section.retryDelay;
  };
  // ... and by those that run on several targets at once.
  const auto targeted = [&](std::optional<std::string>& contentColumn, const auto& section, const std::string& content) {
    contentColumn = content;
    MaxWorkers = section.maxWorkers;
    retried(section);
  };

  if (TaskType == model::TaskTypeLocalCommand && edit.localCommandTask) {
    const auto& c = *edit.localCommandTask;
    LocalCommandTaskUseShellFg = c.useShellFg;
    if (c.useShellFg) {
      LocalCommandTaskCommandLine = c.commandLine;
      LocalCommandTaskProgram.reset();
      LocalCommandTaskArgList.reset();
    } else {
      LocalCommandTaskCommandLine.reset();
      LocalCommandTaskProgram = c.program;
      LocalCommandTaskArgList = c.args;
    }
    retried(c);
  } else if (TaskType == model::TaskTypeCommand && edit.commandTask) {
    targeted(CommandTaskCommandLine, *edit.commandTask, edit.commandTask->commandLine);
  } else if (TaskType == model::TaskTypeBashScript && edit.bashScriptTask) {
    targeted(BashScriptTaskContent, *edit.bashScriptTask, edit.bashScriptTask->content);
  } else if (TaskType == model::TaskTypePowershellScript && edit.powershellScriptTask) {
    targeted(PowershellScriptTaskContent, *edit.powershellScriptTask, edit.powershellScriptTask->content);
  } else if (TaskType == model::TaskTypeSqlScript && edit.sqlScriptTask) {
    targeted(SqlScriptTaskContent, *edit.sqlScriptTask, edit.sqlScriptTask->content);
  } else if (TaskType == model::TaskTypeAnsiblePlaybook && edit.ansiblePlaybookTask) {
    const auto& a = *edit.ansiblePlaybookTask;
    AnsiblePlaybookTaskBaseFolder = a.baseFolder;
    AnsiblePlaybookTaskPlaybookSource = a.playbookSource;
    if (a.playbookSource == model::PlaybookSourceFile) AnsiblePlaybookTaskPlaybookFile = a.playbookFile;
    if (a.playbookSource == model::PlaybookSourceInline) AnsiblePlaybookTaskPlaybookContent = a.playbookContent;
    AnsiblePlaybookTaskCheckModeFg = a.checkModeFg;
    MaxWorkers = a.maxWorkers;
    retried(a);
  } else if (TaskType == model::TaskTypeHttpRequest && edit.httpRequestTask) {
    const auto& h = *edit.httpRequestTask;
    HttpRequestTaskMethod = h.method;
    HttpRequestTaskUrl = h.url;
    HttpRequestTaskHeaders = h.headers;
    HttpRequestTaskBody = h.body;
    HttpRequestTaskIgnoreSslCert = h.ignoreSslCert;
    HttpRequestTaskLogHttpResponse = h.logHttpResponse;
  } else if (TaskType == model::TaskTypeWorkflow && edit.workflowTask) {
    const auto& w = *edit.workflowTask;
    WorkflowTaskConcurrentChildTasksFg = w.concurrentChildTasksFg;
    WorkflowTaskContinueOnFailedChildTasksFg = w.continueOnFailedChildTasksFg;
    if (w.concurrentChildTasksFg) MaxWorkers = w.maxWorkers;
  }
}

bool TaskEntity::UseNodes() const {
  return TaskType == model::TaskTypeCommand || TaskType == model::TaskTypeBashScript ||
         TaskType == model::TaskTypePowershellScript || TaskType == model::TaskTypeAnsiblePlaybook;
}

bool TaskEntity::UseDatabases() const { return TaskType == model::TaskTypeSqlScript; }

bool TaskEntity::UseQueries() const { return TaskType == model::TaskTypeSqlReport; }

model::TaskReport TaskReportEntity::Fill() const {
  model::TaskReport r;
  r.taskId = TaskId;
  r.creationTs = CreationTs;
  r.updateTs = UpdateTs;
  r.userId = UserId;
  r.projectId = ProjectId;
  r.projectName = ProjectName;
  r.name = Name;
  r.description = Description;
  r.multipleExecutionPolicy = MultipleExecutionPolicy;
  r.scheduledFg = ScheduledFg;
  r.parameterizableFg = ParameterizableFg;
  r.executionParameters = FillExecutionParameters(ExecutionParameterEntityList);
  r.cronExpression = CronExpression;
  r.calendarId = CalendarId;
  r.calendarMode = CalendarMode;
  r.calendarName = CalendarName;
  r.timeout = Timeout;
  r.timeoutDurationUnit = TimeoutDurationUnit;
  r.executionRetentionPeriod = ExecutionRetentionPeriod;
  r.taskType = TaskType;
  if (ExecutionCount)
    r.executionStat = model::ExecutionStat{*ExecutionCount, FailedExecutionCount.value_or(0), RunningExecutionCount.value_or(0)};
  r.disabled = Disabled;
  r.lastEndedExecutionId = LastEndedExecutionId;
  r.lastEndedExecutionStatus = LastEndedExecutionStatus;
  r.lastEndedExecutionEndTs = LastEndedExecutionEndTs;
  return r;
}

}  // namespace quarvel::entity
