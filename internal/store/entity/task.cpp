/*
 * Translates tasks between their wide database row and the API models. TaskEntity::Fill copies the
 * common columns and then builds the one section that the task type selects, while LoadEdit goes
 * the other way and writes the common columns plus those of the edit's kind. Columns of other
 * kinds can therefore hold leftovers, and Fill hides them by reading just what the type and its
 * flags call for. TaskReportEntity::Fill makes the flatter list entry, which has no kind sections.
 * Lists kept in their own tables are added after Fill has created the section.
 */
#include "internal/store/entity/task.h"

#include "internal/store/entity/execution.h"

namespace quarvel::entity {
namespace {

// The zero value of an absent column.
template <class T>
T Value(const std::optional<T>& v) {
  return v.value_or(T{});
}

}  // namespace

// The parameterizable flag and the last-ended execution columns are not passed on here; the list
// record carries those to the API.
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

  // Absent retry and log columns become zero values once here, so the sections that use them agree
  // on the defaults.
  const model::LogOutput logOutput = Value(LogOutput);
  const std::int64_t maxRetries = MaxRetries.value_or(0);
  const std::int64_t retryDelay = RetryDelay.value_or(0);
  // Shared by the Bash and PowerShell kinds. The initializer is positional, and its second member
  // stays empty at this stage. The lambda captures locals by reference, so it must not outlive
  // this call.
  const auto script = [&](const std::optional<std::string>& content) {
    return model::ScriptTask{Value(content), std::nullopt, MaxWorkers, logOutput, maxRetries, retryDelay};
  };

  switch (TaskType) {
    case model::TaskType::LocalCommand: {
      model::LocalCommandTask c;
      // An absent flag counts as false and so selects the program and argument form.
      c.useShellFg = LocalCommandTaskUseShellFg.value_or(false);
      if (c.useShellFg) {
        c.commandLine = LocalCommandTaskCommandLine;
      } else {
        c.program = LocalCommandTaskProgram;
        // The section's args is not optional, so an absent list leaves it at its default instead
        // of being dereferenced.
        if (LocalCommandTaskArgList) c.args = *LocalCommandTaskArgList;
      }
      c.logOutput = logOutput;
      c.maxRetries = maxRetries;
      c.retryDelay = retryDelay;
      t.localCommandTask = std::move(c);
      break;
    }
    case model::TaskType::Command:
      t.commandTask = model::CommandTask{Value(CommandTaskCommandLine), std::nullopt, MaxWorkers, logOutput, maxRetries, retryDelay};
      break;
    case model::TaskType::BashScript: t.bashScriptTask = model::BashScriptTask{script(BashScriptTaskContent)}; break;
    case model::TaskType::PowershellScript:
      t.powershellScriptTask = model::PowershellScriptTask{script(PowershellScriptTaskContent)};
      break;
    case model::TaskType::AnsiblePlaybook: {
      model::AnsiblePlaybookTask a;
      a.baseFolder = AnsiblePlaybookTaskBaseFolder;
      a.playbookSource = Value(AnsiblePlaybookTaskPlaybookSource);
      // Only the text that matches the source is exposed. LoadEdit does not clear the other
      // column, so a task changed from a file to an inline playbook may still hold the old file
      // name; this test keeps it out of the model.
      if (a.playbookSource == model::PlaybookSource::File) a.playbookFile = AnsiblePlaybookTaskPlaybookFile;
      if (a.playbookSource == model::PlaybookSource::Inline) a.playbookContent = AnsiblePlaybookTaskPlaybookContent;
      a.checkModeFg = AnsiblePlaybookTaskCheckModeFg.value_or(false);
      a.maxWorkers = MaxWorkers;
      a.logOutput = logOutput;
      a.maxRetries = maxRetries;
      a.retryDelay = retryDelay;
      t.ansiblePlaybookTask = std::move(a);
      break;
    }
    case model::TaskType::SqlScript:
      t.sqlScriptTask = model::SqlScriptTask{Value(SqlScriptTaskContent), std::nullopt, MaxWorkers, logOutput, maxRetries, retryDelay};
      break;
    // The empty section is needed: the Fill overload for report items does nothing when
    // sqlReportTask is unset, so leaving it out would lose the items.
    case model::TaskType::SqlReport: t.sqlReportTask = model::SqlReportTask{}; break;
    // This kind takes no workers, log output or retry values, even if the row holds some from an
    // earlier kind.
    case model::TaskType::HttpRequest: {
      model::HttpRequestTask h;
      h.method = Value(HttpRequestTaskMethod);
      h.url = Value(HttpRequestTaskUrl);
      if (HttpRequestTaskHeaders) h.headers = *HttpRequestTaskHeaders;
      h.body = Value(HttpRequestTaskBody);
      h.ignoreSslCert = HttpRequestTaskIgnoreSslCert.value_or(false);
      h.logHttpResponse = Value(HttpRequestTaskLogHttpResponse);
      t.httpRequestTask = std::move(h);
      break;
    }
    case model::TaskType::Workflow: {
      model::WorkflowTask w;
      w.concurrentChildTasksFg = WorkflowTaskConcurrentChildTasksFg.value_or(false);
      w.continueOnFailedChildTasksFg = WorkflowTaskContinueOnFailedChildTasksFg.value_or(false);
      // A worker limit is reported just for concurrent children. With MaxWorkers 4 and the flag
      // false, the 4 stays in the row and the section's maxWorkers is left at its default.
      if (w.concurrentChildTasksFg) w.maxWorkers = MaxWorkers;
      t.workflowTask = std::move(w);
      break;
    }
    case model::TaskType::Unknown: break;  // a kind this build does not know: no section
  }
  return t;
}

