/*
 * Turns a run's constants and parameter values into named values, and builds those parameter
 * values when an execution is created. One walk over the constants and parameters feeds the
 * environment map, its size check and the SQL arguments, so all three see the same names and
 * values. The environment turns each value into text, while the SQL arguments keep integers and
 * booleans typed.
 */
#include "internal/service/execution_parameters.h"

#include "internal/service/execution.h"
#include "internal/service/limits.h"
#include "internal/store/entity/task_link.h"

namespace quarvel::service {
namespace {

// Calls add(key, value) for each constant, then for each parameter value, in order.
template <class Add>
void ForEachValue(const ActiveExecution& active, Add&& add) {
  // The differing prefixes keep a constant and a parameter of the same name apart: "X" gives QPC_X
  // and QVP_X.
  for (const auto& [name, value] : active.projectConstants) add("QPC_" + name, SqlQueryArg(value));
  for (const auto& p : active.executionParameters) {
    const std::string key = "QVP_" + p.parameterName;
    switch (p.parameterType) {
      case model::ParameterType::Text:
        // Only an absent value is skipped; an empty text is still passed on, as a name with an
        // empty value.
        if (p.textValue) add(key, SqlQueryArg(*p.textValue));
        break;
      case model::ParameterType::Selector:
        if (p.selectorValue) add(key, SqlQueryArg(*p.selectorValue));
        break;
      case model::ParameterType::Checkbox:
        if (p.checkboxValue) add(key, SqlQueryArg(*p.checkboxValue));
        break;
      case model::ParameterType::Integer:
        if (p.integerValue) add(key, SqlQueryArg(*p.integerValue));
        break;
      case model::ParameterType::Date:
        // Dates have no alternative of their own in SqlQueryArg, so SQL queries get them as text
        // too.
        if (p.dateValue) add(key, SqlQueryArg(p.dateValue->String()));
        break;
      case model::ParameterType::Unknown:
        break;
    }
  }
}

std::string EnvText(const SqlQueryArg& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  // Text is the only alternative left here, so the get can't throw.
  return std::get<std::string>(value);
}

// Sets the parameter's default as its value, unchecked (checked when the task was saved); a DATE
// parameter without default keeps no value.
void SetDefault(const model::Parameter& p, entity::ExecutionParameterEntity& value) {
  // Only the field of the parameter's own type is set; without settings for that type the value
  // stays unset.
  switch (p.parameterType) {
    case model::ParameterType::Text:
      if (p.textParameter) value.TextValue = p.textParameter->defaultValue;
      break;
    case model::ParameterType::Selector:
      if (p.selectorParameter) value.SelectorValue = p.selectorParameter->defaultValue;
      break;
    case model::ParameterType::Checkbox:
      if (p.checkboxParameter) value.CheckboxValue = p.checkboxParameter->defaultValue;
      break;
    case model::ParameterType::Integer:
      if (p.integerParameter) value.IntegerValue = p.integerParameter->defaultValue;
      break;
    case model::ParameterType::Date:
      // A CUSTOM date without a stored date reads as the zero date: no default.
      if (p.dateParameter && p.dateParameter->defaultValue && !p.dateParameter->defaultValue->IsZero())
        value.DateValue = p.dateParameter->defaultValue;
      break;
    case model::ParameterType::Unknown:
      break;
  }
}

}  // namespace

std::map<std::string, std::string> getEnvMap(const ActiveExecution& active) {
  std::map<std::string, std::string> env;
  // Assignment lets the last of several equal names win.
  ForEachValue(active, [&](const std::string& key, const SqlQueryArg& value) { env[key] = EnvText(value); });
  return env;
}

void checkRunEnvironmentSize(const ActiveExecution& active) {
  std::size_t total = 0;
  // Counts the entries as they are walked, not those of the finished map, so the total can exceed
  // what getEnvMap returns but never falls below it.
  ForEachValue(active, [&](const std::string& key, const SqlQueryArg& value) {
    const auto* text = std::get_if<std::string>(&value);  // not copied to be measured
    // QVP_N with the integer 42 counts 5 + 1 + 2 = 8 bytes here, and 9 in the total with its zero
    // byte.
    const std::size_t entry = key.size() + 1 + (text ? text->size() : EnvText(value).size());  // NAME=value
    CheckByteCount(key, entry, kMaxProcessStringBytes);
    total += entry + 1;  // and its terminating zero byte
  });
  CheckByteCount("the run's environment (QPC_ and QVP_ variables)", total, kMaxRunEnvironmentBytes);
}

std::map<std::string, SqlQueryArg> getSqlQueryArgs(const ActiveExecution& active) {
  std::map<std::string, SqlQueryArg> args;
  // The variant is stored as it is: the integer 42 stays a number here, where getEnvMap gives
  // "42".
  ForEachValue(active, [&](const std::string& key, const SqlQueryArg& value) { args[key] = value; });
  return args;
}

std::vector<entity::ExecutionParameterEntity> convertExecutionParameters(const std::vector<model::Parameter>& parameters,
                                                                          const model::ParameterValueMap& parameterMap,
                                                                          const std::optional<std::string>& webhookPayload) {
  std::vector<entity::ExecutionParameterEntity> values;
  values.reserve(parameters.size());
  // Driven by the task's parameters, so a given value whose name matches none of them is left out
  // without an error.
  for (const auto& p : parameters) {
    entity::ExecutionParameterEntity value{p.parameterName, p.label, p.parameterType};
    // Needs a webhook call, a TEXT parameter and its flag together; in a run without a payload
    // such a parameter falls back to the given value or its default.
    const bool fromPayload = webhookPayload && p.parameterType == model::ParameterType::Text && p.textParameter &&
                             p.textParameter->fillWithWebhookPayloadFg;
    const auto given = parameterMap.find(p.parameterName);
    // The payload wins over a value given under the same name. Both go through SetParameterValue,
    // whereas a default is copied directly.
    if (fromPayload) {
      entity::SetParameterValue(p, model::JsonValue(*webhookPayload), value);
    } else if (given != parameterMap.end()) {
      entity::SetParameterValue(p, given->second, value);
    } else {
      SetDefault(p, value);
    }
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace quarvel::service
