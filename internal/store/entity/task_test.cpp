/*
 * Tests how task rows are loaded from the API model and filled back into it. The date default
 * tests pass the day or instant in as an argument, so their results do not depend on the clock.
 * The parameter, report item and child task tests mostly load a model value, look at the columns
 * it leaves, then fill a model again to see what a reader gets. The child task tests share one set
 * of declared parameters, against which the values are checked and converted.
 */
#include <date/tz.h>
#include <gtest/gtest.h>

#include <functional>

#include "internal/service/serviceerror/execution.h"
#include "internal/store/entity/task.h"
#include "internal/store/entity/task_link.h"
#include "internal/store/entity/task_parameter.h"

namespace quarvel::entity {
namespace {

using tool::CivilTime;

// For literals that are valid dates only: the parse result is dereferenced without a check.
CivilTime Day(const char* text) { return *tool::ParseCivilTime(text); }

// Each row gives the day of reading, the kind by its API name and the expected date. Going through
// the names also covers their parsing.
TEST(TaskParameterDefaultDate, RelativeKindsMoveWithTheDayTheyAreReadOn) {
  struct Case {
    const char* today;
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      // A Sunday: the US week starts that day, the ISO week six days before.
      {"2024-03-17", "FIRST_DAY_OF_WEEK", "2024-03-17"},
      {"2024-03-17", "FIRST_DAY_OF_PREVIOUS_WEEK", "2024-03-10"},
      {"2024-03-17", "LAST_DAY_OF_PREVIOUS_WEEK", "2024-03-16"},
      {"2024-03-17", "FIRST_DAY_OF_ISO_WEEK", "2024-03-11"},
      {"2024-03-17", "LAST_DAY_OF_PREVIOUS_ISO_WEEK", "2024-03-10"},
      {"2024-03-17", "FIRST_DAY_OF_PREVIOUS_ISO_WEEK", "2024-03-04"},
      // A Monday.
      {"2024-03-18", "FIRST_DAY_OF_ISO_WEEK", "2024-03-18"},
      {"2024-03-18", "LAST_DAY_OF_PREVIOUS_ISO_WEEK", "2024-03-17"},
      {"2024-03-18", "FIRST_DAY_OF_PREVIOUS_ISO_WEEK", "2024-03-11"},
      {"2024-03-18", "FIRST_DAY_OF_WEEK", "2024-03-17"},
      {"2024-03-18", "LAST_DAY_OF_PREVIOUS_WEEK", "2024-03-16"},
      // A Saturday.
      {"2024-03-23", "FIRST_DAY_OF_WEEK", "2024-03-17"},
      {"2024-03-23", "FIRST_DAY_OF_PREVIOUS_WEEK", "2024-03-10"},
      // Weeks across a year end (2025-01-01 is a Wednesday).
      {"2025-01-01", "FIRST_DAY_OF_ISO_WEEK", "2024-12-30"},
      {"2025-01-01", "FIRST_DAY_OF_WEEK", "2024-12-29"},
      // Month ends, a leap year and year changes.
      {"2024-03-15", "LAST_DAY_OF_PREVIOUS_MONTH", "2024-02-29"},
      {"2023-03-31", "LAST_DAY_OF_PREVIOUS_MONTH", "2023-02-28"},
      {"2024-03-31", "FIRST_DAY_OF_PREVIOUS_MONTH", "2024-02-01"},
      {"2024-03-31", "FIRST_DAY_OF_MONTH", "2024-03-01"},
      {"2024-01-10", "FIRST_DAY_OF_PREVIOUS_MONTH", "2023-12-01"},
      {"2024-01-10", "LAST_DAY_OF_PREVIOUS_MONTH", "2023-12-31"},
      {"2024-01-10", "FIRST_DAY_OF_YEAR", "2024-01-01"},
      {"2024-01-10", "FIRST_DAY_OF_PREVIOUS_YEAR", "2023-01-01"},
      {"2024-01-10", "LAST_DAY_OF_PREVIOUS_YEAR", "2023-12-31"},
      {"2024-01-01", "YESTERDAY", "2023-12-31"},
      {"2024-03-01", "YESTERDAY", "2024-02-29"},
      {"2024-03-01", "TODAY", "2024-03-01"},
      // Unknown kinds give the zero date.
      {"2024-03-01", "TOMORROW", "0001-01-01"},
  };
  for (const Case& c : cases) {
    // Names the day and kind in a failure message, since all rows share one expectation line.
    SCOPED_TRACE(std::string(c.today) + " " + c.type);
    // No stored date is passed, which shows that the relative kinds do not need one.
    EXPECT_EQ(DefaultDate(model::Parse<model::DefaultDateType>(c.type), std::nullopt, Day(c.today)).String(), c.expected);
  }
  // A missing kind, as a NULL column gives, ends in the zero date like an unknown one.
  EXPECT_EQ(DefaultDate(std::nullopt, std::nullopt, Day("2024-03-01")), CivilTime{});
}

// Today is set to 2030 throughout, so a result that leaned on it would stand out.
TEST(TaskParameterDefaultDate, CustomIsTheStoredDateOrTheZeroDate) {
  const std::optional<model::DefaultDateType> custom(model::DefaultDateType::Custom);
  EXPECT_EQ(DefaultDate(custom, "2024-02-29", Day("2030-01-01")).String(), "2024-02-29");
  // 30 February does not exist; the result is the zero date and not a roll over to 1 March.
  EXPECT_EQ(DefaultDate(custom, "2024-02-30", Day("2030-01-01")), CivilTime{});
  EXPECT_EQ(DefaultDate(custom, std::nullopt, Day("2030-01-01")), CivilTime{});
}

TEST(TaskParameterDefaultDate, TodayIsTheDateInTheZone) {
  using namespace std::chrono;
  // 2024-03-31 23:30 UTC: already April in Paris (summer time, +2), still March in New York.
  const auto at = date::sys_days{date::year{2024} / 3 / 31} + 23h + 30min;
  // Paris moved to summer time earlier on that very day, so the local time is 01:30 on 1 April.
  EXPECT_EQ(LocalDate(*date::locate_zone("Europe/Paris"), at).String(), "2024-04-01");
  // New York is at -4 on this date, which makes it 19:30 on 31 March.
  EXPECT_EQ(LocalDate(*date::locate_zone("America/New_York"), at).String(), "2024-03-31");
  EXPECT_EQ(LocalDate(*date::locate_zone("UTC"), at).String(), "2024-03-31");
  // Before the epoch too.
  EXPECT_EQ(LocalDate(*date::locate_zone("UTC"), date::sys_days{date::year{1969} / 12 / 31} + 1h).String(), "1969-12-31");
}

TEST(TaskParameterEntity, DateDefaultsAreComputedAtReadAndOnlyCustomIsStored) {
  // The input carries a fixed date next to a relative kind, as a client does when it returns a
  // parameter it has read.
  model::Parameter p = model::FromJson<model::Parameter>(R"({"parameterName": "D", "label": "", "parameterType": "DATE",
                                      "dateParameter": {"defaultValue": "2020-05-05", "defaultDateType": "TODAY"}})");
  TaskParameterEntity e;
  e.Load(p);
  EXPECT_EQ(e.DateParameterDefaultDateType, std::optional(model::DefaultDateType::Today));
  // The date sent along with TODAY must be dropped, or it would sit in the row as a stale default.
  EXPECT_FALSE(e.DateParameterDefaultValue.has_value());
  EXPECT_EQ(e.Fill(Day("2024-06-01")).dateParameter->defaultValue, Day("2024-06-01"));
  // The same entity gives another date for another day, so Fill keeps nothing from the previous
  // read.
  EXPECT_EQ(e.Fill(Day("2024-06-02")).dateParameter->defaultValue, Day("2024-06-02"));