// Identity, project, user, timestamps and last-ended values are not touched, so an existing row
// can be loaded, edited through this call and written back without losing them.
void TaskEntity::LoadEdit(const model::TaskEdit& edit) {
  Name = edit.name;
  Description = edit.description;
  MultipleExecutionPolicy = edit.multipleExecutionPolicy;
  ScheduledFg = edit.scheduledFg;
  // Must be set before the switch below, which chooses the columns by the new type and not by the
  // one the row had.
  TaskType = edit.taskType;
  // Derived rather than taken from the edit: two parameters give true, an empty list gives false.
  // The parameters themselves are not stored in this record.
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
    // The text is passed separately because the sections name it differently: commandLine for a
    // command, content for the scripts.
    contentColumn = content;
    MaxWorkers = section.maxWorkers;
    retried(section);
  };

  switch (TaskType) {
    case model::TaskType::LocalCommand:
      // The test guards the dereference. With no section, the common columns above are already
      // changed while the kind's columns keep their old values, which is why callers must supply
      // it.
      if (const auto& c = edit.localCommandTask) {
        LocalCommandTaskUseShellFg = c->useShellFg;
        if (c->useShellFg) {
          LocalCommandTaskCommandLine = c->commandLine;
          // Clearing the form not in use keeps the row to one of the two. Switching from program
          // "ls" with arguments to a shell line leaves just the shell line.
          LocalCommandTaskProgram.reset();
          LocalCommandTaskArgList.reset();
        } else {
          LocalCommandTaskCommandLine.reset();
          LocalCommandTaskProgram = c->program;
          LocalCommandTaskArgList = c->args;
        }
        retried(*c);
      }
      break;
    case model::TaskType::Command:
      if (const auto& c = edit.commandTask) targeted(CommandTaskCommandLine, *c, c->commandLine);
      break;
    case model::TaskType::BashScript:
      if (const auto& b = edit.bashScriptTask) targeted(BashScriptTaskContent, *b, b->content);
      break;
    case model::TaskType::PowershellScript:
      if (const auto& p = edit.powershellScriptTask) targeted(PowershellScriptTaskContent, *p, p->content);
      break;
    case model::TaskType::SqlScript:
      if (const auto& q = edit.sqlScriptTask) targeted(SqlScriptTaskContent, *q, q->content);
      break;
    case model::TaskType::AnsiblePlaybook:
      if (const auto& a = edit.ansiblePlaybookTask) {
        AnsiblePlaybookTaskBaseFolder = a->baseFolder;
        AnsiblePlaybookTaskPlaybookSource = a->playbookSource;
        // The column for the other source is left as it was; Fill relies on the stored source to
        // choose between them.
        if (a->playbookSource == model::PlaybookSource::File) AnsiblePlaybookTaskPlaybookFile = a->playbookFile;
        if (a->playbookSource == model::PlaybookSource::Inline) AnsiblePlaybookTaskPlaybookContent = a->playbookContent;
        AnsiblePlaybookTaskCheckModeFg = a->checkModeFg;
        MaxWorkers = a->maxWorkers;
        retried(*a);
      }
      break;
    case model::TaskType::HttpRequest:
      if (const auto& h = edit.httpRequestTask) {
        HttpRequestTaskMethod = h->method;
        HttpRequestTaskUrl = h->url;
        HttpRequestTaskHeaders = h->headers;
        HttpRequestTaskBody = h->body;
        HttpRequestTaskIgnoreSslCert = h->ignoreSslCert;
        HttpRequestTaskLogHttpResponse = h->logHttpResponse;
      }
      break;
    case model::TaskType::Workflow:
      if (const auto& w = edit.workflowTask) {
        WorkflowTaskConcurrentChildTasksFg = w->concurrentChildTasksFg;
        WorkflowTaskContinueOnFailedChildTasksFg = w->continueOnFailedChildTasksFg;
        // For sequential children the stored limit stays unchanged, and Fill ignores it as long as
        // the flag is false.
        if (w->concurrentChildTasksFg) MaxWorkers = w->maxWorkers;
      }
      break;
    case model::TaskType::SqlReport:  // its items are rows of their own
    case model::TaskType::Unknown: break;
  }
}

// This and the two methods below depend on TaskType alone, so after LoadEdit they answer for the
// edited kind.
bool TaskEntity::UseNodes() const { return model::KindUsesNodes(TaskType); }

bool TaskEntity::UseDatabases() const { return model::KindUsesDatabases(TaskType); }

bool TaskEntity::UseQueries() const { return model::KindUsesQueries(TaskType); }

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
  // Converts the row's encoded parameter list with the same helper that workflow child links use,
  // so both show parameters alike.
  r.executionParameters = FillExecutionParameters(ExecutionParameterEntityList);
  r.cronExpression = CronExpression;
  r.calendarId = CalendarId;
  r.calendarMode = CalendarMode;
  r.calendarName = CalendarName;
  r.timeout = Timeout;
  r.timeoutDurationUnit = TimeoutDurationUnit;
  r.executionRetentionPeriod = ExecutionRetentionPeriod;
  r.taskType = TaskType;
  // The total decides whether there are statistics at all. A total of 12 with no failed count and
  // 1 running gives {12, 0, 1}; a missing total gives no statistics, whatever the other two hold.
  if (ExecutionCount)
    r.executionStat = model::ExecutionStat{*ExecutionCount, FailedExecutionCount.value_or(0), RunningExecutionCount.value_or(0)};
  r.disabled = Disabled;
  r.lastEndedExecutionId = LastEndedExecutionId;
  r.lastEndedExecutionStatus = LastEndedExecutionStatus;
  r.lastEndedExecutionEndTs = LastEndedExecutionEndTs;
  return r;
}

}  // namespace quarvel::entity
