/*
 * Exercises checkTask on records built in memory and computeNextExecutionTs on fixed instants,
 * without a database. Param and Valid supply sound starting points; a test then spoils or fills
 * some fields and looks either at the error thrown or at the record left behind. Errors are
 * compared by the sentinel's address or by its text. The next-run tests rely on the time zone set
 * during static initialisation, before a test body runs, and compare instants in nanoseconds.
 */
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/task_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "internal/service/task.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// The server's zone is read once per process: the next-run times below are in New York time.
const bool kNewYorkZone = setenv("TZ", "America/New_York", 1) == 0;

// The value that a text of a request names (Unknown for a text that names none).
template <class E>
E Named(std::string_view text) {
  // The dereference relies on Parse giving a value even for a text that names nothing; rows that
  // pass "X" or "reject" depend on that.
  return *model::Parse<E>(text);
}

// A parameter of the type that the text names, with the details of that type.
model::Parameter Param(const std::string& name, std::string_view typeText) {
  // The label takes the same text as the name. The name is used as given, so a caller can pass an
  // empty or malformed one to provoke a name error.
  model::Parameter p;
  p.parameterName = name;
  p.label = name;
  p.parameterType = Named<model::ParameterType>(typeText);
  // The details of all five types are filled whichever type is named, so a test can take away or
  // spoil just the one it is about. The empty default and the limit of 10 leave room to test 10
  // bytes against 11.
  p.textParameter = model::TextParameter{"", 10};
  // The order is default, minimum, maximum: 5 lies within 1 to 10, and a default of 11 is the
  // first value above the range.
  p.integerParameter = model::IntegerParameter{5, 1, 10};
  p.checkboxParameter = model::CheckboxParameter{};
  p.dateParameter = model::DateParameter{std::nullopt, model::DefaultDateType::Today};
  p.selectorParameter = model::SelectorParameter{"a", {{"a", "A"}}};
  return p;
}

// A valid edit of the kind, with its section filled.
model::TaskEdit Valid(std::string_view typeText) {
  // A text that matches none of the kinds below, such as "SHELL" or "bash_script", leaves every
  // section absent. That does not disturb the tests for unknown kinds, because checkTask refuses
  // those without looking at a section.
  model::TaskEdit e;
  e.name = "task";
  e.taskType = Named<model::TaskType>(typeText);
  const std::string type(typeText);
  const model::LogOutput log = model::LogOutput::Always;
  // The shell is on, with a command line and no program. Removing the command line, or just
  // turning the shell off, is therefore enough to make the details incomplete.
  if (type == "LOCAL_COMMAND") e.localCommandTask = model::LocalCommandTask{true, "echo", {}, {}, log};
  if (type == "COMMAND") e.commandTask = model::CommandTask{"uptime", model::NodeSetFilter{}, {}, log};
  // The inner braces fill the ScriptTask part, which the bash and PowerShell sections have in
  // common.
  if (type == "BASH_SCRIPT") e.bashScriptTask = model::BashScriptTask{{"echo", model::NodeSetFilter{}, {}, log}};
  if (type == "POWERSHELL_SCRIPT")
    e.powershellScriptTask = model::PowershellScriptTask{{"echo", model::NodeSetFilter{}, {}, log}};
  // The source is Inline with content and no file, so switching the source to File alone provokes
  // the missing-details error.
  if (type == "ANSIBLE_PLAYBOOK")
    e.ansiblePlaybookTask = model::AnsiblePlaybookTask{{}, model::PlaybookSource::Inline, "- hosts: all", {}, false, model::NodeSetFilter{}, {}, log};
  if (type == "SQL_SCRIPT") e.sqlScriptTask = model::SqlScriptTask{"select 1", model::DatabaseSetFilter{}, {}, log};
  // An empty report is valid, as is an empty workflow below: the check asks only that the section
  // be present.
  if (type == "SQL_REPORT") e.sqlReportTask = model::SqlReportTask{};
  if (type == "HTTP_REQUEST") e.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false, model::LogHttpResponse::Never};
  if (type == "WORKFLOW") e.workflowTask = model::WorkflowTask{};
  return e;
}

// One row of the rule table: a valid record of the type is built, the change is applied to it, and
// the outcome is compared. The expected pointer is matched by address, so it must point at the
// sentinel object itself, not at a copy.
struct Case {
  const char* what;
  const char* type;
  std::function<void(model::TaskEdit&)> change;
  const Sentinel* expected;  // null: passes
};

