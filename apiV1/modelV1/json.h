#pragma once
// JSON conventions of the API records.
//
// Records are plain structs; a record that includes another derives from it, so its JSON is one
// flat object. Each record X has, next to it:
//   void AppendJson(Json& j, const X& x);       // appends X's keys, its base's where the record places them
//   void from_json(const Json& j, X& x);        // reads the base, then X's own keys
// with the helpers below, which state the presence rule of each key once. The one to_json below
// writes every record that has AppendJson.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

NLOHMANN_JSON_NAMESPACE_BEGIN
template <typename T>
struct adl_serializer<std::optional<T>> {
  template <typename BasicJson>
  static void to_json(BasicJson& j, const std::optional<T>& o) {
    if (o) j = *o;
    else j = nullptr;
  }
  template <typename BasicJson>
  static void from_json(const BasicJson& j, std::optional<T>& o) {
    if (j.is_null()) o.reset();
    else o = j.template get<T>();
  }
};
NLOHMANN_JSON_NAMESPACE_END

namespace quarvel::model {

using Json = nlohmann::ordered_json;

// A record is written as one object of its keys.
template <class T>
  requires requires(Json& j, const T& x) { AppendJson(j, x); }
void to_json(Json& j, const T& x) {
  j = Json::object();
  AppendJson(j, x);
}

// Always written; an absent optional is written as null.
template <class T>
void Put(Json& j, const char* key, const T& value) {
  j[key] = value;
}

// Left out when absent (optional without value).
template <class T>
void PutIfPresent(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// Omitted when empty: an empty text, zero, false or an empty list.
inline bool IsEmptyValue(const std::string& v) { return v.empty(); }
inline bool IsEmptyValue(bool v) { return !v; }
inline bool IsEmptyValue(std::int64_t v) { return v == 0; }
inline bool IsEmptyValue(int v) { return v == 0; }
inline bool IsEmptyValue(double v) { return v == 0; }
template <class T>
bool IsEmptyValue(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool IsEmptyValue(const std::optional<T>& v) {
  return !v;
}
template <class T>
void PutOmitEmpty(Json& j, const char* key, const T& value) {
  if (!IsEmptyValue(value)) j[key] = value;
}

// Reads a key when present and not null; a missing key or null leaves the value as it is,
// except for optionals, which null resets. A value of the wrong type throws.
template <class T>
void Get(const Json& j, const char* key, T& value) {
  const auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_null()) {
    if constexpr (requires { value.reset(); }) value.reset();
    return;
  }
  it->get_to(value);
}

}  // namespace quarvel::model
