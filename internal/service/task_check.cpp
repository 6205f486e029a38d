/*
 * Validates a task definition and rewrites it in place, throwing the fixed error of the first rule
 * that fails. checkTask settles the common fields, then the parameters, then hands the record to
 * CheckKindSection, which looks only at the section that taskType selects, and at last to
 * CheckTaskSizes, which changes nothing. The record is the only state the helpers share, so a
 * throw can leave it partly normalised. The order decides which error a record with several faults
 * gets, and the size limits measure the values that normalising has left.
 */
#include "internal/service/task_check.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "internal/service/limits.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/upper_case_name.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// Being [[noreturn]], it can serve as a guard: the lines after a refused absence may dereference
// the optional, and a case that ends in it cannot fall through.
[[noreturn]] void Refuse(const Sentinel& sentinel) { throw Error(sentinel); }

// maxRetries and retryDelay below 0 become 0.
template <class Section>
void ClampRetries(Section& section) {
  // The explicit 64-bit type is needed because std::max takes two arguments of one type and the
  // literal 0 is an int. No upper bound is applied.
  section.maxRetries = std::max<std::int64_t>(section.maxRetries, 0);
  section.retryDelay = std::max<std::int64_t>(section.retryDelay, 0);
}

// An unknown output-logging text is refused with the text of an unknown parameter type.
void CheckLogOutput(model::LogOutput logOutput) {
  if (logOutput == model::LogOutput::Unknown) Refuse(ErrInvalidTaskParameterType);
}

// The checks shared by the kinds that run on nodes: COMMAND, BASH_SCRIPT, POWERSHELL_SCRIPT.
template <class Section>
void CheckNodeSection(std::optional<Section>& section, const Sentinel& missing) {
  // Has to come first, since every later line dereferences the section. The caller passes the
  // kind's own sentinel; the two errors below are shared by the kinds.
  if (!section) Refuse(missing);
  CheckLogOutput(section->logOutput);
  // Only presence is tested: a default-constructed filter passes.
  if (!section->nodeSetFilter) Refuse(ErrNodeSetFilterEmpty);
  ClampRetries(*section);
}

// Checks one parameter and upper-cases its name in place. Type comes before name and name before
// details, so an unnamed parameter of unknown type gets the type error. Duplicates are not looked
// for: "a" and "A" both leave here as "A".
void CheckParameter(model::Parameter& p) {
  if (p.parameterType == model::ParameterType::Unknown) Refuse(ErrInvalidTaskParameterType);
  // Must precede the two name tests, which judge the form that is kept: "weekly_count" becomes
  // "WEEKLY_COUNT" and passes.
  p.parameterName = ToUpperCaseName(p.parameterName);
  if (p.parameterName.empty()) Refuse(ErrOneParameterNamesEmpty);
  if (!IsUpperCaseName(p.parameterName)) Refuse(ErrWrongFormatOneParameterNames);

  switch (p.parameterType) {
    case model::ParameterType::Date:
      if (!p.dateParameter) Refuse(ErrMissingDateParameterDetails);
      if (p.dateParameter->defaultDateType == model::DefaultDateType::Unknown) Refuse(ErrInvalidDefaultDateType);
      return;
    case model::ParameterType::Text:
      if (!p.textParameter) Refuse(ErrMissingTextParameterDetails);
      // size() counts bytes, not characters: with a maxLength of 10, ten ASCII letters pass, while
      // six two-byte UTF-8 characters make 12 and are refused. The cast keeps the comparison
      // signed, so a negative maxLength refuses even an empty default instead of turning into a
      // huge unsigned limit.
      if (static_cast<std::int64_t>(p.textParameter->defaultValue.size()) > p.textParameter->maxLength)
        Refuse(ErrDefaultValueTextParameterTooLong);
      return;
    case model::ParameterType::Integer: {
      if (!p.integerParameter) Refuse(ErrMissingIntegerParameterDetails);
      const auto& i = *p.integerParameter;
      // Both bounds are inclusive. Reversed bounds need no rule of their own: with a minimum of 6
      // and a maximum of 4 no default can satisfy both, so 5 is refused for being below 6.
      if (i.defaultValue < i.minValue || i.defaultValue > i.maxValue) Refuse(ErrDefaultValueIntegerParameterOutRange);
      return;
    }
    case model::ParameterType::Checkbox:
      if (!p.checkboxParameter) Refuse(ErrMissingCheckboxParameterDetails);
      return;
    case model::ParameterType::Selector:
      if (!p.selectorParameter) Refuse(ErrMissingSelectorParameterDetails);
      if (p.selectorParameter->options.empty()) Refuse(ErrSelectorOptionListEmpty);
      return;
    // Already refused at the top; it is listed so that the switch needs no default and a
    // compiler's switch warning can point at an enumerator added later.
    case model::ParameterType::Unknown:
      break;
  }
}