// Some rows break two rules at once to pin down their order. The empty name wins over the unknown
// policy, the lower-case type "text" wins over the empty parameter name, and parameters on "SHELL"
// are refused as not allowed before the kind is found to be unknown.
TEST(CheckTask, EveryRuleInOrder) {
  using E = model::TaskEdit;
  // Serves the rows about common fields: this kind accepts parameters, uses the five-field cron
  // parser and is not governed by a server switch.
  const char* const kBash = "BASH_SCRIPT";
  // Limits are tested from both sides where they are exact: a parameter name of 240 bytes passes
  // and one of 241 does not, and a text default may have 10 bytes but not 11. Texts such as
  // "reject", "exclude" and "bash_script" show that the names of enum values are matched with
  // their case.
  const Case cases[] = {
      {"empty name", kBash, [](E& e) { e.name = ""; }, &ErrTaskNameEmpty},
      {"blank name passes", kBash, [](E& e) { e.name = "  "; }, nullptr},
      {"name before policy", kBash, [](E& e) { e.name = "", e.multipleExecutionPolicy = Named<model::MultipleExecutionPolicy>("X"); }, &ErrTaskNameEmpty},
      {"unknown policy", kBash, [](E& e) { e.multipleExecutionPolicy = Named<model::MultipleExecutionPolicy>("reject"); }, &ErrMultipleExecutionPolicyInvalid},
      {"notifier without id", kBash, [](E& e) { e.taskNotifierMap[""] = {false, true}; }, &ErrNotifierMissing},
      {"silent notifier without id is dropped", kBash, [](E& e) { e.taskNotifierMap[""] = {}; }, nullptr},
      {"scheduled without cron", kBash, [](E& e) { e.scheduledFg = true; }, &ErrCronExpressionEmpty},
      {"scheduled with blank cron", kBash, [](E& e) { e.scheduledFg = true, e.cronExpression = " \t"; }, &ErrCronExpressionEmpty},
      {"bad cron", kBash, [](E& e) { e.scheduledFg = true, e.cronExpression = "61 * * * *"; }, &ErrCronExpressionInvalid},
      {"six fields on five-field kind", kBash, [](E& e) { e.scheduledFg = true, e.cronExpression = "*/10 * * * * *"; },
       &ErrCronExpressionInvalid},
      {"six fields on local command", "LOCAL_COMMAND",
       [](E& e) { e.scheduledFg = true, e.cronExpression = "*/10 * * * * *"; }, nullptr},
      {"unscheduled bad cron is kept", kBash, [](E& e) { e.cronExpression = "nonsense"; }, nullptr},
      {"bad calendar mode", kBash,
       [](E& e) { e.scheduledFg = true, e.cronExpression = "@daily", e.calendarId = "c", e.calendarMode = Named<model::CalendarMode>("exclude"); },
       &ErrCalendarModeInvalid},
      {"calendar mode ignored without calendar", kBash, [](E& e) { e.calendarMode = Named<model::CalendarMode>("nonsense"); }, nullptr},
      {"bad timeout unit", kBash, [](E& e) { e.timeout = 5, e.timeoutDurationUnit = Named<model::DurationUnit>("WEEK"); }, &ErrTimoutUnitInvalid},
      {"timeout unit ignored without timeout", kBash, [](E& e) { e.timeoutDurationUnit = Named<model::DurationUnit>("WEEK"); }, nullptr},
      {"lower-case parameter type", kBash, [](E& e) { e.parameters = {Param("", "text")}; }, &ErrInvalidTaskParameterType},
      {"empty parameter name", kBash, [](E& e) { e.parameters = {Param("", "TEXT")}; }, &ErrOneParameterNamesEmpty},
      {"parameter name with digit first", kBash, [](E& e) { e.parameters = {Param("1A", "TEXT")}; },
       &ErrWrongFormatOneParameterNames},
      {"parameter name with blank", kBash, [](E& e) { e.parameters = {Param("A B", "TEXT")}; },
       &ErrWrongFormatOneParameterNames},
      {"parameter name of 241 bytes", kBash, [](E& e) { e.parameters = {Param(std::string(241, 'A'), "TEXT")}; },
       &ErrWrongFormatOneParameterNames},
      {"parameter name of 240 bytes", kBash, [](E& e) { e.parameters = {Param(std::string(240, 'a'), "TEXT")}; }, nullptr},
      {"date without details", kBash, [](E& e) { e.parameters = {Param("D", "DATE")}, e.parameters[0].dateParameter.reset(); },
       &ErrMissingDateParameterDetails},
      {"unknown default date type", kBash,
       [](E& e) { e.parameters = {Param("D", "DATE")}, e.parameters[0].dateParameter->defaultDateType = Named<model::DefaultDateType>("NOW"); },
       &ErrInvalidDefaultDateType},
      {"text without details", kBash, [](E& e) { e.parameters = {Param("T", "TEXT")}, e.parameters[0].textParameter.reset(); },
       &ErrMissingTextParameterDetails},
      {"text default of maxLength bytes", kBash,
       [](E& e) { e.parameters = {Param("T", "TEXT")}, e.parameters[0].textParameter->defaultValue = std::string(10, 'x'); },
       nullptr},
      {"text default one byte too long", kBash,
       [](E& e) { e.parameters = {Param("T", "TEXT")}, e.parameters[0].textParameter->defaultValue = std::string(11, 'x'); },
       &ErrDefaultValueTextParameterTooLong},
      {"integer without details", kBash,
       [](E& e) { e.parameters = {Param("I", "INTEGER")}, e.parameters[0].integerParameter.reset(); },
       &ErrMissingIntegerParameterDetails},
      {"integer default above max", kBash,
       [](E& e) { e.parameters = {Param("I", "INTEGER")}, e.parameters[0].integerParameter->defaultValue = 11; },
       &ErrDefaultValueIntegerParameterOutRange},
      {"integer min above max", kBash,
       [](E& e) { e.parameters = {Param("I", "INTEGER")}, e.parameters[0].integerParameter = model::IntegerParameter{5, 6, 4}; },
       &ErrDefaultValueIntegerParameterOutRange},
      {"checkbox without details", kBash,
       [](E& e) { e.parameters = {Param("C", "CHECKBOX")}, e.parameters[0].checkboxParameter.reset(); },
       &ErrMissingCheckboxParameterDetails},
      {"selector without details", kBash,
       [](E& e) { e.parameters = {Param("S", "SELECTOR")}, e.parameters[0].selectorParameter.reset(); },
       &ErrMissingSelectorParameterDetails},
      {"selector without options", kBash,
       [](E& e) { e.parameters = {Param("S", "SELECTOR")}, e.parameters[0].selectorParameter->options.clear(); },
       &ErrSelectorOptionListEmpty},
      {"parameters on COMMAND", "COMMAND", [](E& e) { e.parameters = {Param("A", "TEXT")}; },
       &ErrNoParametersAllowedTaskType},
      {"parameters on an unknown kind", "SHELL", [](E& e) { e.parameters = {Param("A", "TEXT")}; },
       &ErrNoParametersAllowedTaskType},
      {"unknown kind", "SHELL", [](E&) {}, &ErrUnknownTaskType},
      {"lower-case kind", "bash_script", [](E&) {}, &ErrUnknownTaskType},
      {"parameters on SQL_REPORT", "SQL_REPORT", [](E& e) { e.parameters = {Param("A", "TEXT")}; },
       nullptr},
      {"command section missing", "COMMAND", [](E& e) { e.commandTask.reset(); },
       &ErrMissingCommandTaskDetails},
      {"command log output", "COMMAND", [](E& e) { e.commandTask->logOutput = Named<model::LogOutput>("SOMETIMES"); },
       &ErrInvalidTaskParameterType},
      {"command node filter missing", "COMMAND", [](E& e) { e.commandTask->nodeSetFilter.reset(); },
       &ErrNodeSetFilterEmpty},
      {"bash section missing", kBash, [](E& e) { e.bashScriptTask.reset(); }, &ErrMissingBashScriptTaskDetails},
      {"bash node filter missing", kBash, [](E& e) { e.bashScriptTask->nodeSetFilter.reset(); }, &ErrNodeSetFilterEmpty},
      {"powershell section missing", "POWERSHELL_SCRIPT",
       [](E& e) { e.powershellScriptTask.reset(); }, &ErrMissingPowershellScriptTaskDetails},
      {"powershell log output", "POWERSHELL_SCRIPT",
       [](E& e) { e.powershellScriptTask->logOutput = Named<model::LogOutput>(""); }, &ErrInvalidTaskParameterType},
      {"sql script section missing", "SQL_SCRIPT", [](E& e) { e.sqlScriptTask.reset(); },
       &ErrMissingSqlScriptTaskDetails},
      {"sql script log output", "SQL_SCRIPT", [](E& e) { e.sqlScriptTask->logOutput = Named<model::LogOutput>("never"); },
       &ErrInvalidTaskParameterType},
      {"sql script database filter missing", "SQL_SCRIPT",
       [](E& e) { e.sqlScriptTask->databaseSetFilter.reset(); }, &ErrDatabaseSetFilterEmpty},
      {"sql report section missing", "SQL_REPORT", [](E& e) { e.sqlReportTask.reset(); },
       &ErrMissingSqlReportTaskDetails},
      {"workflow section missing", "WORKFLOW", [](E& e) { e.workflowTask.reset(); },
       &ErrMissingWorkflowTaskDetails},
      {"http section missing", "HTTP_REQUEST", [](E& e) { e.httpRequestTask.reset(); },
       &ErrMissingHttpRequestTaskDetails},
      {"local command section missing", "LOCAL_COMMAND", [](E& e) { e.localCommandTask.reset(); },
       &ErrMissingLocalCommandTaskDetails},
      {"local command shell without command line", "LOCAL_COMMAND",
       [](E& e) { e.localCommandTask->commandLine.reset(); }, &ErrMissingLocalCommandTaskDetails},
      {"local command shell with empty command line", "LOCAL_COMMAND",
       [](E& e) { e.localCommandTask->commandLine = ""; }, nullptr},
      {"local command without shell or program", "LOCAL_COMMAND",
       [](E& e) { e.localCommandTask->useShellFg = false; }, &ErrMissingLocalCommandTaskDetails},
      {"local command log output", "LOCAL_COMMAND",
       [](E& e) { e.localCommandTask->logOutput = Named<model::LogOutput>("X"); }, &ErrInvalidTaskParameterType},
      {"ansible section missing", "ANSIBLE_PLAYBOOK", [](E& e) { e.ansiblePlaybookTask.reset(); },
       &ErrMissingAnsiblePlaybookTaskDetails},
      {"ansible inline without content", "ANSIBLE_PLAYBOOK",
       [](E& e) { e.ansiblePlaybookTask->playbookContent.reset(); }, &ErrMissingAnsiblePlaybookTaskDetails},
      {"ansible file without file", "ANSIBLE_PLAYBOOK",
       [](E& e) { e.ansiblePlaybookTask->playbookSource = model::PlaybookSource::File; }, &ErrMissingAnsiblePlaybookTaskDetails},
      {"ansible unknown source", "ANSIBLE_PLAYBOOK",
       [](E& e) { e.ansiblePlaybookTask->playbookSource = Named<model::PlaybookSource>("GIT"); }, &ErrInvalidTaskParameterType},
      {"ansible log output", "ANSIBLE_PLAYBOOK",
       [](E& e) { e.ansiblePlaybookTask->logOutput = Named<model::LogOutput>("X"); }, &ErrInvalidTaskParameterType},
      {"ansible node filter missing", "ANSIBLE_PLAYBOOK",
       [](E& e) { e.ansiblePlaybookTask->nodeSetFilter.reset(); }, &ErrNodeSetFilterEmpty},
  };
  // Neither disabling switch is set, so the rows for LOCAL_COMMAND and ANSIBLE_PLAYBOOK get past
  // the first test and reach the checks of their sections.
  const config::ServerConfig config("/nonexistent", false);
  for (const Case& c : cases) {
    // A fresh record for each row, because both the change and checkTask modify it in place and
    // would otherwise affect the next row.
    model::TaskEdit edit = Valid(c.type);
    c.change(edit);
    try {
      checkTask(config, edit);
      // Reached only when nothing was thrown, which is right for rows that expect null. The
      // streamed message is evaluated only if the expectation fails, that is when expected is not
      // null, so the dereference never meets a null pointer.
      EXPECT_EQ(c.expected, nullptr) << c.what << ": passed, expected " << c.expected->Text();
    } catch (const Error& e) {
      // Compares pointers, so another sentinel would fail even with the same text. A row that
      // should pass but throws fails here too, as its expected pointer is null, and the message
      // shows which rule refused it.
      EXPECT_EQ(e.GetSentinel(), c.expected) << c.what << ": " << e.Text();
    }
  }
}

