#pragma once
// JMESPath expressions (the published query language over JSON values), compiled once.
//
// Compile parses the text of an expression and throws jmespath::Error of kind Syntax when it is
// not one: bad tokens or grammar, text that is not UTF-8, or nesting deeper than kMaxDepth.
// Function names, argument counts and argument types are checked when the expression is
// evaluated (jmespath_eval.h, the one header that brings in the JSON library), since the
// language raises those errors only on the path that is taken.
// A compiled Expression never changes: copies are cheap and may be evaluated from many threads.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/service/serviceerror/error.h"

namespace quarvel::tool::jmespath {

// The error kinds of the language.
enum class ErrorKind { Syntax, InvalidType, InvalidValue, InvalidArity, UnknownFunction };

// "syntax", "invalid-type", "invalid-value", "invalid-arity", "unknown-function".
const char* ErrorKindName(ErrorKind kind);

class Error : public quarvel::Error {
 public:
  Error(ErrorKind kind, std::string text) : quarvel::Error(std::move(text)), kind_(kind) {}
  ErrorKind Kind() const { return kind_; }

 private:
  ErrorKind kind_;
};

// How deeply an expression may nest (parentheses, sub-expressions, projections, arguments, ...).
inline constexpr std::size_t kMaxDepth = 256;

struct Node;  // the parsed form, private to the evaluator

class Expression {
 public:
  explicit Expression(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  const Node& Root() const { return *root_; }

 private:
  std::shared_ptr<const Node> root_;
};

// Throws Error (kind Syntax) for a text that is not a JMESPath expression; blanks are not one.
Expression Compile(std::string_view text);

// True when Compile accepts the text.
bool IsValid(std::string_view text);

}  // namespace quarvel::tool::jmespath