// A kind missing from both lists would fall to false and take no parameters. Unknown is false as
// well, so parameters on an unrecognised kind are refused as not allowed before the kind itself is
// refused.
bool ParametersAllowed(model::TaskType type) {
  switch (type) {
    case model::TaskType::LocalCommand:
    case model::TaskType::BashScript:
    case model::TaskType::PowershellScript:
    case model::TaskType::AnsiblePlaybook:
    case model::TaskType::SqlReport:
      return true;
    case model::TaskType::Unknown:
    case model::TaskType::Command:
    case model::TaskType::SqlScript:
    case model::TaskType::HttpRequest:
    case model::TaskType::Workflow:
      break;
  }
  return false;
}

// The server's switch is tested before the section, so where the kind is disabled even a record
// without its section gets the not-supported error.
void CheckLocalCommand(const config::ServerConfig& config, model::TaskEdit& edit) {
  if (config.DisableLocalCommandTasks()) Refuse(ErrLocalCommandTasksAreNotSupportedInstance);
  auto& c = edit.localCommandTask;
  // useShellFg selects the text that is required: commandLine with the shell, program without it.
  // The other text may be present or absent. Only presence counts, so an empty command line
  // passes.
  if (!c || (c->useShellFg && !c->commandLine) || (!c->useShellFg && !c->program)) Refuse(ErrMissingLocalCommandTaskDetails);
  CheckLogOutput(c->logOutput);
  ClampRetries(*c);
}

// After the server's switch and the section's presence, playbookSource selects which text is
// required, the file or the inline content; the other one is neither required nor removed.
void CheckAnsiblePlaybook(const config::ServerConfig& config, model::TaskEdit& edit) {
  if (config.DisableAnsiblePlaybookTasks()) Refuse(ErrAnsiblePlaybookTasksAreNotSupportedInstance);
  auto& a = edit.ansiblePlaybookTask;
  if (!a) Refuse(ErrMissingAnsiblePlaybookTaskDetails);
  switch (a->playbookSource) {
    case model::PlaybookSource::File:
      if (!a->playbookFile) Refuse(ErrMissingAnsiblePlaybookTaskDetails);
      break;
    case model::PlaybookSource::Inline:
      if (!a->playbookContent) Refuse(ErrMissingAnsiblePlaybookTaskDetails);
      break;
    case model::PlaybookSource::Unknown:
      // Shares the sentinel of an unknown parameter type, as an unknown log output does, so the
      // error alone does not tell which field was wrong.
      Refuse(ErrInvalidTaskParameterType);
  }
  CheckLogOutput(a->logOutput);
  if (!a->nodeSetFilter) Refuse(ErrNodeSetFilterEmpty);
  // An empty base folder becomes absent, which leaves later readers a single form of "not given".
  if (a->baseFolder && a->baseFolder->empty()) a->baseFolder.reset();
  ClampRetries(*a);
}