// The texts of a request body reach the rules: an unknown kind or policy gets the rule's message,
// not a refusal of the body, and an absent policy is REJECT.
TEST(CheckTask, TextsOfARequestBodyReachTheirRules) {
  const config::ServerConfig config("/nonexistent", false);
  // Folds the outcomes into one string: the text of the error, "REJECT" when the record passed
  // with that policy, or "passed" when it passed with another. An absent policy can so be checked
  // with the same comparison as a refusal.
  const auto messageOf = [&](std::string_view body) -> std::string {
    // Stands outside the try on purpose of the comparison: if the body itself were refused, the
    // exception would escape and fail the test instead of being taken for a rule's message.
    model::TaskEdit edit = model::FromJson<model::TaskEdit>(body);
    try {
      checkTask(config, edit);
      return edit.multipleExecutionPolicy == model::MultipleExecutionPolicy::Reject ? "REJECT" : "passed";
    } catch (const Error& e) {
      return e.Text();
    }
  };
  // The body has no section, yet the error is about the kind, because an unknown kind is refused
  // without a look at the sections.
  EXPECT_EQ(messageOf(R"({"name":"t","taskType":"SHELL"})"), ErrUnknownTaskType.Text());
  EXPECT_EQ(messageOf(R"({"name":"t","taskType":"WORKFLOW","workflowTask":{},"multipleExecutionPolicy":"SOMETIMES"})"),
            ErrMultipleExecutionPolicyInvalid.Text());
  // The empty workflowTask object is enough for the record to pass, so the result shows the
  // default policy and not an error.
  EXPECT_EQ(messageOf(R"({"name":"t","taskType":"WORKFLOW","workflowTask":{}})"), "REJECT");
  // WORKFLOW takes no parameters at all, but the unknown type "text" is reported first, since each
  // parameter is checked before the kind's permission.
  EXPECT_EQ(messageOf(R"({"name":"t","taskType":"WORKFLOW","workflowTask":{},"parameters":[{"parameterName":"A","parameterType":"text"}]})"),
            ErrInvalidTaskParameterType.Text());
}

