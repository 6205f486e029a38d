#pragma once
// JSON of the API records: each record lists its fields once, and one reader and one writer
// serve every record.
//
// A record names its fields in a static member, the way row records name their columns:
//   template <class Self, class F>
//   static void Fields(Self& x, F&& f) {
//     f("projectId", x.projectId);                      // Always
//     f("errorDescription", x.errorDescription, OmitEmpty);
//     ListPage::Fields(x, f);                           // a base's keys, flattened in place
//   }
// Adding a field to a record is one line in its field list; the order of the list is the order of
// the keys. Presence rules (the third argument, Always when left out):
//   Always     always written, an absent optional as null (nullable); read when present
//   Required   always written; reading an object without the key is an error
//   Optional   an absent optional is left out
//   OmitEmpty  left out when empty: an empty text or list, zero, false, an absent optional
// Reading: a missing key leaves the member as it is (the operations that take a record check
// what they need, with their own messages); null clears an optional and leaves any other
// member as it is; a value of the wrong type is an error. Errors are quarvel::Error, "json: ...".
//
// The JSON library stays inside json.cpp: JsonOut and JsonIn are places in a document that
// only json.cpp builds and parses.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "apiV1/modelV1/enums.h"
#include "internal/tool/civil_time.h"

namespace quarvel::model {

enum class Presence { Always, Required, Optional, OmitEmpty };
inline constexpr Presence Always = Presence::Always;
inline constexpr Presence Required = Presence::Required;
inline constexpr Presence Optional = Presence::Optional;
inline constexpr Presence OmitEmpty = Presence::OmitEmpty;

// An array or an object kept as its JSON text (compact form).
struct JsonText {
  std::string text;
  friend bool operator==(const JsonText&, const JsonText&) = default;
};

// Any JSON value, for the few fields whose type the data decides (parameter values given in
// a request, report data, event contents). A whole number is int64 when it fits, else uint64.
using JsonValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, JsonText>;

// A value being written: each call sets it (Object and Array to empty ones that Member and
// Element then fill, depth first).
class JsonOut {
 public:
  void Null();
  void Bool(bool v);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Double(double v);
  void String(std::string_view v);
  void Raw(std::string_view jsonText);  // throws on a text that is not JSON
  void Object();
  void Array();
  JsonOut Member(std::string_view key);  // of an object: the value under key
  JsonOut Element();                     // of an array: a new last element

 private:
  friend class JsonDocument;
  JsonOut(void* writer, std::size_t depth) : writer_(writer), depth_(depth) {}
  void* writer_;       // the text being written (json.cpp)
  std::size_t depth_;  // how many objects and arrays hold the value
};

enum class JsonKind { Null, Bool, Int, Uint, Double, String, Array, Object };

// A value being read. The accessors throw quarvel::Error when the value has another type.
class JsonIn {
 public:
  JsonKind Kind() const;
  bool IsNull() const { return Kind() == JsonKind::Null; }
  bool Bool() const;
  std::int64_t Int() const;  // a whole number within int64 (a double with no fraction too)
  double Double() const;     // any number
  const std::string& String() const;
  std::string Text() const;  // the value's JSON text, compact
  // Of an object (an error for any other value): the value under key, if any.
  std::optional<JsonIn> Member(const char* key) const;
  std::vector<std::pair<std::string_view, JsonIn>> Members() const;
  // Of an array (an error for any other value).
  std::vector<JsonIn> Elements() const;
  [[noreturn]] void Fail(std::string_view expected) const;

 private:
  friend class JsonDocument;
  friend void ReadJson(const JsonIn& in, JsonValue& v);
  JsonIn(const void* node, const char* key) : node_(node), key_(key) {}
  const void* node_;  // a value of the document (json.cpp)
  const char* key_;   // the key it was found under, for messages; null for others
};

// One JSON document: parsed from a text, or built through Root() and then written out.
class JsonDocument {
 public:
  JsonDocument();
  explicit JsonDocument(std::string_view text);  // throws on a text that is not JSON
  ~JsonDocument();
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;
  JsonOut Root();
  JsonIn Root() const;
  // Compact text, moved out of the document (once written, a document is read once);
  // invalid UTF-8 in a text is an error, or becomes U+FFFD with replaceInvalid.
  std::string Text(bool replaceInvalid = false);

 private:
  void* value_;
};

// ---- Writing.

void WriteJson(JsonOut out, const std::string& v);
void WriteJson(JsonOut out, bool v);
void WriteJson(JsonOut out, std::int64_t v);
void WriteJson(JsonOut out, std::uint32_t v);
void WriteJson(JsonOut out, double v);
void WriteJson(JsonOut out, const tool::CivilTime& v);
void WriteJson(JsonOut out, const JsonValue& v);

template <class T>
void WriteJson(JsonOut out, const std::optional<T>& v);
template <class T>
void WriteJson(JsonOut out, const std::vector<T>& v);
template <class T>
void WriteJson(JsonOut out, const std::map<std::string, T>& v);
template <class A, class B>
void WriteJson(JsonOut out, const std::pair<A, B>& v);

// What OmitEmpty leaves out.
inline bool IsEmptyValue(const std::string& v) { return v.empty(); }
inline bool IsEmptyValue(bool v) { return !v; }
inline bool IsEmptyValue(std::int64_t v) { return v == 0; }
template <class T>
bool IsEmptyValue(const std::vector<T>& v) {
  return v.empty();
}
template <class T>
bool IsEmptyValue(const std::optional<T>& v) {
  return !v;
}

// Writes the fields of a record into an object.
class FieldWriter {
 public:
  explicit FieldWriter(JsonOut out) : out_(out) {}
  template <class T>
  void operator()(const char* key, const T& member, Presence rule = Always) {
    if constexpr (requires { member.has_value(); }) {
      if (rule == Optional && !member) return;
    }
    if constexpr (requires { IsEmptyValue(member); }) {
      if (rule == OmitEmpty && IsEmptyValue(member)) return;
    }
    WriteJson(out_.Member(key), member);
  }