// Sections of the other kinds are left untouched even when filled. Each case for a known kind
// returns, so the refusal after the switch is what an unknown kind reaches.
void CheckKindSection(const config::ServerConfig& config, model::TaskEdit& edit) {
  switch (edit.taskType) {
    case model::TaskType::Command:
      return CheckNodeSection(edit.commandTask, ErrMissingCommandTaskDetails);
    case model::TaskType::BashScript:
      return CheckNodeSection(edit.bashScriptTask, ErrMissingBashScriptTaskDetails);
    case model::TaskType::PowershellScript:
      return CheckNodeSection(edit.powershellScriptTask, ErrMissingPowershellScriptTaskDetails);
    case model::TaskType::SqlScript: {
      auto& q = edit.sqlScriptTask;
      if (!q) Refuse(ErrMissingSqlScriptTaskDetails);
      CheckLogOutput(q->logOutput);
      // The required filter here is the database one, which is why this kind repeats the steps of
      // CheckNodeSection instead of calling it.
      if (!q->databaseSetFilter) Refuse(ErrDatabaseSetFilterEmpty);
      return ClampRetries(*q);
    }
    case model::TaskType::SqlReport:
      // For this kind and for WORKFLOW presence is enough here: a report without items or a
      // workflow without children passes.
      if (!edit.sqlReportTask) Refuse(ErrMissingSqlReportTaskDetails);
      return;
    case model::TaskType::Workflow:
      if (!edit.workflowTask) Refuse(ErrMissingWorkflowTaskDetails);
      return;
    case model::TaskType::HttpRequest:
      if (!edit.httpRequestTask) Refuse(ErrMissingHttpRequestTaskDetails);
      // Runs before the size limits, so dropped headers do not count towards them. Only the name
      // matters: a named header with an empty value stays, and the order of the rest is kept.
      std::erase_if(edit.httpRequestTask->headers, [](const auto& header) { return header.first.empty(); });
      return;
    case model::TaskType::LocalCommand:
      return CheckLocalCommand(config, edit);
    case model::TaskType::AnsiblePlaybook:
      return CheckAnsiblePlaybook(config, edit);
    case model::TaskType::Unknown:
      break;
  }
  Refuse(ErrUnknownTaskType);
}

// ---- Size limits of the record: its own texts and lists, and those of its kind's section (the
// other sections are not stored).

void CheckParameterSizes(const model::Parameter& p) {
  // The name is not measured here because its format check already refuses one of 241 bytes.
  // Details are measured whenever they are present, whatever the parameter's type, so the options
  // of a selector left on a TEXT parameter count too.
  CheckNameSize("parameters.label", p.label);
  if (p.textParameter) CheckTextSize("parameters.textParameter.defaultValue", p.textParameter->defaultValue);
  if (!p.selectorParameter) return;
  CheckTextSize("parameters.selectorParameter.defaultValue", p.selectorParameter->defaultValue);
  const auto& options = p.selectorParameter->options;
  CheckListSize("parameters.selectorParameter.options", options.size());
  for (const model::SelectorOption& option : options) {
    CheckTextSize("parameters.selectorParameter.options.value", option.value);
    CheckNameSize("parameters.selectorParameter.options.label", option.label);
  }
}

// An absent filter is passed over, because CheckKindSection has already refused it for the kinds
// that need one.
void CheckNodeSetFilterSize(const std::optional<model::NodeSetFilter>& filter) {
  if (filter) CheckSetFilterSize("nodeSetFilter", *filter);
}

void CheckScriptSizes(std::string_view field, const model::ScriptTask& script) {
  CheckTextSize(field, script.content, kMaxScriptBytes);
  CheckNodeSetFilterSize(script.nodeSetFilter);
}

// A local process takes the command line, the program and each argument as one string each.
void CheckLocalCommandSizes(const model::LocalCommandTask& c) {
  CheckTextSize("localCommandTask.commandLine", c.commandLine, kMaxProcessStringBytes);
  CheckTextSize("localCommandTask.program", c.program, kMaxProcessStringBytes);
  CheckListSize("localCommandTask.args", c.args.size());
  // Each string can keep within its own limit while the sum does not, hence a total over both
  // texts and the arguments, whether or not the shell is used. A command line of 100 bytes, no
  // program and arguments of 20 and 30 bytes give 150.
  std::size_t total = (c.commandLine ? c.commandLine->size() : 0) + (c.program ? c.program->size() : 0);
  for (const std::string& arg : c.args) {
    CheckTextSize("localCommandTask.args", arg, kMaxProcessStringBytes);
    total += arg.size();
  }
  CheckByteCount("the total of localCommandTask's command line, program and arguments", total, kMaxScriptBytes);
}

