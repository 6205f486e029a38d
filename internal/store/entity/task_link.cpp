/*
 * Converts the lists a task owns between rows and API models, and checks values given to
 * parameters. The free Fill overloads add rows to a task that TaskEntity::Fill has already built:
 * report items and workflow children are dropped unless their section exists, so that call comes
 * first. In the other direction, a workflow child's Load sends its supplied values through
 * SetParameterValue, which converts by type and throws on the first bad one.
 */
#include "internal/store/entity/task_link.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "internal/service/serviceerror/execution.h"
#include "internal/store/entity/execution.h"

namespace quarvel::entity {
namespace {

// The noreturn mark lets the converters below end in this call without a dummy return value.
[[noreturn]] void ThrowFormat() { throw Error(serviceerror::ErrValueFormatIncorrectParameterType); }

// A base-10 64-bit integer with an optional sign, nothing else.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so one plus is removed by hand. The later test
  // for a minus stops "+-5" from being read as -5; a lone "+" is refused as empty.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: the error code catches overflow and text without digits, while the end
  // position catches trailing characters, as in "12px".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t IntegerValue(const model::JsonValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    // The fraction is dropped toward zero; a number that no 64-bit integer holds is refused.
    const double t = std::trunc(*d);
    // The limit is exactly representable as a double, whereas the largest int64, one less, is not.
    // Hence the uneven tests: -2^63 is allowed and 2^63 is refused. Casting a value outside this
    // range would be undefined behaviour, so the check precedes the cast.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!std::isfinite(t) || t < -kLimit || t >= kLimit) ThrowFormat();
    return static_cast<std::int64_t>(t);
  }
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (const auto parsed = ParseInteger(*s)) return *parsed;
  }
  ThrowFormat();  // an unsigned number is beyond int64
}

// Takes a JSON boolean or one of six exact spellings. "True" and the number 1 are refused.
bool CheckboxValue(const model::JsonValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (*s == "1" || *s == "true" || *s == "TRUE") return true;
    if (*s == "0" || *s == "false" || *s == "FALSE") return false;
  }
  ThrowFormat();
}

// Returns a reference into the given value, so it is valid only while that value lives unchanged.
const std::string& TextOf(const model::JsonValue& value) {
  const auto* s = std::get_if<std::string>(&value);
  if (s == nullptr) ThrowFormat();
  return *s;
}

// Replaces the items with the rows' records, in row order.
template <class Row, class Item>
void FillItems(const std::vector<Row>& rows, std::vector<Item>& items) {
  // Clearing first makes a repeated call replace the list instead of doubling it.
  items.clear();
  items.reserve(rows.size());
  for (const auto& row : rows) items.push_back(row.Fill());
}

}  // namespace

// Writes one field of out, chosen by the parameter type, and only after the checks pass; a throw
// leaves out unchanged.
void SetParameterValue(const model::Parameter& p, const model::JsonValue& value, ExecutionParameterEntity& out) {
  if (p.parameterType == model::ParameterType::Date) {
    const auto date = tool::ParseCivilTime(TextOf(value));
    if (!date) ThrowFormat();
    out.DateValue = *date;
  } else if (p.parameterType == model::ParameterType::Text) {
    const std::string& text = TextOf(value);
    // Without text settings the limit is 0, so only an empty text passes.
    const std::int64_t maxLength = p.textParameter ? p.textParameter->maxLength : 0;
    if (static_cast<std::int64_t>(text.size()) > maxLength) throw Error(serviceerror::ErrTextParameterValueTooLong);
    out.TextValue = text;
  } else if (p.parameterType == model::ParameterType::Integer) {
    const std::int64_t number = IntegerValue(value);
    const model::IntegerParameter bounds = p.integerParameter.value_or(model::IntegerParameter{});
    // Both bounds are inclusive and apply after conversion. With bounds 1 to 10, the text "+10"
    // and the number 10.9 both become 10 and pass, while 11 is refused.
    if (number < bounds.minValue || number > bounds.maxValue) throw Error(serviceerror::ErrIntegerParameterValueOutRange);
    out.IntegerValue = number;
  } else if (p.parameterType == model::ParameterType::Checkbox) {
    out.CheckboxValue = CheckboxValue(value);
  } else if (p.parameterType == model::ParameterType::Selector) {
    const std::string& text = TextOf(value);
    // The match is exact, and a parameter without selector settings matches nothing.
    const bool found = p.selectorParameter && std::any_of(p.selectorParameter->options.begin(), p.selectorParameter->options.end(),
                                                         [&](const model::SelectorOption& o) { return o.value == text; });
    if (!found) throw Error(serviceerror::ErrSelectorParameterValueDoesNotMatchAnyItsOptions);
    out.SelectorValue = text;
  } else {
    ThrowFormat();
  }
}

