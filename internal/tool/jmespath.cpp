/*
 * Turns the text of a JMESPath expression into a tree of Nodes. Compile first checks that the text
 * is UTF-8; then the Lexer splits all of it into tokens, and the Parser builds the tree by binding
 * power (Pratt parsing): Nud handles a token that starts an expression, Led one that continues the
 * expression on its left. Projections get a right side that holds what is applied to each element.
 * Faults found on the way go through Fail, which throws a Syntax error with the byte position.
 */
#include "internal/tool/jmespath.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "internal/tool/jmespath_eval.h"
#include "internal/tool/jmespath_node.h"
#include "internal/tool/json_parse.h"
#include "internal/tool/utf8.h"

namespace quarvel::tool::jmespath {

// The switch has no default, so a compiler can warn when a new kind lacks a name; the last return
// covers values outside the enumeration.
const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Syntax: return "syntax";
    case ErrorKind::InvalidType: return "invalid-type";
    case ErrorKind::InvalidValue: return "invalid-value";
    case ErrorKind::InvalidArity: return "invalid-arity";
    case ErrorKind::UnknownFunction: return "unknown-function";
  }
  return "unknown";
}

namespace {

// Flatten is "[]" and Filter is "[?", each read as one token, which spares the parser from telling
// them apart from a plain bracket.
enum class Tok {
  End, UnquotedIdentifier, QuotedIdentifier, Number, Literal,
  Dot, Star, Flatten, Filter, LBracket, RBracket, LBrace, RBrace, LParen, RParen,
  Comma, Colon, Pipe, Or, And, Not, Current, ExpressionRef,
  Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual,
};

// pos and length are set for each token and let an error quote the source text; which of the other
// fields is filled depends on type.
struct Token {
  Tok type = Tok::End;
  std::size_t pos = 0;     // byte offset in the text
  std::size_t length = 0;  // bytes in the text
  std::string text;        // identifiers, raw text literals
  nlohmann::json value;    // Literal
  std::int64_t number = 0; // Number
};

// How strongly a token binds the expression on its left (Pratt parsing).
int BindingPower(Tok type) {
  // Expression goes on while the next token's power is greater than its own. In "a || b && c" the
  // right side of || is parsed with 2, && has 3, so b && c stays together. Equal powers group to
  // the left. Tokens with 0, such as a comma or a closing bracket, end the expression. Star, Not
  // and LBrace have a power but no case in Led, so after a complete expression they are errors.
  switch (type) {
    case Tok::Pipe: return 1;
    case Tok::Or: return 2;
    case Tok::And: return 3;
    case Tok::Equal: case Tok::NotEqual: case Tok::Less: case Tok::LessOrEqual:
    case Tok::Greater: case Tok::GreaterOrEqual: return 5;
    case Tok::Flatten: return 9;
    case Tok::Star: return 20;
    case Tok::Filter: return 21;
    case Tok::Dot: return 40;
    case Tok::Not: return 45;
    case Tok::LBrace: return 50;
    case Tok::LBracket: return 55;
    case Tok::LParen: return 60;
    default: return 0;
  }
}

// A token whose binding power is below this ends the right side of a projection.
constexpr int kProjectionStop = 10;

// pos is a byte offset from 0, not a count of characters, so text beyond ASCII shifts it.
[[noreturn]] void Fail(const std::string& what, std::size_t pos) {
  throw Error(ErrorKind::Syntax, "Invalid JMESPath expression: " + what + " at position " + std::to_string(pos));
}

// Plain ranges do not depend on the locale and match no byte of a multi-byte UTF-8 character, so
// outside quotes such a character is reported as unexpected.
bool IsIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Holds a view, so the text must outlive it. pos_ is the next unread byte; each path through Next
// either moves it forward or throws, which is what makes Run end.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The list ends with an End token, also for an empty text, so the parser has at least one token
  // to look at.
  std::vector<Token> Run() {
    std::vector<Token> tokens;
    for (;;) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
      Token t;
      t.pos = pos_;
      // At the end of the text the token keeps its initial type, End, with length 0.
      if (pos_ < text_.size()) Next(t);
      t.length = pos_ - t.pos;
      tokens.push_back(std::move(t));
      if (tokens.back().type == Tok::End) return tokens;
    }
  }

 private:
  // Gives a zero byte past the end, so looking ahead needs no bounds check: that byte matches no
  // operator, letter or digit.
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  // One character or a two-character operator when the next one is `second`.
  Tok Pair(char second, Tok two, Tok one) {
    if (At(pos_ + 1) == second) {
      pos_ += 2;
      return two;
    }
    ++pos_;
    return one;
  }

  // Needs pos_ inside the text; Run checks that before the call.
  void Next(Token& t) {
    const char c = text_[pos_];
    if (IsIdentifierStart(c)) {
      const std::size_t begin = pos_;
      while (IsIdentifierStart(At(pos_)) || IsDigit(At(pos_))) ++pos_;
      t.type = Tok::UnquotedIdentifier;
      t.text = text_.substr(begin, pos_ - begin);
      return;
    }
    if (IsDigit(c) || c == '-') return LexNumber(t);
    switch (c) {
      case '"': return LexQuotedIdentifier(t);
      case '\'': return LexRawString(t);
      case '`': return LexLiteral(t);
      case '.': t.type = Tok::Dot; ++pos_; return;
      case '*': t.type = Tok::Star; ++pos_; return;
      case '@': t.type = Tok::Current; ++pos_; return;
      case ',': t.type = Tok::Comma; ++pos_; return;
      case ':': t.type = Tok::Colon; ++pos_; return;
      case ']': t.type = Tok::RBracket; ++pos_; return;
      case '{': t.type = Tok::LBrace; ++pos_; return;
      case '}': t.type = Tok::RBrace; ++pos_; return;
      case '(': t.type = Tok::LParen; ++pos_; return;
      case ')': t.type = Tok::RParen; ++pos_; return;
      case '[':
        // The next character decides between "[?", "[]" and "[". It must follow directly: "[ ]"
        // gives two separate tokens, which the parser does not take as a flatten.
        t.type = At(pos_ + 1) == '?' ? Pair('?', Tok::Filter, Tok::LBracket) : Pair(']', Tok::Flatten, Tok::LBracket);
        return;
      case '|': t.type = Pair('|', Tok::Or, Tok::Pipe); return;
      case '&': t.type = Pair('&', Tok::And, Tok::ExpressionRef); return;
      case '!': t.type = Pair('=', Tok::NotEqual, Tok::Not); return;
      case '<': t.type = Pair('=', Tok::LessOrEqual, Tok::Less); return;
      case '>': t.type = Pair('=', Tok::GreaterOrEqual, Tok::Greater); return;
      case '=':
        if (At(pos_ + 1) != '=') Fail("'=' is not an operator (did you mean '==')", pos_);
        t.type = Tok::Equal;
        pos_ += 2;
        return;
      default: Fail("unexpected character", pos_);
    }
  }

  void LexNumber(Token& t) {
    const std::size_t begin = pos_;
    if (text_[pos_] == '-') ++pos_;
    // The language has no minus operator, so a "-" without a digit after it is an error.
    if (!IsDigit(At(pos_))) Fail("'-' must be followed by digits", begin);
    while (IsDigit(At(pos_))) ++pos_;
    // The range includes the sign and is known to hold only digits after it, so overflow is the
    // one failure left: -9223372036854775808 fits, 9223372036854775808 does not.
    const auto [end, ec] = std::from_chars(text_.data() + begin, text_.data() + pos_, t.number);
    if (ec != std::errc()) Fail("number out of range", begin);
    t.type = Tok::Number;
  }

  // The end of a quoted text: the position after its closing `quote`, skipping backslash escapes.
  std::size_t Closing(char quote) const {
    for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
      // Skips the character after a backslash, so an escaped quote does not close the text. A
      // backslash at the very end moves i past the text, and the result is "unterminated".
      if (text_[i] == '\\') ++i;
      else if (text_[i] == quote) return i + 1;
    }
    Fail(std::string("unterminated ") + quote, pos_);
  }

  // "..." holds a JSON string: its escapes are JSON's.
  void LexQuotedIdentifier(Token& t) {
    const std::size_t end = Closing('"');
    try {
      // The quotes are passed along, since the slice with them is a complete JSON string.
      t.text = ParseJson(text_.substr(pos_, end - pos_)).get<std::string>();
    } catch (const std::exception&) {
      Fail("invalid quoted identifier", pos_);
    }
    t.type = Tok::QuotedIdentifier;
    // Moved only after success, so that Fail above reports the opening quote.
    pos_ = end;
  }

  // The text between the quotes at pos_ and end - 1, where a backslash before `quote` stands for
  // the quote alone and every other backslash stays as written.
  std::string Unquote(char quote, std::size_t end) const {
    std::string text;
    for (std::size_t i = pos_ + 1; i + 1 < end; ++i) {
      // Takes the backslash and the next character as a pair, as Closing does, so the second of
      // two backslashes cannot start an escape. With a single quote, it\'s becomes it's, while
      // a\nb keeps its backslash.
      if (text_[i] == '\\' && text_[i + 1] != quote) text += text_[i++];
      else if (text_[i] == '\\') ++i;
      text += text_[i];
    }
    return text;
  }

  // '...' is a text as written.
  void LexRawString(Token& t) {
    const std::size_t end = Closing('\'');
    t.type = Tok::Literal;
    // Stored as a JSON string, so 'a' and the literal `"a"` give the parser the same value.
    t.value = Unquote('\'', end);
    pos_ = end;
  }

  // `...` holds a JSON text.
  void LexLiteral(Token& t) {
    const std::size_t end = Closing('`');
    try {
      // Only escaped backticks are resolved here; the other escapes remain for the JSON parser.
      t.value = ParseJson(Unquote('`', end));
    } catch (const quarvel::Error& e) {
      Fail(std::string("invalid JSON literal: ") + e.what(), pos_);
    }
    t.type = Tok::Literal;
    pos_ = end;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// A recursive parser over the finished token list. pos_ is the next token to read, and the methods
// for bracketed forms are called after the opening token was taken and take the closing one
// themselves.
class Parser {
 public:
  // The whole text is split before parsing starts, so a bad character near the end is reported
  // ahead of a grammar error before it.
  explicit Parser(std::string_view text) : text_(text), tokens_(Lexer(text).Run()) {}

  Node Parse() {
    Node root = Expression(0);
    // Expression stops at the first token it cannot use. In "a b" that is b, which would otherwise
    // be dropped silently.
    if (Peek().type != Tok::End) Unexpected(Peek());
    return root;
  }

 private:
  // Looking past the end gives the End token again, so callers may look ahead freely.
  const Token& Peek(std::size_t ahead = 0) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  // Stays on End once there. The reference points into tokens_, which does not change after
  // construction, so callers may keep it while parsing goes on.
  const Token& Advance() {
    const Token& t = Peek();
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return t;
  }
  const Token& Expect(Tok type) {
    if (Peek().type != type) Unexpected(Peek());
    return Advance();
  }
  [[noreturn]] void Unexpected(const Token& t) const {
    if (t.type == Tok::End) Fail("unexpected end of expression", t.pos);
    Fail("unexpected '" + std::string(text_.substr(t.pos, t.length)) + "'", t.pos);
  }

  Node Make(NodeKind kind, std::vector<Node> children = {}) {
    Node n;
    n.kind = kind;
    n.children = std::move(children);
    // A node is one deeper than its deepest child. This limit is needed beside the one in
    // Expression: a long chain like a.b.c.d is built in a loop without nested calls, yet makes a
    // deep tree, and destroying such a tree recurses.
    for (const Node& c : n.children) n.depth = std::max(n.depth, c.depth + 1);
    if (n.depth > kMaxDepth) Fail("expression nested too deeply", Peek().pos);
    return n;
  }
  Node Make(NodeKind kind, Node a) {
    // Filled with push_back because an initializer list would copy the nodes with their subtrees.
    std::vector<Node> children;
    children.push_back(std::move(a));
    return Make(kind, std::move(children));
  }
  Node Make(NodeKind kind, Node a, Node b) {
    std::vector<Node> children;
    children.push_back(std::move(a));
    children.push_back(std::move(b));
    return Make(kind, std::move(children));
  }

  Node Expression(int bindingPower) {
    // Bounds the recursion for input such as a long run of "(". A throw skips the decrement below,
    // which does no harm because it ends the whole parse.
    if (++depth_ > kMaxDepth) Fail("expression nested too deeply", Peek().pos);
    // In "a.b || c" this reads a; the loop then passes the dot (40) to Led, which takes b and
    // stops at || (2), and then || takes c.
    Node left = Nud(Advance());
    while (bindingPower < BindingPower(Peek().type)) left = Led(Advance(), std::move(left));
    --depth_;
    return left;
  }

  // A token at the start of an expression.
  Node Nud(const Token& t) {
    switch (t.type) {
      case Tok::Literal: {
        Node n = Make(NodeKind::Literal);
        n.literal = t.value;
        return n;
      }
      case Tok::QuotedIdentifier:
        // Checked here because the Field node made below does not record whether its name was
        // quoted.
        if (Peek().type == Tok::LParen) Fail("a function name cannot be quoted", t.pos);
        [[fallthrough]];
      case Tok::UnquotedIdentifier: {
        Node n = Make(NodeKind::Field);
        n.name = t.text;
        return n;
      }
      case Tok::Star: return Make(NodeKind::ObjectProjection, Make(NodeKind::Current), ProjectionRight(BindingPower(Tok::Star)));
      case Tok::Filter: return FilterProjection(Make(NodeKind::Current));
      case Tok::Flatten: return FlattenProjection(Make(NodeKind::Current));
      case Tok::LBrace: return MultiSelectHash();
      case Tok::LParen: {
        // No node marks the parentheses, but they end a projection: in "(a[*]).b" the name applies
        // to the resulting list, in "a[*].b" to each element.
        Node inner = Expression(0);
        Expect(Tok::RParen);
        return inner;
      }
      case Tok::LBracket:
        if (Peek().type == Tok::Number || Peek().type == Tok::Colon) return IndexOrSlice(std::nullopt);
        // Both tokens are checked, because a list such as "[*.a, b]" starts with a star as well.
        if (Peek().type == Tok::Star && Peek(1).type == Tok::RBracket) {
          Advance();
          Advance();
          return Make(NodeKind::ListProjection, Make(NodeKind::Current), ProjectionRight(BindingPower(Tok::Star)));
        }
        return MultiSelectList();
      case Tok::Current: return Make(NodeKind::Current);
      // "&" has no binding power of its own, so the operand is parsed with 0 and runs up to the
      // comma or closing parenthesis.
      case Tok::ExpressionRef: return Make(NodeKind::ExpressionRef, Expression(BindingPower(Tok::ExpressionRef)));
      // 45 is above the comparators, so "!a == b" compares the negated a with b.
      case Tok::Not: return Make(NodeKind::Not, Expression(BindingPower(Tok::Not)));
      default: Unexpected(t);
    }
  }

  // A token that continues the expression `left`.
  Node Led(const Token& t, Node left) {
    switch (t.type) {
      case Tok::Dot:
        if (Peek().type == Tok::Star) {
          Advance();
          return Make(NodeKind::ObjectProjection, std::move(left), ProjectionRight(BindingPower(Tok::Dot)));
        }
        return Make(NodeKind::Subexpression, std::move(left), DotRight(BindingPower(Tok::Dot)));
      // A pipe makes the same node as a dot. Its effect comes from its low power, which closes a
      // projection on the left: in "a[*] | b" the name applies to the whole list.
      case Tok::Pipe: return Make(NodeKind::Subexpression, std::move(left), Expression(BindingPower(Tok::Pipe)));
      case Tok::Or: return Make(NodeKind::Or, std::move(left), Expression(BindingPower(Tok::Or)));
      case Tok::And: return Make(NodeKind::And, std::move(left), Expression(BindingPower(Tok::And)));
      case Tok::LParen: return Function(t, std::move(left));
      case Tok::Filter: return FilterProjection(std::move(left));
      case Tok::Flatten: return FlattenProjection(std::move(left));
      case Tok::Equal: return Compare(Comparator::Equal, std::move(left));
      case Tok::NotEqual: return Compare(Comparator::NotEqual, std::move(left));
      case Tok::Less: return Compare(Comparator::Less, std::move(left));
      case Tok::LessOrEqual: return Compare(Comparator::LessOrEqual, std::move(left));
      case Tok::Greater: return Compare(Comparator::Greater, std::move(left));
      case Tok::GreaterOrEqual: return Compare(Comparator::GreaterOrEqual, std::move(left));
      case Tok::LBracket:
        if (Peek().type == Tok::Number || Peek().type == Tok::Colon) return IndexOrSlice(std::move(left));
        // After an expression a plain bracket holds an index, a slice or a star; a multi-select
        // list there needs a dot, as in "a.[b, c]".
        Expect(Tok::Star);
        Expect(Tok::RBracket);
        return Make(NodeKind::ListProjection, std::move(left), ProjectionRight(BindingPower(Tok::Star)));
      default: Unexpected(t);
    }
  }

  Node Compare(Comparator comparator, Node left) {
    // The right side uses the comparators' shared power, so a second comparator ends it and the
    // chain groups to the left.
    Node n = Make(NodeKind::Compare, std::move(left), Expression(BindingPower(Tok::Equal)));
    n.comparator = comparator;
    return n;
  }

  // name(...): only an unquoted identifier names a function.
  Node Function(const Token& paren, Node left) {
    // pos_ is already past the "(", so pos_ - 2 is the token before it. Checking the node alone
    // would let "(a)(b)" through, where the left side is a field but the token before the "(" is
    // ")".
    if (left.kind != NodeKind::Field || pos_ < 2 || tokens_[pos_ - 2].type != Tok::UnquotedIdentifier) Unexpected(paren);
    std::vector<Node> arguments;
    // "f()" gives a node without children. A comma must be followed by another argument, so
    // "f(a,)" fails at the closing parenthesis.
    if (Peek().type != Tok::RParen) {
      arguments.push_back(Expression(0));
      while (Peek().type == Tok::Comma) {
        Advance();
        arguments.push_back(Expression(0));
      }
    }
    Expect(Tok::RParen);
    Node n = Make(NodeKind::Function, std::move(arguments));
    n.name = std::move(left.name);
    return n;
  }

  // left[?condition] followed by what is applied to each element kept.
  Node FilterProjection(Node left) {
    // The condition comes first in the text but last among the children: left, right, condition.
    // Code that reads the node depends on these places.
    Node condition = Expression(0);
    Expect(Tok::RBracket);
    Node right = ProjectionRight(BindingPower(Tok::Filter));
    std::vector<Node> children;
    children.push_back(std::move(left));
    children.push_back(std::move(right));
    children.push_back(std::move(condition));
    return Make(NodeKind::FilterProjection, std::move(children));
  }

  Node FlattenProjection(Node left) {
    // The power of 9 is below kProjectionStop, so a flatten ends a projection before it: in
    // "a[*].b[]" the [] works on the whole result, not inside each element.
    return Make(NodeKind::ListProjection, Make(NodeKind::Flatten, std::move(left)), ProjectionRight(BindingPower(Tok::Flatten)));
  }

  // [index] or [start:stop:step] after `left` (none: applied to the current value); a slice projects.
  Node IndexOrSlice(std::optional<Node> left) {
    // A slice shows its colon as the first token or right after one number.
    const bool slice = Peek().type == Tok::Colon || Peek(1).type == Tok::Colon;
    Node selector = Make(slice ? NodeKind::Slice : NodeKind::Index);
    if (slice) {
      // A colon moves to the next slot and a number fills the current one; omitted parts stay
      // unset. "[::2]" passes two colons and sets step alone. A third colon, or a second number in
      // one slot as in "[:1 2]", is refused.
      std::optional<std::int64_t>* parts[] = {&selector.start, &selector.stop, &selector.step};
      std::size_t part = 0;
      while (Peek().type != Tok::RBracket) {
        if (Peek().type == Tok::Colon && part < 2) {
          ++part;
          Advance();
        } else if (Peek().type == Tok::Number && !*parts[part]) {
          *parts[part] = Advance().number;
        } else {
          // The End token lands here too, so an unclosed slice cannot loop forever.
          Unexpected(Peek());
        }
      }
    } else {
      selector.index = Expect(Tok::Number).number;
    }
    Expect(Tok::RBracket);
    if (left) selector = Make(NodeKind::Subexpression, std::move(*left), std::move(selector));
    // An index picks one value and ends here, while a slice gives a list, and what follows applies
    // to each element: "a[1:3].b" takes b from both.
    if (!slice) return selector;
    return Make(NodeKind::ListProjection, std::move(selector), ProjectionRight(BindingPower(Tok::Star)));
  }

  // What follows a projection: nothing (the elements themselves), [...], [?...] or .name.
  Node ProjectionRight(int bindingPower) {
    const Tok type = Peek().type;
    // With nothing to apply, each element stands for itself. This covers the end, commas, pipes
    // and comparators, and also a flatten, which has to act on the finished list.
    if (BindingPower(type) < kProjectionStop) return Make(NodeKind::Current);
    // The bracket is left unread, so that Nud takes it as applied to the element: "a[*][0]" gives
    // the first item of each element.
    if (type == Tok::LBracket || type == Tok::Filter) return Expression(bindingPower);
    if (type == Tok::Dot) {
      Advance();
      return DotRight(bindingPower);
    }
    Unexpected(Peek());
  }

  // After a dot: a name, *, a multi-select list or a multi-select hash.
  Node DotRight(int bindingPower) {
    switch (Peek().type) {
      case Tok::UnquotedIdentifier:
      case Tok::QuotedIdentifier:
      case Tok::Star:
        // The caller's power decides how much belongs to the right side. After a projection (20) a
        // further dot (40) is still included, so in "a[*].b.c" both names apply to each element;
        // after a plain dot (40) the next dot returns to the outer loop.
        return Expression(bindingPower);
      case Tok::LBracket:
        // After a dot the bracket opens a list of expressions, not an index, so "a.[0]" is refused
        // at the number.
        Advance();
        return MultiSelectList();
      case Tok::LBrace:
        Advance();
        return MultiSelectHash();
      default: Unexpected(Peek());
    }
  }

  // [a, b, ...] after its opening bracket.
  Node MultiSelectList() {
    std::vector<Node> items;
    // Read before the loop, so an empty list is an error, and so is a trailing comma.
    items.push_back(Expression(0));
    while (Peek().type == Tok::Comma) {
      Advance();
      items.push_back(Expression(0));
    }
    Expect(Tok::RBracket);
    return Make(NodeKind::MultiSelectList, std::move(items));
  }

  // {key: value, ...} after its opening brace.
  Node MultiSelectHash() {
    std::vector<Node> values;
    std::vector<std::string> keys;
    for (;;) {
      const Token& key = Advance();
      // Also refuses "{}" and a comma before the closing brace, since a key must come first.
      if (key.type != Tok::UnquotedIdentifier && key.type != Tok::QuotedIdentifier) Unexpected(key);
      Expect(Tok::Colon);
      keys.push_back(key.text);
      values.push_back(Expression(0));
      if (Peek().type != Tok::Comma) break;
      Advance();
    }
    Expect(Tok::RBrace);
    Node n = Make(NodeKind::MultiSelectHash, std::move(values));
    // keys[i] names the value in children[i]; both lists are filled in step, and a repeated key is
    // kept in both.
    n.keys = std::move(keys);
    return n;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;  // of Expression calls
};

}  // namespace

Expression Compile(std::string_view text) {
  // Done before the split so that a stray byte inside a quoted text is caught as well. DecodeUtf8
  // sets length, which carries the loop to the next character. An empty text passes here and fails
  // in the parser as an unexpected end.
  for (std::size_t pos = 0, length = 0; pos < text.size(); pos += length) {
    if (DecodeUtf8(text, pos, length) == static_cast<char32_t>(-1)) Fail("invalid UTF-8", pos);
  }
  // The parser and its tokens are gone after this line; the tree is const from here on.
  return Expression(std::make_shared<const Node>(Parser(text).Parse()));
}

// Does a full compile and drops the result, so a caller that needs the expression afterwards does
// better to call Compile once. The parser does not look up function names or count arguments.
// Exceptions other than Error, such as a failed allocation, pass through.
bool IsValid(std::string_view text) {
  try {
    Compile(text);
    return true;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace quarvel::tool::jmespath