// The limit on executionParameterMap applies to each child by itself, not to the sum over the
// children.
void CheckWorkflowSizes(const model::WorkflowTask& w) {
  CheckListSize("workflowTask.childTasks", w.childTasks.size());
  for (const model::WorkflowTaskChildTask& child : w.childTasks) {
    constexpr std::string_view field = "workflowTask.childTasks.executionParameterMap";
    CheckListSize(field, child.executionParameterMap.size());
    for (const auto& [name, value] : child.executionParameterMap) {
      CheckNameSize(field, name);
      // The value is a variant, and get_if gives null for an alternative it does not hold. Strings
      // and JSON texts are measured; a value of another alternative passes unmeasured.
      if (const auto* text = std::get_if<std::string>(&value)) CheckTextSize(field, *text);
      if (const auto* json = std::get_if<model::JsonText>(&value)) CheckTextSize(field, json->text);
    }
  }
}

// CheckKindSection runs earlier and has refused a missing section; the presence tests here keep
// this function from relying on that order.
void CheckKindSectionSizes(const model::TaskEdit& edit) {
  switch (edit.taskType) {
    case model::TaskType::LocalCommand:
      if (edit.localCommandTask) CheckLocalCommandSizes(*edit.localCommandTask);
      return;
    case model::TaskType::Command:
      if (!edit.commandTask) return;
      // A node command gets the script limit, unlike a local command line, which is held to
      // kMaxProcessStringBytes.
      CheckTextSize("commandTask.commandLine", edit.commandTask->commandLine, kMaxScriptBytes);
      return CheckNodeSetFilterSize(edit.commandTask->nodeSetFilter);
    case model::TaskType::BashScript:
      if (edit.bashScriptTask) CheckScriptSizes("bashScriptTask.content", *edit.bashScriptTask);
      return;
    case model::TaskType::PowershellScript:
      if (edit.powershellScriptTask) CheckScriptSizes("powershellScriptTask.content", *edit.powershellScriptTask);
      return;
    case model::TaskType::AnsiblePlaybook: {
      const auto& a = edit.ansiblePlaybookTask;
      if (!a) return;
      CheckTextSize("ansiblePlaybookTask.baseFolder", a->baseFolder);
      CheckTextSize("ansiblePlaybookTask.playbookContent", a->playbookContent, kMaxScriptBytes);
      CheckTextSize("ansiblePlaybookTask.playbookFile", a->playbookFile);
      return CheckNodeSetFilterSize(a->nodeSetFilter);
    }
    case model::TaskType::SqlScript:
      if (!edit.sqlScriptTask) return;
      CheckTextSize("sqlScriptTask.content", edit.sqlScriptTask->content, kMaxScriptBytes);
      if (edit.sqlScriptTask->databaseSetFilter) CheckSetFilterSize("databaseSetFilter", *edit.sqlScriptTask->databaseSetFilter);
      return;
    case model::TaskType::SqlReport:
      if (!edit.sqlReportTask) return;
      CheckListSize("sqlReportTask.items", edit.sqlReportTask->items.size());
      for (const model::SqlReportTaskItem& item : edit.sqlReportTask->items) {
        if (!item.chart) continue;
        CheckNameSize("sqlReportTask.items.chart.title", item.chart->title);
        CheckTextSize("sqlReportTask.items.chart.sqlQuery", item.chart->sqlQuery, kMaxScriptBytes);
        CheckNameSize("sqlReportTask.items.chart.databaseName", item.chart->databaseName);
      }
      return;
    case model::TaskType::HttpRequest: {
      const auto& h = edit.httpRequestTask;
      if (!h) return;
      CheckTextSize("httpRequestTask.url", h->url);
      CheckListSize("httpRequestTask.headers", h->headers.size());
      for (const auto& [name, value] : h->headers) {
        CheckNameSize("httpRequestTask.headers", name);
        CheckTextSize("httpRequestTask.headers", value);
      }
      CheckTextSize("httpRequestTask.body", h->body, kMaxScriptBytes);
      return;
    }
    case model::TaskType::Workflow:
      if (edit.workflowTask) CheckWorkflowSizes(*edit.workflowTask);
      return;
    case model::TaskType::Unknown:
      return;
  }
}

