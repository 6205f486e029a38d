#pragma once
// Row records of `task_parameter`: one parameter of a task, in the task's order, and the DATE
// defaults that are computed when a parameter is read.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/tool/civil_time.h"

namespace date {
class time_zone;
}

namespace quarvel::entity {

struct TaskParameterEntity {
  model::TaskId TaskId;
  model::ParameterName ParameterName;
  std::int64_t OrderId = 0;
  std::string Label;
  model::ParameterType ParameterType;
  std::optional<std::string> SelectorParameterDefaultValue;
  SelectorOptionEntityList SelectorParameterOptionList;
  std::optional<bool> CheckboxParameterDefaultValue;
  std::optional<std::int64_t> IntegerParameterDefaultValue;
  std::optional<std::int64_t> IntegerParameterMinValue;
  std::optional<std::int64_t> IntegerParameterMaxValue;
  std::optional<std::string> DateParameterDefaultValue;
  std::optional<model::DefaultDateType> DateParameterDefaultDateType;
  std::optional<std::string> TextParameterDefaultValue;
  std::optional<std::int64_t> TextParameterMaxLength;
  std::optional<bool> TextParameterMultilineFg;
  std::optional<bool> TextParameterFillWithWebhookPayloadFg;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("task_id", e.TaskId);
    v("parameter_name", e.ParameterName);
    v("order_id", e.OrderId);
    v("label", e.Label);
    v("parameter_type", e.ParameterType);
    v("selector_parameter_default_value", e.SelectorParameterDefaultValue);
    v("selector_parameter_options", e.SelectorParameterOptionList);
    v("checkbox_parameter_default_value", e.CheckboxParameterDefaultValue);
    v("integer_parameter_default_value", e.IntegerParameterDefaultValue);
    v("integer_parameter_min_value", e.IntegerParameterMinValue);
    v("integer_parameter_max_value", e.IntegerParameterMaxValue);
    v("date_parameter_default_value", e.DateParameterDefaultValue);
    v("date_parameter_default_date_type", e.DateParameterDefaultDateType);
    v("text_parameter_default_value", e.TextParameterDefaultValue);
    v("text_parameter_max_length", e.TextParameterMaxLength);
    v("text_parameter_multiline_fg", e.TextParameterMultilineFg);
    v("text_parameter_fill_with_webhook_payload_fg", e.TextParameterFillWithWebhookPayloadFg);
  }

  // The parameter with the one section of its type; a DATE default relative to today is computed
  // for the given day (the server's local date when none is given).
  model::Parameter Fill(tool::CivilTime today) const;
  model::Parameter Fill() const;
  // Writes the name, label, type and the columns of the parameter's type, whose section must be
  // set; task_id and order_id are the caller's.
  void Load(const model::Parameter& parameter);
};

using TaskParameterEntityList = std::vector<TaskParameterEntity>;

// Replaces the task's parameters with the list's, in order (today is computed once).
void Fill(const TaskParameterEntityList& list, model::Task& task);

// The date of the instant in the zone.
tool::CivilTime LocalDate(const date::time_zone& zone, std::chrono::system_clock::time_point at);
// Today in the server's time zone.
tool::CivilTime LocalToday();
// The default of a DATE parameter read on the given day: relative kinds move with today, CUSTOM
// is the stored date; an unknown kind, a missing or an invalid stored date give 0001-01-01.
tool::CivilTime DefaultDate(const std::optional<model::DefaultDateType>& defaultDateType,
                            const std::optional<std::string>& customValue, tool::CivilTime today);

model::SelectorOption FillSelectorOption(const SelectorOptionEntity& option);
SelectorOptionEntity LoadSelectorOption(const model::SelectorOption& option);

}  // namespace quarvel::entity