  // Only the kind changes; the same date that was dropped above must now be stored, and the day of
  // reading must stop mattering.
  p.dateParameter->defaultDateType = model::DefaultDateType::Custom;
  e.Load(p);
  EXPECT_EQ(e.DateParameterDefaultValue, std::optional<std::string>("2020-05-05"));
  EXPECT_EQ(e.Fill(Day("2024-06-02")).dateParameter->defaultValue, Day("2020-05-05"));
}

TEST(TaskParameterEntity, SelectorWithoutOptionsKeepsAnEmptyList) {
  model::Parameter p;
  p.parameterName = "S";
  p.parameterType = model::ParameterType::Selector;
  p.selectorParameter = model::SelectorParameter{"", {}};
  TaskParameterEntity e;
  e.Load(p);
  // A present but empty list is written as an empty JSON array, which is distinct from NULL.
  EXPECT_EQ(ToColumn(e.SelectorParameterOptionList), std::optional<std::string>("[]"));
  e.SelectorParameterOptionList.reset();  // as an old row may hold it
  const model::Parameter read = e.Fill(CivilTime{});
  ASSERT_TRUE(read.selectorParameter.has_value());
  // A NULL list reads the same as an empty one: the section is there, with no options.
  EXPECT_TRUE(read.selectorParameter->options.empty());
  EXPECT_FALSE(read.textParameter.has_value());
}

TEST(TaskSqlReportItemEntity, AnItemWithoutChartStoresOnlyItsKey) {
  TaskSqlReportItemEntity e;
  e.TaskId = "T";
  e.Load(model::SqlReportTaskItem{});
  // The operands are optionals, so this tests whether any column is present, not its value; a
  // stored false or 0 would fail it too.
  EXPECT_FALSE(e.ChartType || e.Title || e.SqlQuery || e.DatabaseName || e.BaseWidth || e.Height ||
               e.ColumnNumberSecondAxisStart || e.FirstAxisBeginAtZeroFg || e.SecondAxisBeginAtZeroFg);
  EXPECT_FALSE(e.Fill().chart.has_value());

  e.Load(model::SqlReportTaskItem{model::Chart{model::ChartType::Doughnut, "t", "q", "db", 1, 2, {}, false, false}});
  // Once there is a chart, its flags are stored even when false, so they stay distinct from the
  // NULLs of an item without one.
  EXPECT_EQ(e.FirstAxisBeginAtZeroFg, std::optional<bool>(false));  // false, not NULL
  // The second axis column was left out of the chart and must come back absent, not as 0.
  EXPECT_FALSE(e.Fill().chart->columnNumberSecondAxisStart.has_value());
}

// The parameters of a child task: one of each type.
std::vector<model::Parameter> ChildParameters() {
  // The limits are picked for the cases below: NOTE takes 4 bytes and COUNT -5 to 50. WIDE spans
  // the whole int64 range, so no int64 can be out of its range and a rejected value must have
  // failed in conversion.
  return model::FromJson<std::vector<model::Parameter>>(R"([
    {"parameterName": "DAY", "label": "Day", "parameterType": "DATE", "dateParameter": {"defaultValue": null, "defaultDateType": "TODAY"}},
    {"parameterName": "NOTE", "label": "", "parameterType": "TEXT", "textParameter": {"defaultValue": "", "maxLength": 4}},
    {"parameterName": "COUNT", "label": "", "parameterType": "INTEGER", "integerParameter": {"defaultValue": 0, "minValue": -5, "maxValue": 50}},
    {"parameterName": "WIDE", "label": "", "parameterType": "INTEGER",
     "integerParameter": {"defaultValue": 0, "minValue": -9223372036854775808, "maxValue": 9223372036854775807}},
    {"parameterName": "DRY", "label": "", "parameterType": "CHECKBOX", "checkboxParameter": {"defaultValue": false}},
    {"parameterName": "ZONE", "label": "", "parameterType": "SELECTOR",
     "selectorParameter": {"defaultValue": "eu", "options": [{"value": "eu", "label": ""}, {"value": "us", "label": ""}]}}])");
}