TEST(CheckTask, DisabledKindsAreRefusedBeforeTheirSection) {
  config::ServerConfig config("/nonexistent", false);
  config.SetDisableLocalCommandTasks(true);
  config.SetDisableAnsiblePlaybookTasks(true);
  for (const auto& [type, expected] : {std::pair{"LOCAL_COMMAND", &ErrLocalCommandTasksAreNotSupportedInstance},
                                       std::pair{"ANSIBLE_PLAYBOOK", &ErrAnsiblePlaybookTasksAreNotSupportedInstance}}) {
    model::TaskEdit edit = Valid(type);
    // With both sections gone, a check that looked at the section first would report missing
    // details. Getting the not-supported error instead shows that the switch is read before the
    // section.
    edit.localCommandTask.reset();
    edit.ansiblePlaybookTask.reset();
    try {
      checkTask(config, edit);
      // ADD_FAILURE records the failure and goes on, so the second kind is still tried.
      ADD_FAILURE() << type << " passed";
    } catch (const Error& e) {
      EXPECT_EQ(e.GetSentinel(), expected) << e.Text();
    }
  }
  // Both switches are still on here, which shows that they do not touch a kind that runs
  // elsewhere.
  model::TaskEdit bash = Valid("BASH_SCRIPT");
  EXPECT_NO_THROW(checkTask(config, bash));
}

