#include "internal/tool/json_parse.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "internal/service/serviceerror/error.h"

namespace quarvel::tool {
namespace {

// What a parsed value costs, estimated from the library's layout on a 64-bit machine: a value is
// 16 bytes inside its array or inside its object's node (std::map, or a vector of key and value
// pairs for ordered_json); an array's vector, an object's map and a text's string are blocks of
// their own. Every block pays the allocator's 16 bytes, and a vector that grows holds its old
// block and one twice as large for a moment: three times its content. The figures stay a little
// above what is measured, so that the sum bounds what the tree takes.
constexpr std::size_t kValueCost = 48;      // a value in its array, or the value of a member
constexpr std::size_t kMemberCost = 64;     // a member's node or pair besides its value, with a key of up to 15 bytes
constexpr std::size_t kContainerCost = 64;  // the vector or map of an array or an object
constexpr std::size_t kTextCost = 48;       // the string of a text (up to 15 bytes)
constexpr std::size_t kShortText = 15;      // longer texts and keys also take a block of their own

std::size_t OwnBlock(std::size_t bytes) { return bytes > kShortText ? bytes + 1 + 16 : 0; }

// The library's message without the text it last read, which quotes the input.
std::string MessageOf(const nlohmann::json::exception& e) {
  std::string text = e.what();
  text = text.substr(0, text.find("; last read: "));
  constexpr std::size_t kMaxMessage = 200;  // what is left is ASCII; a number that overflows is quoted whole
  if (text.size() > kMaxMessage) text = text.substr(0, kMaxMessage) + "...";
  return text;
}

// Builds the value as the library's parser announces its parts, counting depth and cost before
// each part exists. The members of an ordered_json object are appended as they come, and a
// repeated key is resolved once the object is complete: the library's own builder looks each
// key up in the members before it, which makes a wide object quadratic.
template <class Json>
class BoundedBuilder {
  using String = typename Json::string_t;
  using Array = typename Json::array_t;
  using Object = typename Json::object_t;
  static constexpr bool kOrdered = requires { typename Object::Container; };

 public:
  BoundedBuilder(Json& root, std::size_t budget) : root_(root), budget_(budget) {}

  bool null() { return Put(kValueCost, nullptr); }
  bool boolean(bool v) { return Put(kValueCost, v); }
  bool number_integer(typename Json::number_integer_t v) { return Put(kValueCost, v); }
  bool number_unsigned(typename Json::number_unsigned_t v) { return Put(kValueCost, v); }
  bool number_float(typename Json::number_float_t v, const String&) { return Put(kValueCost, v); }
  bool string(String& v) { return Put(kValueCost + kTextCost + OwnBlock(v.size()), std::move(v)); }
  bool binary(typename Json::binary_t& v) { return Put(kValueCost + kContainerCost + v.size(), std::move(v)); }
  bool start_object(std::size_t) { return Open(Json::value_t::object); }
  bool start_array(std::size_t) { return Open(Json::value_t::array); }
  bool key(String& v) {
    Charge(kMemberCost + OwnBlock(v.size()));
    key_ = std::move(v);
    return true;
  }
  bool end_object() {
    if constexpr (kOrdered) KeepFirstPlaceLastValue(open_.back()->template get_ref<Object&>());
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    throw Error(MessageOf(e));
  }

 private:
  void Charge(std::size_t bytes) {
    used_ += bytes;
    if (used_ > budget_) throw Error("JSON value too large to hold: over " + std::to_string(budget_) + " bytes once parsed");
  }

  bool Open(typename Json::value_t kind) {
    if (open_.size() >= kMaxJsonDepth) throw Error("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    Charge(kValueCost + kContainerCost);
    open_.push_back(Place(Json(kind)));
    return true;
  }

  template <class Value>
  bool Put(std::size_t cost, Value&& v) {
    Charge(cost);
    Place(Json(std::forward<Value>(v)));
    return true;
  }

  // Puts the value where the text has it: the root, the next element of the innermost array, or
  // the member under the last key of the innermost object.
  Json* Place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      Array& elements = parent.template get_ref<Array&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    Object& members = parent.template get_ref<Object&>();
    if constexpr (kOrdered) {
      typename Object::Container& pairs = members;
      pairs.emplace_back(std::move(key_), std::move(value));
      return &pairs.back().second;
    } else {
      Json& member = members[std::move(key_)];
      member = std::move(value);
      return &member;
    }
  }

  // A repeated key keeps the place of its first occurrence and takes its last value, as with the
  // library's own parser; found by sorting the keys, once per object.
  static void KeepFirstPlaceLastValue(Object& object) {
    typename Object::Container& pairs = object;
    if (pairs.size() < 2) return;
    std::vector<std::size_t> order(pairs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pairs[a].first < pairs[b].first; });
    std::vector<std::size_t> source(pairs.size());  // where each member's value comes from; none for a repeat
    std::iota(source.begin(), source.end(), std::size_t{0});
    bool repeated = false;
    std::size_t first = 0;  // in order: the first occurrence of the key at hand
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (pairs[order[i]].first != pairs[order[first]].first) {
        first = i;
        continue;
      }
      source[order[first]] = order[i];
      source[order[i]] = pairs.size();
      repeated = true;
    }
    if (!repeated) return;
    Object kept;
    typename Object::Container& keptPairs = kept;
    for (std::size_t i = 0; i < pairs.size(); ++i)
      if (source[i] != pairs.size()) keptPairs.emplace_back(pairs[i].first, std::move(pairs[source[i]].second));
    object = std::move(kept);
  }

  Json& root_;
  std::size_t budget_;
  std::size_t used_ = 0;
  std::vector<Json*> open_;  // the objects and arrays being filled, outermost first
  String key_;               // of the member whose value comes next
};

template <class Json>
Json Parse(std::string_view text, std::size_t memoryBudget) {
  // The library's reader takes a NUL byte for the end of the text and would ignore what follows.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    throw Error("JSON syntax error: a NUL byte at byte " + std::to_string(nul + 1));
  Json root;
  BoundedBuilder<Json> builder(root, memoryBudget);
  Json::sax_parse(text.begin(), text.end(), &builder);
  return root;
}

}  // namespace

std::size_t MemoryBudgetFor(std::size_t textSize) { return 8 * textSize + (8 << 20); }

nlohmann::json ParseJson(std::string_view text, std::size_t memoryBudget) {
  return Parse<nlohmann::json>(text, memoryBudget);
}

nlohmann::ordered_json ParseOrderedJson(std::string_view text) {
  return Parse<nlohmann::ordered_json>(text, kNoMemoryBudget);
}

}  // namespace quarvel::tool
