#include "internal/store/entity/column_encodings.h"

#include "apiV1/modelV1/json.h"

namespace quarvel::entity {

using model::Json;

// The JSON forms of the list elements (found by the JSON library through the element types).
static void to_json(Json& j, const SelectorOptionEntity& o) {
  j = Json::object();
  j["value"] = o.Value;
  j["label"] = o.Label;
}

static void from_json(const Json& j, SelectorOptionEntity& o) {
  j.at("value").get_to(o.Value);
  j.at("label").get_to(o.Label);
}

static void to_json(Json& j, const ExecutionParameterEntity& p) {
  j = Json::object();
  j["parameter_name"] = p.ParameterName;
  j["label"] = p.Label;
  j["parameter_type"] = p.ParameterType;
  model::PutIfPresent(j, "selector_value", p.SelectorValue);
  model::PutIfPresent(j, "checkbox_value", p.CheckboxValue);
  model::PutIfPresent(j, "integer_value", p.IntegerValue);
  model::PutIfPresent(j, "date_value", p.DateValue);
  model::PutIfPresent(j, "text_value", p.TextValue);
}

static void from_json(const Json& j, ExecutionParameterEntity& p) {
  j.at("parameter_name").get_to(p.ParameterName);
  j.at("label").get_to(p.Label);
  j.at("parameter_type").get_to(p.ParameterType);
  model::Get(j, "selector_value", p.SelectorValue);
  model::Get(j, "checkbox_value", p.CheckboxValue);
  model::Get(j, "integer_value", p.IntegerValue);
  model::Get(j, "date_value", p.DateValue);
  model::Get(j, "text_value", p.TextValue);
}

namespace {

template <class List>
std::optional<std::string> Encode(const List& list) {
  if (!list) return std::nullopt;
  return Json(*list).dump();
}

template <class List>
void Decode(const std::optional<std::string>& column, List& list) {
  if (!column) {
    list.reset();
    return;
  }
  const Json j = Json::parse(*column);
  if (j.is_null()) {
    list.reset();
    return;
  }
  list = j.get<typename List::value_type>();
}

}  // namespace

std::optional<std::string> ToColumn(const JsonStringList& list) { return Encode(list); }
std::optional<std::string> ToColumn(const JsonHeaders& list) { return Encode(list); }
std::optional<std::string> ToColumn(const SelectorOptionEntityList& list) { return Encode(list); }
std::optional<std::string> ToColumn(const ExecutionParameterEntityList& list) { return Encode(list); }

void FromColumn(const std::optional<std::string>& column, JsonStringList& list) {
  // "[null]" is what the tag aggregate gives for a row without tags.
  if (column && (*column == "[]" || *column == "[null]")) {
    list.emplace();
    return;
  }
  Decode(column, list);
}
void FromColumn(const std::optional<std::string>& column, JsonHeaders& list) { Decode(column, list); }
void FromColumn(const std::optional<std::string>& column, SelectorOptionEntityList& list) { Decode(column, list); }
void FromColumn(const std::optional<std::string>& column, ExecutionParameterEntityList& list) { Decode(column, list); }

ParameterValueMap ParameterMap(const ExecutionParameterEntityList& list) {
  ParameterValueMap values;
  if (!list) return values;
  for (const auto& p : *list) {
    const auto& type = p.ParameterType;
    if (type == model::ParameterTypeDate && p.DateValue) {
      values[p.ParameterName] = p.DateValue->String();
    } else if (type == model::ParameterTypeText && p.TextValue) {
      values[p.ParameterName] = *p.TextValue;
    } else if (type == model::ParameterTypeInteger && p.IntegerValue) {
      values[p.ParameterName] = *p.IntegerValue;
    } else if (type == model::ParameterTypeCheckbox && p.CheckboxValue) {
      values[p.ParameterName] = *p.CheckboxValue;
    } else if (type == model::ParameterTypeSelector && p.SelectorValue) {
      values[p.ParameterName] = *p.SelectorValue;
    }
  }
  return values;
}

}  // namespace quarvel::entity
