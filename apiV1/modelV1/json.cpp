// The one file that uses the JSON library: documents, and the reading and writing of the
// values that are not records.
#include "apiV1/modelV1/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/json_parse.h"

namespace quarvel::model {
namespace {

using Doc = nlohmann::ordered_json;

const Doc& Node(const void* node) { return *static_cast<const Doc*>(node); }

const char* KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return "a boolean";
    case JsonKind::Int:
    case JsonKind::Uint:
    case JsonKind::Double: return "a number";
    case JsonKind::String: return "a text";
    case JsonKind::Array: return "an array";
    case JsonKind::Object: return "an object";
  }
  return "a value";
}

}  // namespace

// ---- JsonOut
//
// A document being written is written straight to its text, depth first: setting a value first
// closes the objects and arrays opened deeper than it, which are then complete. A JsonOut is the
// writer and the depth of its value.

namespace {

struct TextWriter {
  struct Level {
    char close;
    bool any = false;  // holds a member or element already
  };
  // The text so far is the first `size` bytes of buffer; the rest is room, so that a value is
  // written in place rather than through a growth of the string for each piece.
  std::string buffer;
  std::size_t size = 0;
  std::vector<Level> open;  // the objects and arrays not yet closed, outermost first
  std::optional<std::string> invalidUtf8;  // the error of the first text that is not UTF-8

  static constexpr std::size_t kFirstRoom = 4096;  // a usual answer fits without growing

  // Where the next n bytes go; they count as written.
  char* Grow(std::size_t n) {
    if (size + n > buffer.size()) MakeRoom(n);
    char* at = buffer.data() + size;
    size += n;
    return at;
  }
  // Kept apart so that Grow, which rarely needs it, stays small enough to be inlined.
  [[gnu::noinline]] void MakeRoom(std::size_t n) { buffer.resize(std::max({kFirstRoom, 2 * buffer.size(), size + n})); }
  void Put(char c) { *Grow(1) = c; }
  void Put(std::string_view bytes) { std::copy(bytes.begin(), bytes.end(), Grow(bytes.size())); }

  // The text, moved out.
  std::string Take() {
    buffer.resize(size);
    size = 0;
    return std::move(buffer);
  }

  // Before the value at depth is set: the levels below it are complete.
  void CloseTo(std::size_t depth) {
    while (open.size() > depth) {
      Put(open.back().close);
      open.pop_back();
    }
  }

  // Starts a new member or element of the object or array at depth: what is deeper is closed, and
  // a separator follows the previous one.
  void Child(std::size_t depth) {
    CloseTo(depth + 1);
    Level& level = open.at(depth);
    if (level.any) Put(',');
    level.any = true;
  }

  // A text as the JSON library writes it (control characters escaped, nothing else), then suffix;
  // one that is not UTF-8 is written with U+FFFD in place of its bad bytes, and remembered.
  void String(std::string_view v, std::string_view suffix = "") {
    // One table look-up per byte and no branch: most texts need no escaping.
    static constexpr std::array<bool, 256> kSpecial = [] {
      std::array<bool, 256> special{};
      for (std::size_t u = 0; u < special.size(); ++u) special[u] = u < 0x20 || u >= 0x80 || u == '"' || u == '\\';
      return special;
    }();
    bool any = false;
    for (const char c : v) any |= kSpecial[static_cast<unsigned char>(c)];
    if (!any) {
      char* out = Grow(v.size() + 2 + suffix.size());
      *out++ = '"';
      out = std::copy(v.begin(), v.end(), out);
      *out++ = '"';
      std::copy(suffix.begin(), suffix.end(), out);
      return;
    }
    const Doc value = std::string(v);
    try {
      Put(value.dump(-1, ' ', false, Doc::error_handler_t::strict));
    } catch (const Doc::exception& e) {
      if (!invalidUtf8) invalidUtf8 = std::string("json: ") + e.what();
      Put(value.dump(-1, ' ', false, Doc::error_handler_t::replace));
    }
    Put(suffix);
  }
};

TextWriter& Writer(void* writer) { return *static_cast<TextWriter*>(writer); }

// The writer, once the value at depth may be set.
TextWriter& Set(void* writer, std::size_t depth) {
  TextWriter& w = Writer(writer);
  w.CloseTo(depth);
  return w;
}

template <class N>
void Number(TextWriter& w, N v) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  w.Put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

}  // namespace

