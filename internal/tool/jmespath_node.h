#pragma once
// The parsed form of a JMESPath expression, shared by the parser (jmespath.cpp) and the
// evaluator (jmespath_eval.cpp) only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/tool/jmespath.h"

namespace quarvel::tool::jmespath {

enum class NodeKind {
  Current,           // @, and the implicit left side of a leading projection or index
  Field,             // name: the value of that key of an object
  Index,             // [index]
  Slice,             // [start:stop:step]
  Subexpression,     // left.right, left[index], left | right: right evaluated on the result of left
  ListProjection,    // left[*] right, left[start:stop] right, left[] right
  ObjectProjection,  // left.* right
  FilterProjection,  // left[?condition] right
  Flatten,           // the array of left with its array elements spliced in
  MultiSelectList,   // [a, b, ...]
  MultiSelectHash,   // {key: a, ...}
  Literal,           // `json` or 'raw text'
  Or,
  And,
  Not,
  Compare,
  Function,          // name(arguments...)
  ExpressionRef,     // &expression, as a function argument
};

enum class Comparator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

struct Node {
  NodeKind kind = NodeKind::Current;
  // Operands in order: left then right; FilterProjection: left, right, condition; function
  // arguments; MultiSelectHash: the value of each key.
  std::vector<Node> children;
  std::string name;               // Field, Function
  std::vector<std::string> keys;  // MultiSelectHash
  nlohmann::json literal;         // Literal
  std::int64_t index = 0;         // Index
  std::optional<std::int64_t> start, stop, step;  // Slice
  Comparator comparator = Comparator::Equal;      // Compare
  std::size_t depth = 1;          // of the tree below and including this node
};

// The nesting depth of a value (its objects and arrays inside one another, as json_parse.h counts
// it) and its size, found without recursion. The size counts one unit per value plus one per 16
// bytes of text (keys included).
struct ValueSize {
  std::size_t depth = 0;
  std::int64_t units = 0;
};
ValueSize Measure(const nlohmann::json& value);

}  // namespace quarvel::tool::jmespath