// Each case loads one value into a child task. It either expects a given error or the value in its
// parameter's own type when read back, so the text "42" for COUNT returns as the number 42.
TEST(TaskWorkflowChildTaskEntity, ValuesAreCheckedAndConvertedByParameterType) {
  const Sentinel* const none = nullptr;
  const Sentinel* const format = &serviceerror::ErrValueFormatIncorrectParameterType;
  struct Case {
    const char* name;
    model::JsonValue value;
    // Null means the value must be accepted; otherwise this is the error Load must throw, and the
    // stored value is not looked at.
    const Sentinel* error;
    model::JsonValue stored;  // the value as the map reads it back
  };
  // Numbers with a fraction are cut toward zero (4.9 to 4, -4.9 to -4), but text must be a whole
  // integer with at most one sign, so "4.2" and "+-4" fail. For doubles the int64 limits decide:
  // -9223372036854775808.0 is exactly the minimum and passes, while 9.3e18 lies above the maximum
  // of about 9.22e18. Checkbox text is matched by exact spelling: "TRUE" passes and "True" does
  // not, nor does the number 1.
  const Case cases[] = {
      {"DAY", "2024-02-05", none, "2024-02-05"},
      {"DAY", "2024-2-5", format, {}},
      {"DAY", "2023-02-29", format, {}},
      {"DAY", 20240205, format, {}},
      {"NOTE", "abcd", none, "abcd"},
      {"NOTE", "abcde", &serviceerror::ErrTextParameterValueTooLong, {}},
      {"NOTE", "\xc3\xa9\xc3\xa9\xc3\xa9", &serviceerror::ErrTextParameterValueTooLong, {}},  // 3 characters, 6 bytes
      {"NOTE", 12, format, {}},
      {"COUNT", 42, none, 42},
      {"COUNT", "42", none, 42},
      {"COUNT", "+7", none, 7},
      {"COUNT", "-5", none, -5},
      {"COUNT", 4.9, none, 4},
      {"COUNT", -4.9, none, -4},
      {"COUNT", "4.2", format, {}},
      {"COUNT", " 4", format, {}},
      {"COUNT", "+-4", format, {}},
      {"COUNT", true, format, {}},
      {"COUNT", 51, &serviceerror::ErrIntegerParameterValueOutRange, {}},
      {"COUNT", "-6", &serviceerror::ErrIntegerParameterValueOutRange, {}},
      {"WIDE", "9223372036854775807", none, 9223372036854775807LL},
      {"WIDE", "9223372036854775808", format, {}},
      {"WIDE", 18446744073709551615ULL, format, {}},
      {"WIDE", 9.3e18, format, {}},
      {"WIDE", -9.3e18, format, {}},
      {"WIDE", std::numeric_limits<double>::infinity(), format, {}},
      {"WIDE", std::numeric_limits<double>::quiet_NaN(), format, {}},
      {"WIDE", -9223372036854775808.0, none, std::numeric_limits<std::int64_t>::min()},
      {"DRY", true, none, true},
      {"DRY", "TRUE", none, true},
      {"DRY", "1", none, true},
      {"DRY", "false", none, false},
      {"DRY", "0", none, false},
      {"DRY", "True", format, {}},
      {"DRY", 1, format, {}},
      {"ZONE", "us", none, "us"},
      {"ZONE", "US", &serviceerror::ErrSelectorParameterValueDoesNotMatchAnyItsOptions, {}},
      {"ZONE", 1, format, {}},
      {"ZONE", nullptr, format, {}},
  };
  const auto parameters = ChildParameters();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + model::ToJson(c.value));
    // A fresh entity for each case, so nothing left by an earlier value can hide a failure.
    TaskWorkflowChildTaskEntity e;
    model::WorkflowTaskChildTask child{"C", {{c.name, c.value}}, {}, true};
    try {
      e.Load(child, parameters);
      // Reached only when Load did not throw, so a case that expects an error fails here. A failed
      // ASSERT returns from the test, and the remaining cases do not run.
      ASSERT_EQ(c.error, nullptr) << "no error";
      const model::WorkflowTaskChildTask read = e.Fill();
      // Compares the whole map, so an extra entry or a value left in its original type fails as
      // well.
      EXPECT_EQ(read.executionParameterMap, (model::ParameterValueMap{{c.name, c.stored}}));
      EXPECT_TRUE(read.disabled);
    } catch (const Error& error) {
      // Compares addresses of the error constants. A case that expects no error has null here, so
      // an unexpected error from the service fails with its text.
      EXPECT_EQ(error.GetSentinel(), c.error) << error.Text();
    }
  }
}