void JsonOut::Null() { Set(writer_, depth_).Put("null"); }
void JsonOut::Bool(bool v) { Set(writer_, depth_).Put(v ? "true" : "false"); }
void JsonOut::Int(std::int64_t v) { Number(Set(writer_, depth_), v); }
void JsonOut::Uint(std::uint64_t v) { Number(Set(writer_, depth_), v); }
// The JSON library's own form of a number ("1.0", null for what JSON cannot hold).
void JsonOut::Double(double v) { Set(writer_, depth_).Put(Doc(v).dump()); }
void JsonOut::String(std::string_view v) { Set(writer_, depth_).String(v); }

void JsonOut::Object() {
  TextWriter& w = Set(writer_, depth_);
  w.Put('{');
  w.open.push_back({'}'});
}

void JsonOut::Array() {
  TextWriter& w = Set(writer_, depth_);
  w.Put('[');
  w.open.push_back({']'});
}

void JsonOut::Raw(std::string_view jsonText) {
  std::string compact;
  try {
    compact = tool::ParseOrderedJson(jsonText).dump();
  } catch (const std::exception& e) {
    throw Error(std::string("json: ") + e.what());
  }
  Set(writer_, depth_).Put(compact);
}

JsonOut JsonOut::Member(std::string_view key) {
  TextWriter& w = Writer(writer_);
  w.Child(depth_);
  w.String(key, ":");
  return JsonOut(writer_, depth_ + 1);
}

JsonOut JsonOut::Element() {
  Writer(writer_).Child(depth_);
  return JsonOut(writer_, depth_ + 1);
}

// ---- JsonIn

JsonKind JsonIn::Kind() const {
  switch (Node(node_).type()) {
    case Doc::value_t::boolean: return JsonKind::Bool;
    case Doc::value_t::number_integer: return JsonKind::Int;
    case Doc::value_t::number_unsigned:
      return Node(node_).get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? JsonKind::Int
                 : JsonKind::Uint;
    case Doc::value_t::number_float: return JsonKind::Double;
    case Doc::value_t::string: return JsonKind::String;
    case Doc::value_t::array: return JsonKind::Array;
    case Doc::value_t::object: return JsonKind::Object;
    default: return JsonKind::Null;
  }
}

void JsonIn::Fail(std::string_view expected) const {
  std::string text = "json: ";
  if (key_ != nullptr) text += std::string("\"") + key_ + "\": ";
  text += std::string(expected) + " was expected, not " + KindName(Kind());
  throw Error(text);
}

bool JsonIn::Bool() const {
  if (Kind() != JsonKind::Bool) Fail("a boolean");
  return Node(node_).get<bool>();
}

std::int64_t JsonIn::Int() const {
  const JsonKind kind = Kind();
  if (kind == JsonKind::Int) return Node(node_).get<std::int64_t>();
  if (kind == JsonKind::Double) {
    const double d = Node(node_).get<double>();
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (std::trunc(d) == d && d >= -kLimit && d < kLimit) return static_cast<std::int64_t>(d);
  }
  Fail("a whole number within 64 bits");
}

double JsonIn::Double() const {
  const JsonKind kind = Kind();
  if (kind != JsonKind::Int && kind != JsonKind::Uint && kind != JsonKind::Double) Fail("a number");
  return Node(node_).get<double>();
}

const std::string& JsonIn::String() const {
  if (Kind() != JsonKind::String) Fail("a text");
  return Node(node_).get_ref<const std::string&>();
}

std::string JsonIn::Text() const { return Node(node_).dump(-1, ' ', false, Doc::error_handler_t::replace); }

std::optional<JsonIn> JsonIn::Member(const char* key) const {
  if (Kind() != JsonKind::Object) Fail("an object");
  const Doc& object = Node(node_);
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return JsonIn(&*it, key);
}

std::vector<std::pair<std::string_view, JsonIn>> JsonIn::Members() const {
  if (Kind() != JsonKind::Object) Fail("an object");
  std::vector<std::pair<std::string_view, JsonIn>> members;
  for (const auto& [key, value] : Node(node_).items()) members.emplace_back(key, JsonIn(&value, key_));
  return members;
}

