#pragma once
// Values of a row that are not single scalars, kept as JSON text in one column, and the text
// types of stored secrets. The row binder calls ToColumn when it binds a field and FromColumn
// when it reads a column into one; nothing here touches the database.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/civil_time.h"

namespace quarvel::entity {

// Raised by the row binder when a column of one of these types holds a number or a blob.
inline const Sentinel ErrTypeAssertionToString{"type assertion to string failed"};

// The stored form of a secret (clear text in PLAIN mode, base64 of the AES sealed box otherwise).
using EncryptedSecret = std::string;
using EncryptedSecretHash = std::string;

// Each list is either absent (a NULL column) or a list, possibly empty.

// A JSON array of strings.
using JsonStringList = std::optional<std::vector<std::string>>;

// A JSON array of [name, value] arrays.
using JsonHeader = std::pair<std::string, std::string>;
using JsonHeaders = std::optional<std::vector<JsonHeader>>;

// A JSON array of {"value", "label"} objects.
struct SelectorOptionEntity {
  std::string Value;
  std::string Label;
  friend bool operator==(const SelectorOptionEntity&, const SelectorOptionEntity&) = default;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("value", x.Value, model::Required);
    f("label", x.Label, model::Required);
  }
};
using SelectorOptionEntityList = std::optional<std::vector<SelectorOptionEntity>>;

// One value given to one task parameter; the value field of its type is the one that is set.
struct ExecutionParameterEntity {
  model::ParameterName ParameterName;
  std::string Label;
  model::ParameterType ParameterType;
  std::optional<std::string> SelectorValue{};
  std::optional<bool> CheckboxValue{};
  std::optional<std::int64_t> IntegerValue{};
  std::optional<tool::CivilTime> DateValue{};
  std::optional<std::string> TextValue{};
  friend bool operator==(const ExecutionParameterEntity&, const ExecutionParameterEntity&) = default;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("parameter_name", x.ParameterName, model::Required);
    f("label", x.Label, model::Required);
    f("parameter_type", x.ParameterType, model::Required);
    f("selector_value", x.SelectorValue, model::Optional);
    f("checkbox_value", x.CheckboxValue, model::Optional);
    f("integer_value", x.IntegerValue, model::Optional);
    f("date_value", x.DateValue, model::Optional);
    f("text_value", x.TextValue, model::Optional);
  }
};
using ExecutionParameterEntityList = std::optional<std::vector<ExecutionParameterEntity>>;

// NULL (nullopt) for an absent list, else its JSON text ("[]" when empty). Throws the JSON
// writer's error (invalid UTF-8, for one).
std::optional<std::string> ToColumn(const JsonStringList& list);
std::optional<std::string> ToColumn(const JsonHeaders& list);
std::optional<std::string> ToColumn(const SelectorOptionEntityList& list);
std::optional<std::string> ToColumn(const ExecutionParameterEntityList& list);

// An enumeration is stored as its name (model/enums.h). A name its table does not know reads
// as Unknown where the enumeration has it, and is an error otherwise; so is NULL.
template <class E>
  requires std::is_enum_v<E>
std::optional<std::string> ToColumn(E value) {
  return std::string(model::ToString(value));
}

[[noreturn]] void ThrowUnknownName(const std::optional<std::string>& column);

// A value as an SQL text literal, for the kinds that queries name: 'SQL_REPORT'. Names are
// upper-case letters and underscores only.
template <class E>
  requires std::is_enum_v<E>
std::string SqlLiteral(E value) {
  return "'" + std::string(model::ToString(value)) + "'";
}

// Values as a list of SQL text literals, for IN (...): 'DONE', 'FAILED'.
template <class E>
  requires std::is_enum_v<E>
std::string SqlLiterals(std::initializer_list<E> values) {
  std::string list;
  for (E v : values) list += (list.empty() ? "" : ", ") + SqlLiteral(v);
  return list;
}

template <class E>
  requires std::is_enum_v<E>
void FromColumn(const std::optional<std::string>& column, E& value) {
  const std::optional<E> named = column ? model::Parse<E>(*column) : std::nullopt;
  if (!named) ThrowUnknownName(column);
  value = *named;
}

// NULL or the text "null" makes the list absent; "[]" (and, for string lists, "[null]", the
// aggregate of a row without tags) a present empty list. Throws the JSON reader's error on a
// text that is not JSON of the expected shape.
void FromColumn(const std::optional<std::string>& column, JsonStringList& list);
void FromColumn(const std::optional<std::string>& column, JsonHeaders& list);
void FromColumn(const std::optional<std::string>& column, SelectorOptionEntityList& list);
void FromColumn(const std::optional<std::string>& column, ExecutionParameterEntityList& list);

// A parameter's value as the execution engine uses it: a date travels as its YYYY-MM-DD text.
using ParameterValue = std::variant<std::string, std::int64_t, bool>;
using ParameterValueMap = std::map<model::ParameterName, ParameterValue>;

// Name to value, in list order (a later element replaces an earlier one of the same name);
// elements without the value of their type, or of an unknown type, add nothing.
ParameterValueMap ParameterMap(const ExecutionParameterEntityList& list);

}  // namespace quarvel::entity
