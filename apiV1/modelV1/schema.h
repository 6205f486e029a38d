#pragma once
// JSON Schemas of the records, written from the same field lists that the JSON reader and writer
// use (json.h), so that a field added to a record shows in its schema with no second edit.
//
//   SchemaSet set;
//   set.Add<NodeEdit>("NodeEdit");      // written as the schema "modelV1.NodeEdit"
//   set.Write(out);                      // {"modelV1.NodeEdit": {"type": "object", ...}, ...}
//
// A field whose type is a named record refers to its schema ("$ref"); an unnamed record is
// written in place. Presence rules: Required keys are listed as required; an Always optional is
// nullable. Enumerations list their names.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "apiV1/modelV1/json.h"

namespace quarvel::model {

inline constexpr std::string_view kSchemaPrefix = "modelV1.";

class SchemaSet {
 public:
  template <class T>
  void Add(std::string name) {
    names_[std::type_index(typeid(T))] = name;
    records_.push_back({std::move(name), [](const SchemaSet& set, JsonOut out) { set.Record<T>(out); }});
  }
  bool Has(std::string_view name) const;
  std::size_t Size() const { return records_.size(); }
  // The schemas by their full names, in the order they were added.
  void Write(JsonOut out) const;

  template <class T>
  void Type(JsonOut out) const;

 private:
  template <class T>
  void Record(JsonOut out) const;
  // {"$ref": "#/components/schemas/modelV1.<name>"}
  static void Ref(JsonOut out, std::string_view name);
  static void Simple(JsonOut out, std::string_view type, std::string_view format = {});
  static void Nullable(JsonOut out, const std::function<void(JsonOut)>& schema);

  std::map<std::type_index, std::string> names_;
  std::vector<std::pair<std::string, void (*)(const SchemaSet&, JsonOut)>> records_;
};

// The schema of each value type the records use.
template <class T>
void SchemaSet::Type(JsonOut out) const {
  if constexpr (std::is_same_v<T, std::string>) {
    Simple(out, "string");
  } else if constexpr (std::is_same_v<T, bool>) {
    Simple(out, "boolean");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    Simple(out, "integer", "int64");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    Simple(out, "integer", "int32");
  } else if constexpr (std::is_same_v<T, double>) {
    Simple(out, "number", "double");
  } else if constexpr (std::is_same_v<T, tool::CivilTime>) {
    Simple(out, "string", "date-time");
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    out.Object();  // any value
  } else if constexpr (requires { typename T::value_type; T{}.has_value(); }) {
    Type<typename T::value_type>(out);
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    out.Object();
    out.Member("type").String("object");
    Type<typename T::mapped_type>(out.Member("additionalProperties"));
  } else if constexpr (requires { typename T::value_type; T{}.size(); }) {
    out.Object();
    out.Member("type").String("array");
    Type<typename T::value_type>(out.Member("items"));
  } else if constexpr (requires { typename T::first_type; typename T::second_type; }) {
    out.Object();
    out.Member("type").String("array");
    JsonOut items = out.Member("prefixItems");
    items.Array();
    Type<typename T::first_type>(items.Element());
    Type<typename T::second_type>(items.Element());
    out.Member("minItems").Int(2);
    out.Member("maxItems").Int(2);
  } else if constexpr (std::is_enum_v<T>) {
    out.Object();
    out.Member("type").String("string");
    JsonOut names = out.Member("enum");
    names.Array();
    for (const auto& n : Names(T{}))
      if (!n.text.empty()) names.Element().String(n.text);
  } else {
    const auto named = names_.find(std::type_index(typeid(T)));
    if (named != names_.end()) Ref(out, named->second);
    else Record<T>(out);
  }
}

template <class T>
void SchemaSet::Record(JsonOut out) const {
  out.Object();
  out.Member("type").String("object");
  JsonOut properties = out.Member("properties");
  properties.Object();
  std::vector<const char*> required;
  T sample{};
  T::Fields(sample, [&]<class M>(const char* key, const M&, Presence rule = Always) {
    if (rule == Required) required.push_back(key);
    if constexpr (requires(M m) { m.has_value(); }) {
      if (rule == Always) return Nullable(properties.Member(key), [this](JsonOut o) { Type<M>(o); });
    }
    Type<M>(properties.Member(key));
  });
  if (!required.empty()) {
    JsonOut list = out.Member("required");
    list.Array();
    for (const char* key : required) list.Element().String(key);
  }
}

}  // namespace quarvel::model