// Sets the four flags only; the task and notifier ids that form the link are left to the caller.
void TaskNotifierEntity::Load(const model::TaskNotifier& flags) {
  NotifyAtStartupFg = flags.notifyAtStartupFg;
  NotifyAtEndFg = flags.notifyAtEndFg;
  NotifyOnFailureFg = flags.notifyOnFailureFg;
  NotifyDifferentEndFg = flags.notifyDifferentEndFg;
}

model::TaskNotifier TaskNotifierEntity::Fill() const {
  // Positional list of four booleans, so a swapped pair would compile unnoticed.
  return {NotifyAtStartupFg, NotifyAtEndFg, NotifyOnFailureFg, NotifyDifferentEndFg};
}

void Fill(const TaskNotifierEntityList& list, model::Task& task) {
  task.taskNotifierMap.clear();
  // The map is keyed by notifier, so if two rows name the same one, the later row wins.
  for (const auto& e : list) task.taskNotifierMap[e.NotifierId] = e.Fill();
}

void TaskSqlReportItemEntity::Load(const model::SqlReportTaskItem& item) {
  // Nothing is cleared on this path, so the record should be a fresh one, whose chart columns are
  // still absent.
  if (!item.chart) return;
  const model::Chart& c = *item.chart;
  ChartType = c.chartType;
  Title = c.title;
  SqlQuery = c.sqlQuery;
  DatabaseName = c.databaseName;
  BaseWidth = c.baseWidth;
  Height = c.height;
  ColumnNumberSecondAxisStart = c.columnNumberSecondAxisStart;
  FirstAxisBeginAtZeroFg = c.firstAxisBeginAtZeroFg;
  SecondAxisBeginAtZeroFg = c.secondAxisBeginAtZeroFg;
}

model::SqlReportTaskItem TaskSqlReportItemEntity::Fill() const {
  model::SqlReportTaskItem item;
  // The chart type doubles as the sign that a chart exists; other missing columns are replaced
  // with defaults, except the second axis start, which stays optional.
  if (!ChartType) return item;
  item.chart = model::Chart{*ChartType,
                            Title.value_or(std::string()),
                            SqlQuery.value_or(std::string()),
                            DatabaseName.value_or(std::string()),
                            BaseWidth.value_or(0),
                            Height.value_or(0),
                            ColumnNumberSecondAxisStart,
                            FirstAxisBeginAtZeroFg.value_or(false),
                            SecondAxisBeginAtZeroFg.value_or(false)};
  return item;
}

void Fill(const TaskSqlReportItemEntityList& list, model::Task& task) {
  if (task.sqlReportTask) FillItems(list, task.sqlReportTask->items);
}

void TaskWorkflowChildTaskEntity::Load(const model::WorkflowTaskChildTask& child,
                                       const std::vector<model::Parameter>& childParameters) {
  ChildTaskId = child.childTaskId;
  std::vector<ExecutionParameterEntity> values;
  // Walking the child's parameters, not the supplied map, fixes the order of the stored values.
  for (const auto& p : childParameters) {
    const auto it = child.executionParameterMap.find(p.parameterName);
    // A parameter without a supplied value is skipped and not filled with a default here.
    if (it == child.executionParameterMap.end()) continue;
    ExecutionParameterEntity value{p.parameterName, p.label, p.parameterType};
    SetParameterValue(p, it->second, value);
    values.push_back(std::move(value));
  }
  // No values are stored as an absent list, not as an empty one.
  if (values.empty()) ExecutionParameterEntityList.reset();
  else ExecutionParameterEntityList = std::move(values);
  Disabled = child.disabled;
}

model::WorkflowTaskChildTask TaskWorkflowChildTaskEntity::Fill() const {
  model::WorkflowTaskChildTask c;
  c.childTaskId = ChildTaskId;
  // The values go out twice: here as plain JSON keyed by name, the form Load accepts, and below as
  // the described parameter list.
  for (const auto& [name, value] : ParameterMap(ExecutionParameterEntityList))
    c.executionParameterMap[name] = std::visit([](const auto& v) { return model::JsonValue(v); }, value);
  c.executionParameters = FillExecutionParameters(ExecutionParameterEntityList);
  c.disabled = Disabled;
  return c;
}

void Fill(const TaskWorkflowChildTaskEntityList& list, model::Task& task) {
  if (task.workflowTask) FillItems(list, task.workflowTask->childTasks);
}

}  // namespace quarvel::entity