// Looks at what checkTask leaves in a record it accepts. A scheduled playbook task carries many
// defaults and clamps at once, an unscheduled HTTP task shows what gets cleared, and small records
// cover the other kinds that clamp their retries.
TEST(CheckTask, DefaultsAndClamps) {
  const config::ServerConfig config("/nonexistent", false);

  model::TaskEdit e = Valid("ANSIBLE_PLAYBOOK");
  // No flag is set, so this entry is dropped; a single flag is enough to keep "n2" in the next
  // line.
  e.taskNotifierMap["n1"] = {};
  e.taskNotifierMap["n2"] = {false, false, false, true};
  e.scheduledFg = true;
  e.cronExpression = "  0 9 * * *\n";
  // No mode is given, so EXCLUDE is filled in. The calendar survives only because the task is
  // scheduled.
  e.calendarId = "cal";
  // Zero still counts as a timeout that was given, which is why a unit is expected for it below.
  e.timeout = 0;
  e.executionRetentionPeriod = -5;
  // "a" and "A" become equal only after upper-casing. Both are expected to remain, in their
  // original order.
  e.parameters = {Param("weekly_count", "TEXT"), Param("a", "TEXT"), Param("A", "TEXT")};
  e.ansiblePlaybookTask->baseFolder = "";
  e.ansiblePlaybookTask->maxRetries = -1;
  e.ansiblePlaybookTask->retryDelay = -7;
  e.ansiblePlaybookTask->maxWorkers = -3;
  checkTask(config, e);
  EXPECT_EQ(e.multipleExecutionPolicy, model::MultipleExecutionPolicy::Reject);  // the default
  EXPECT_EQ(e.taskNotifierMap.size(), 1u);
  EXPECT_TRUE(e.taskNotifierMap.contains("n2"));
  EXPECT_EQ(e.cronExpression, "0 9 * * *");
  EXPECT_EQ(e.calendarMode, model::CalendarMode::Exclude);
  EXPECT_EQ(e.timeoutDurationUnit, model::DurationUnit::Second);
  EXPECT_EQ(e.executionRetentionPeriod, 0);
  ASSERT_EQ(e.parameters.size(), 3u);  // the store refuses the duplicate A
  EXPECT_EQ(e.parameters[0].parameterName, "WEEKLY_COUNT");
  EXPECT_EQ(e.parameters[1].parameterName, "A");
  EXPECT_EQ(e.parameters[2].parameterName, "A");
  EXPECT_FALSE(e.ansiblePlaybookTask->baseFolder);
  EXPECT_EQ(e.ansiblePlaybookTask->maxRetries, 0);
  EXPECT_EQ(e.ansiblePlaybookTask->retryDelay, 0);
  EXPECT_EQ(e.ansiblePlaybookTask->maxWorkers, -3);  // stored as given

  // Unscheduled: the trimmed expression stays, the calendar and its mode go; no timeout, no unit.
  model::TaskEdit u = Valid("HTTP_REQUEST");
  u.cronExpression = " @hourly ";
  // The id and the mode are both valid, so their absence afterwards can only come from the task
  // being unscheduled.
  u.calendarId = "cal";
  u.calendarMode = model::CalendarMode::Restrict;
  // No timeout accompanies the unit, so it is cleared although MINUTE is a valid value.
  u.timeoutDurationUnit = model::DurationUnit::Minute;
  u.executionRetentionPeriod = 20000;
  // Only the entry with the empty name should go; the comparison below also checks that the other
  // header keeps its name and value.
  u.httpRequestTask->headers = {{"", "dropped"}, {"Accept", "text/plain"}};
  checkTask(config, u);
  EXPECT_EQ(u.cronExpression, "@hourly");
  EXPECT_FALSE(u.calendarId);
  EXPECT_FALSE(u.calendarMode);
  EXPECT_FALSE(u.timeoutDurationUnit);
  EXPECT_EQ(u.executionRetentionPeriod, 10000);
  EXPECT_EQ(u.httpRequestTask->headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "text/plain"}}));

  // A blank expression becomes absent; every retry-clamping kind clamps.
  model::TaskEdit c = Valid("COMMAND");
  // Raises no error because the task is unscheduled; with scheduledFg set, the same blanks would
  // be refused as an empty expression.
  c.cronExpression = "   ";
  c.commandTask->maxRetries = -1;
  checkTask(config, c);
  EXPECT_FALSE(c.cronExpression);
  EXPECT_EQ(c.commandTask->maxRetries, 0);
  model::TaskEdit q = Valid("SQL_SCRIPT");
  // The delay is tested for this kind and the retry count for COMMAND and LOCAL_COMMAND; one
  // helper clamps both fields for each of them.
  q.sqlScriptTask->retryDelay = -1;
  checkTask(config, q);
  EXPECT_EQ(q.sqlScriptTask->retryDelay, 0);
  model::TaskEdit l = Valid("LOCAL_COMMAND");
  l.localCommandTask->maxRetries = -1;
  checkTask(config, l);
  EXPECT_EQ(l.localCommandTask->maxRetries, 0);
}