std::vector<JsonIn> JsonIn::Elements() const {
  if (Kind() != JsonKind::Array) Fail("an array");
  std::vector<JsonIn> elements;
  elements.reserve(Node(node_).size());
  for (const Doc& e : Node(node_)) elements.push_back(JsonIn(&e, key_));
  return elements;
}

// ---- JsonDocument
//
// A parsed document holds its tree; a document being written, its text so far.

namespace {

struct DocumentValue {
  Doc tree;
  TextWriter writer;
};

DocumentValue& Value(void* value) { return *static_cast<DocumentValue*>(value); }

}  // namespace

JsonDocument::JsonDocument() : value_(new DocumentValue()) {}

JsonDocument::JsonDocument(std::string_view text) : value_(nullptr) {
  try {
    value_ = new DocumentValue{tool::ParseOrderedJson(text), {}};
  } catch (const std::exception& e) {
    throw Error(std::string("json: ") + e.what());
  }
}

JsonDocument::~JsonDocument() { delete static_cast<DocumentValue*>(value_); }

JsonOut JsonDocument::Root() {
  return JsonOut(&Value(value_).writer, 0);
}

JsonIn JsonDocument::Root() const { return JsonIn(&Value(value_).tree, nullptr); }

std::string JsonDocument::Text(bool replaceInvalid) {
  TextWriter& w = Value(value_).writer;
  if (w.invalidUtf8 && !replaceInvalid) throw Error(*w.invalidUtf8);
  w.CloseTo(0);
  if (w.size == 0) return "null";
  return w.Take();
}

// ---- Values that are not records

void WriteJson(JsonOut out, const std::string& v) { out.String(v); }
void WriteJson(JsonOut out, bool v) { out.Bool(v); }
void WriteJson(JsonOut out, std::int64_t v) { out.Int(v); }
void WriteJson(JsonOut out, std::uint32_t v) { out.Int(v); }
void WriteJson(JsonOut out, double v) { out.Double(v); }
void WriteJson(JsonOut out, const tool::CivilTime& v) { out.String(v.String()); }

void WriteJson(JsonOut out, const JsonValue& v) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) out.Null();
        else if constexpr (std::is_same_v<T, bool>) out.Bool(value);
        else if constexpr (std::is_same_v<T, std::int64_t>) out.Int(value);
        else if constexpr (std::is_same_v<T, std::uint64_t>) out.Uint(value);
        else if constexpr (std::is_same_v<T, double>) out.Double(value);
        else if constexpr (std::is_same_v<T, std::string>) out.String(value);
        else out.Raw(value.text);
      },
      v);
}

void ReadJson(const JsonIn& in, std::string& v) { v = in.String(); }
void ReadJson(const JsonIn& in, bool& v) { v = in.Bool(); }
void ReadJson(const JsonIn& in, std::int64_t& v) { v = in.Int(); }
void ReadJson(const JsonIn& in, double& v) { v = in.Double(); }

void ReadJson(const JsonIn& in, std::uint32_t& v) {
  const std::int64_t n = in.Int();
  if (n < 0 || n > std::numeric_limits<std::uint32_t>::max()) in.Fail("a whole number within 32 bits");
  v = static_cast<std::uint32_t>(n);
}

// A date is its YYYY-MM-DD text; an empty text leaves the value as it is.
void ReadJson(const JsonIn& in, tool::CivilTime& v) { tool::CivilTimeFromJsonText(in.String(), v); }

void ReadJson(const JsonIn& in, JsonValue& v) {
  const Doc& node = Node(in.node_);
  switch (in.Kind()) {
    case JsonKind::Null: v = nullptr; break;
    case JsonKind::Bool: v = node.get<bool>(); break;
    case JsonKind::Int: v = node.get<std::int64_t>(); break;
    case JsonKind::Uint: v = node.get<std::uint64_t>(); break;
    case JsonKind::Double: v = node.get<double>(); break;
    case JsonKind::String: v = node.get<std::string>(); break;
    case JsonKind::Array:
    case JsonKind::Object: v = JsonText{in.Text()}; break;
  }
}

}  // namespace quarvel::model