 private:
  JsonOut out_;
};

// Any other type is an enumeration (its name) or a record.
template <class T>
void WriteJson(JsonOut out, const T& value) {
  if constexpr (std::is_enum_v<T>) {
    out.String(ToString(value));
  } else {
    out.Object();
    FieldWriter writer(out);
    T::Fields(value, writer);
  }
}

template <class T>
void WriteJson(JsonOut out, const std::optional<T>& v) {
  if (v) WriteJson(out, *v);
  else out.Null();
}

template <class T>
void WriteJson(JsonOut out, const std::vector<T>& v) {
  out.Array();
  for (const T& e : v) WriteJson(out.Element(), e);
}

template <class T>
void WriteJson(JsonOut out, const std::map<std::string, T>& v) {
  out.Object();
  for (const auto& [key, value] : v) WriteJson(out.Member(key), value);
}

template <class A, class B>
void WriteJson(JsonOut out, const std::pair<A, B>& v) {
  out.Array();
  WriteJson(out.Element(), v.first);
  WriteJson(out.Element(), v.second);
}

// The compact JSON text of a value; throws on a text that is not UTF-8.
template <class T>
std::string ToJson(const T& value) {
  JsonDocument doc;
  WriteJson(doc.Root(), value);
  return doc.Text();
}

// The same, with bytes that are not UTF-8 written as U+FFFD (answers must always go out).
template <class T>
std::string ToJsonReplacingInvalidUtf8(const T& value) {
  JsonDocument doc;
  WriteJson(doc.Root(), value);
  return doc.Text(true);
}

// ---- Reading.

void ReadJson(const JsonIn& in, std::string& v);
void ReadJson(const JsonIn& in, bool& v);
void ReadJson(const JsonIn& in, std::int64_t& v);
void ReadJson(const JsonIn& in, std::uint32_t& v);
void ReadJson(const JsonIn& in, double& v);
void ReadJson(const JsonIn& in, tool::CivilTime& v);
void ReadJson(const JsonIn& in, JsonValue& v);

template <class T>
void ReadJson(const JsonIn& in, std::optional<T>& v);
template <class T>
void ReadJson(const JsonIn& in, std::vector<T>& v);
template <class T>
void ReadJson(const JsonIn& in, std::map<std::string, T>& v);
template <class A, class B>
void ReadJson(const JsonIn& in, std::pair<A, B>& v);

// Reads the fields of a record from an object.
class FieldReader {
 public:
  explicit FieldReader(const JsonIn& in) : in_(in) {}
  template <class T>
  void operator()(const char* key, T& member, Presence rule = Always) {
    const std::optional<JsonIn> value = in_.Member(key);
    if (!value) {
      if (rule == Required) in_.Fail(std::string("an object with the key \"") + key + "\"");
      return;
    }
    if constexpr (requires { member.reset(); }) {
      if (value->IsNull()) return member.reset();
    } else {
      if (value->IsNull() && rule != Required) return;
    }
    ReadJson(*value, member);
  }

 private:
  const JsonIn& in_;
};

template <class T>
void ReadJson(const JsonIn& in, T& value) {
  if constexpr (std::is_enum_v<T>) {
    const std::optional<T> named = Parse<T>(in.String());
    if (!named) in.Fail("one of the names of its kind");
    value = *named;
  } else {
    if (in.Kind() != JsonKind::Object) in.Fail("an object");
    FieldReader reader(in);
    T::Fields(value, reader);
  }
}

template <class T>
void ReadJson(const JsonIn& in, std::optional<T>& v) {
  if (in.IsNull()) {
    v.reset();
    return;
  }
  T value{};
  ReadJson(in, value);
  v = std::move(value);
}

template <class T>
void ReadJson(const JsonIn& in, std::vector<T>& v) {
  const std::vector<JsonIn> elements = in.Elements();
  v.clear();
  v.reserve(elements.size());
  for (const JsonIn& e : elements) ReadJson(e, v.emplace_back());
}

template <class T>
void ReadJson(const JsonIn& in, std::map<std::string, T>& v) {
  v.clear();
  for (const auto& [key, value] : in.Members()) ReadJson(value, v[std::string(key)]);
}

template <class A, class B>
void ReadJson(const JsonIn& in, std::pair<A, B>& v) {
  const std::vector<JsonIn> elements = in.Elements();
  if (elements.size() != 2) in.Fail("an array of two values");
  ReadJson(elements[0], v.first);
  ReadJson(elements[1], v.second);
}

// Reads a JSON text into a value; throws quarvel::Error on a text that is not JSON or not of
// the value's shape.
template <class T>
void FromJson(std::string_view text, T& value) {
  const JsonDocument doc(text);
  ReadJson(doc.Root(), value);
}

template <class T>
T FromJson(std::string_view text) {
  T value{};
  FromJson(text, value);
  return value;
}

}  // namespace quarvel::model