TEST(TaskWorkflowChildTaskEntity, OnlyTheChildsParametersAreKeptInItsOrder) {
  TaskWorkflowChildTaskEntity e;
  // The values come in another order than the declared parameters, with one name that the child
  // does not declare.
  const model::WorkflowTaskChildTask child{"C", {{"ZONE", "eu"}, {"UNKNOWN", 1}, {"DAY", "2024-01-31"}}, {}, false};
  e.Load(child, ChildParameters());
  ASSERT_TRUE(e.ExecutionParameterEntityList.has_value());
  // Must be fatal, because the lines below index the list. The undeclared name is dropped without
  // an error, leaving 2 of the 3 values.
  ASSERT_EQ(e.ExecutionParameterEntityList->size(), 2u);
  // The order is that of the declared parameters, where DAY stands before ZONE.
  EXPECT_EQ((*e.ExecutionParameterEntityList)[0].ParameterName, "DAY");
  // The label can only come from the declared parameter, as the value map carries none.
  EXPECT_EQ((*e.ExecutionParameterEntityList)[0].Label, "Day");
  EXPECT_EQ((*e.ExecutionParameterEntityList)[1].ParameterName, "ZONE");
  // Read back and saved again unchanged, the values pass again.
  TaskWorkflowChildTaskEntity again;
  again.Load(e.Fill(), ChildParameters());
  // Loading what Fill returned must give an equal list, so saving a task without edits does not
  // alter its stored values.
  EXPECT_EQ(again.ExecutionParameterEntityList, e.ExecutionParameterEntityList);

  TaskWorkflowChildTaskEntity empty;
  empty.Load(model::WorkflowTaskChildTask{"C", {{"UNKNOWN", 1}}, {}, false}, ChildParameters());
  // With no value left the list is absent, unlike selector options, where an empty list stays
  // present.
  EXPECT_FALSE(empty.ExecutionParameterEntityList.has_value());  // stored as NULL
}