// system_clock counts from the epoch in UTC, so the result does not depend on the TZ setting and
// can serve as a fixed expectation. Utc(2026, 3, 8, 13) is 9:00 in New York, four hours behind UTC
// on that day.
std::chrono::system_clock::time_point Utc(int y, unsigned m, unsigned d, int h, int min = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

// The tick of system_clock differs between platforms, so the conversion is explicit and matches
// the unit that computeNextExecutionTs returns.
std::int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The gap between two runs follows the local clock: from 7 to 8 March it is 23 hours (14:00 to
// 13:00 UTC), and from 31 October to 1 November it is 25 (13:00 to 14:00 UTC). Adding a fixed 24
// hours would miss both.
TEST(ComputeNextExecutionTs, NineInTheMorningStaysLocalAcrossTheDaylightSavingChange) {
  // Ends the test at once if the zone could not be set, since the expected hours below hold only
  // for New York.
  ASSERT_TRUE(kNewYorkZone);
  const model::TaskType bash = model::TaskType::BashScript;
  const std::optional<std::string> nine = "0 9 * * *";
  // New York moves to summer time on 2026-03-08: 9:00 is 14:00 UTC before, 13:00 UTC after.
  EXPECT_EQ(computeNextExecutionTs(Utc(2026, 3, 7, 15), true, nine, bash), Nanos(Utc(2026, 3, 8, 13)));
  // 15:00 UTC on 6 March is 10:00 in New York, already past nine, so the run falls on 7 March.
  // That is still winter time, five hours behind UTC, hence 14:00.
  EXPECT_EQ(computeNextExecutionTs(Utc(2026, 3, 6, 15), true, nine, bash), Nanos(Utc(2026, 3, 7, 14)));
  // Back to winter time on 2026-11-01.
  EXPECT_EQ(computeNextExecutionTs(Utc(2026, 10, 31, 14), true, nine, bash), Nanos(Utc(2026, 11, 1, 14)));
  // Strictly after: at 9:00 itself the next run is the next day.
  EXPECT_EQ(computeNextExecutionTs(Utc(2026, 3, 8, 13), true, nine, bash), Nanos(Utc(2026, 3, 9, 13)));
}

TEST(ComputeNextExecutionTs, KindChoosesTheParserAndBadOrAbsentSchedulesHaveNone) {
  // This is 8:00 in New York. The offset is a whole number of hours, so "@hourly" falls on the
  // full hour in UTC as well.
  const auto now = Utc(2026, 6, 1, 12, 0);
  const std::optional<std::string> everyTenSeconds = "*/10 * * * * *";
  // 12:00:00 itself matches the pattern, yet the expected run is ten seconds later, because the
  // next run must lie strictly after now.
  EXPECT_EQ(computeNextExecutionTs(now, true, everyTenSeconds, model::TaskType::LocalCommand),
            Nanos(now + std::chrono::seconds(10)));
  // The same text has one field too many for this kind's parser. The failure comes back as no run,
  // not as an exception.
  EXPECT_EQ(computeNextExecutionTs(now, true, everyTenSeconds, model::TaskType::BashScript), std::nullopt);
  // The expression is valid, so only the flag can be the reason for the missing run.
  EXPECT_EQ(computeNextExecutionTs(now, false, "@hourly", model::TaskType::BashScript), std::nullopt);
  EXPECT_EQ(computeNextExecutionTs(now, true, std::nullopt, model::TaskType::BashScript), std::nullopt);
  // 30 February never comes, so a schedule whose single fields are all in range still has no next
  // run.
  EXPECT_EQ(computeNextExecutionTs(now, true, "0 0 30 2 *", model::TaskType::BashScript), std::nullopt);
  // The counterpart of the unscheduled call above: the same expression and instant, with the flag
  // on, give 13:00 UTC.
  EXPECT_EQ(computeNextExecutionTs(now, true, "@hourly", model::TaskType::BashScript),
            Nanos(Utc(2026, 6, 1, 13, 0)));
}

}  // namespace
}  // namespace quarvel::service
