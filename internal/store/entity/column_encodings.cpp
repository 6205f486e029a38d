/*
 * Turns optional lists into JSON column text and back, and flattens parameter lists into a
 * name-to-value map. The list overloads share one Encode and one Decode; only string lists are
 * checked for special texts first.
 */
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {
namespace {

template <class List>
std::optional<std::string> Encode(const List& list) {
  if (!list) return std::nullopt;
  return model::ToJson(*list);
}

// The JSON reader's null leaves an optional absent.
template <class List>
void Decode(const std::optional<std::string>& column, List& list) {
  if (!column) {
    // The target may still hold an earlier row's list, so returning without the reset would leak
    // it.
    list.reset();
    return;
  }
  model::FromJson(*column, list);
}

}  // namespace

void ThrowUnknownName(const std::optional<std::string>& column) {
  // Must come first, since the message below dereferences the column.
  if (!column) throw Error("NULL where a name was expected");
  throw Error("\"" + *column + "\" is not a known name");
}

std::optional<std::string> ToColumn(const JsonStringList& list) { return Encode(list); }
std::optional<std::string> ToColumn(const JsonHeaders& list) { return Encode(list); }
std::optional<std::string> ToColumn(const SelectorOptionEntityList& list) { return Encode(list); }
std::optional<std::string> ToColumn(const ExecutionParameterEntityList& list) { return Encode(list); }

void FromColumn(const std::optional<std::string>& column, JsonStringList& list) {
  // "[null]" is what the tag aggregate gives for a row without tags.
  if (column && (*column == "[]" || *column == "[null]")) {
    // Discards old elements but keeps the list present. The match is on the exact text; anything
    // else goes to the JSON reader, which refuses a null among strings.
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
    // Type and matching value field must both be there. The tests ask for presence, not truth, so
    // a checkbox of false or an integer of 0 is kept. A later duplicate without a value leaves the
    // earlier entry in place.
    if (type == model::ParameterType::Date && p.DateValue) {
      values[p.ParameterName] = p.DateValue->String();
    } else if (type == model::ParameterType::Text && p.TextValue) {
      values[p.ParameterName] = *p.TextValue;
    } else if (type == model::ParameterType::Integer && p.IntegerValue) {
      values[p.ParameterName] = *p.IntegerValue;
    } else if (type == model::ParameterType::Checkbox && p.CheckboxValue) {
      values[p.ParameterName] = *p.CheckboxValue;
    } else if (type == model::ParameterType::Selector && p.SelectorValue) {
      values[p.ParameterName] = *p.SelectorValue;
    }
  }
  return values;
}

}  // namespace quarvel::entity