TEST(TaskEntity, OnlyTheSectionOfTheStoredKindIsFilled) {
  TaskEntity e;
  e.TaskType = model::TaskType::Unknown;
  // A content column is set although the kind is unknown, to show that the kind and not the data
  // opens a section.
  e.BashScriptTaskContent = "echo";
  const std::string read = model::ToJson(e.Fill());
  // Searching the JSON text also proves that the unused sections are written out as null and not
  // left out.
  for (const char* section : {"localCommandTask", "commandTask", "bashScriptTask", "powershellScriptTask", "ansiblePlaybookTask",
                              "sqlScriptTask", "sqlReportTask", "httpRequestTask", "workflowTask"})
    EXPECT_NE(read.find("\"" + std::string(section) + "\":null"), std::string::npos) << section;
  // NULL columns of the kind give zero values.
  e.TaskType = model::TaskType::AnsiblePlaybook;
  e.AnsiblePlaybookTaskPlaybookSource = model::PlaybookSource::Inline;
  // A file name beside an inline source: Fill must hide it, because the source decides which of
  // the two playbook fields is given.
  e.AnsiblePlaybookTaskPlaybookFile = "ignored.yml";
  const model::Task t = e.Fill();
  ASSERT_TRUE(t.ansiblePlaybookTask.has_value());
  EXPECT_FALSE(t.ansiblePlaybookTask->playbookFile.has_value());
  // The inline content column was never set, so it comes back absent and not as an empty text.
  EXPECT_FALSE(t.ansiblePlaybookTask->playbookContent.has_value());
  EXPECT_EQ(t.ansiblePlaybookTask->logOutput, model::LogOutput::Unknown);
  EXPECT_EQ(t.ansiblePlaybookTask->maxRetries, 0);
}

}  // namespace
}  // namespace quarvel::entity