// Measures the normalised record: the cron expression is already trimmed, and notifiers without a
// flag are already gone from the count.
void CheckTaskSizes(const model::TaskEdit& edit) {
  CheckNameSize("name", edit.name);
  CheckTextSize("description", edit.description);
  CheckListSize("parameters", edit.parameters.size());
  for (const model::Parameter& p : edit.parameters) CheckParameterSizes(p);
  CheckListSize("taskNotifierMap", edit.taskNotifierMap.size());
  CheckTextSize("cronExpression", edit.cronExpression);
  CheckKindSectionSizes(edit);
}

}  // namespace

CronParser TaskCronParser(model::TaskType taskType) {
  return taskType == model::TaskType::LocalCommand ? entity::ParseCronWithOptionalSeconds : entity::ParseStandardCron;
}

void checkTask(const config::ServerConfig& config, model::TaskEdit& edit) {
  // The name is not trimmed, so one made of blanks passes.
  if (edit.name.empty()) Refuse(ErrTaskNameEmpty);

  // An absent policy is REJECT (the record's default); a text that names no policy is refused.
  if (edit.multipleExecutionPolicy == model::MultipleExecutionPolicy::Unknown) Refuse(ErrMultipleExecutionPolicyInvalid);

  // Entries with no flag set go before the search for an empty id, so a silent entry under ""
  // disappears, while one with a flag set is refused.
  std::erase_if(edit.taskNotifierMap, [](const auto& entry) {
    const model::TaskNotifier& n = entry.second;
    return !n.notifyAtStartupFg && !n.notifyAtEndFg && !n.notifyOnFailureFg && !n.notifyDifferentEndFg;
  });
  if (edit.taskNotifierMap.contains("")) Refuse(ErrNotifierMissing);

  // Trims unscheduled tasks too. A blank text becomes absent, so the scheduled branch below has
  // only absence to test.
  if (edit.cronExpression) {
    const std::string_view trimmed = tool::TrimSpace(*edit.cronExpression);
    if (trimmed.empty()) edit.cronExpression.reset();
    else edit.cronExpression = std::string(trimmed);
  }
  if (edit.scheduledFg) {
    if (!edit.cronExpression) Refuse(ErrCronExpressionEmpty);
    try {
      // Parsed for its exception alone; the result is dropped. An unscheduled task skips this and
      // keeps even a text that does not parse.
      TaskCronParser(edit.taskType)(*edit.cronExpression);
    } catch (const Error&) {
      Refuse(ErrCronExpressionInvalid);
    }
  } else {
    // Clearing the id here makes the next step clear the mode as well, so the two must stay in
    // this order.
    edit.calendarId.reset();
  }

  // A mode without a calendar is dropped even when unknown, a calendar without a mode gets
  // EXCLUDE, and only a mode that would be kept can be refused.
  if (!edit.calendarId) edit.calendarMode.reset();
  else if (!edit.calendarMode) edit.calendarMode = model::CalendarMode::Exclude;
  else if (*edit.calendarMode == model::CalendarMode::Unknown) Refuse(ErrCalendarModeInvalid);

  // Presence decides, not the value: a timeout of 0 counts as given and gets SECOND when it has no
  // unit.
  if (!edit.timeout) edit.timeoutDurationUnit.reset();
  else if (!edit.timeoutDurationUnit) edit.timeoutDurationUnit = model::DurationUnit::Second;
  else if (*edit.timeoutDurationUnit == model::DurationUnit::Unknown) Refuse(ErrTimoutUnitInvalid);

  // Out-of-range values are moved, not refused: -5 becomes 0 and 20000 becomes 10000. An absent
  // period stays absent.
  if (edit.executionRetentionPeriod)
    edit.executionRetentionPeriod = std::clamp<std::int64_t>(*edit.executionRetentionPeriod, 0, 10000);

  // Runs before the question whether the kind takes parameters, so a malformed parameter on a
  // COMMAND task gets its own error, not the kind's.
  for (model::Parameter& p : edit.parameters) CheckParameter(p);
  if (!edit.parameters.empty() && !ParametersAllowed(edit.taskType)) Refuse(ErrNoParametersAllowedTaskType);

  CheckKindSection(config, edit);
  CheckTaskSizes(edit);
}

}  // namespace quarvel::service
