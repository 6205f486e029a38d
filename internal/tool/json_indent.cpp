/*
 * Copies a JSON text to the output in one pass, checking its syntax on the way and building no
 * value. IndentJson holds the grammar as a small state machine with a stack of open brackets in
 * place of recursion; it handles punctuation and line breaks itself and hands strings, numbers and
 * literals to Scanner. Both share the position i and the output, so each token is appended exactly
 * where the scan stands. On failure the output is left half written.
 */
#include "internal/tool/json_indent.h"

#include <vector>

#include "internal/tool/json_parse.h"

namespace quarvel::tool {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads one token at text[i] (a string, number or literal), copies it to out and moves i past it.
class Scanner {
 public:
  Scanner(std::string_view text, std::string& out) : text_(text), out_(out) {}

  // Public because IndentJson steps over brackets, commas and colons itself.
  std::size_t i = 0;

  bool AtEnd() const { return i >= text_.size(); }
  // Requires !AtEnd().
  char Peek() const { return text_[i]; }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(text_[i])) ++i;
  }

  // Expects i at the opening quote. The token is appended whole at its closing quote, so a string
  // that fails adds nothing, though i has moved.
  bool String() {
    const std::size_t start = i++;
    while (!AtEnd()) {
      const char c = text_[i++];
      if (c == '"') {
        out_.append(text_.substr(start, i - start));
        return true;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') continue;
      if (AtEnd()) return false;
      const char escaped = text_[i++];
      if (escaped == 'u') {
        for (int k = 0; k < 4; ++k)
          if (AtEnd() || !IsHex(text_[i++])) return false;
      } else if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) {
        return false;
      }
    }
    return false;
  }

  bool Number() {
    const std::size_t start = i;
    if (Peek() == '-') ++i;
    if (AtEnd() || !IsDigit(text_[i])) return false;
    // A leading 0 ends the integer part: for "01" the token is "0", and the caller then refuses
    // the 1 because no value may follow directly.
    if (text_[i] == '0') ++i;
    else Digits();
    if (!AtEnd() && text_[i] == '.') {
      ++i;
      if (!Digits()) return false;
    }
    if (!AtEnd() && (text_[i] == 'e' || text_[i] == 'E')) {
      ++i;
      if (!AtEnd() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (!Digits()) return false;
    }
    out_.append(text_.substr(start, i - start));
    return true;
  }

  // Matches a prefix only; in "truex" the x is left for the caller, which refuses it.
  bool Literal() {
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(i, word.size()) == word) {
        out_.append(word);
        i += word.size();
        return true;
      }
    }
    return false;
  }

 private:
  // False when there is no digit at all, which is how "1." and "1e" fail.
  bool Digits() {
    const std::size_t start = i;
    while (!AtEnd() && IsDigit(text_[i])) ++i;
    return i > start;
  }

  std::string_view text_;
  std::string& out_;
};

}  // namespace

bool IndentJson(std::string_view text, std::string& out, std::size_t maxOutput) {
  // text must not point into out, which is cleared here and grows while text is being read.
  out.clear();
  Scanner in(text, out);
  std::vector<char> open;  // the '{' and '[' around the current position
  // Indents by the number of brackets open at the moment of the call, so push or pop before
  // calling it.
  const auto newLine = [&] {
    out += '\n';
    out.append(open.size(), '\t');
  };
  // Where the scan stands: a value is due (Value), or the first element of a container that may
  // also close at once (FirstElement), or an object key after a comma (Key), or a comma or
  // closing bracket after a value (AfterValue).
  enum class Expect { Value, FirstElement, Key, AfterValue };
  Expect expect = Expect::Value;
  for (;;) {
    // Checked once per round, so out passes the limit by no more than one round's output before
    // the scan stops.
    if (out.size() > maxOutput) return false;
    in.SkipBlanks();
    if (expect == Expect::AfterValue) {
      if (open.empty()) break;
      if (in.AtEnd()) return false;
      const char c = in.Peek();
      const char close = open.back() == '{' ? '}' : ']';
      ++in.i;
      if (c == ',') {
        out += ',';
        newLine();
        // Not FirstElement: a closing bracket right after a comma is then refused, as in "[1,]".
        expect = open.back() == '{' ? Expect::Key : Expect::Value;
      } else if (c == close) {
        // Popped first, so that the closing bracket lines up with the line that opened it.
        open.pop_back();
        newLine();
        out += close;
      } else {
        return false;
      }
      continue;
    }
    if (in.AtEnd()) return false;
    const char c = in.Peek();
    const bool inObject = !open.empty() && open.back() == '{';
    if (expect == Expect::FirstElement) {
      if (c == (inObject ? '}' : ']')) {
        out += c;
        ++in.i;
        open.pop_back();
        expect = Expect::AfterValue;
        continue;
      }
      // The first element gets its line break only now, once the container is known not to be
      // empty; c is then read below under the new state.
      newLine();
      expect = inObject ? Expect::Key : Expect::Value;
    }
    if (expect == Expect::Key) {
      if (c != '"' || !in.String()) return false;
      in.SkipBlanks();
      if (in.AtEnd() || in.Peek() != ':') return false;
      ++in.i;
      out += ": ";
      expect = Expect::Value;
      continue;
    }
    if (c == '{' || c == '[') {
      // Tested before the push: with 256 open, the next bracket is refused, the same limit as in
      // the parser.
      if (open.size() >= kMaxJsonDepth) return false;
      out += c;
      ++in.i;
      open.push_back(c);
      expect = Expect::FirstElement;
      continue;
    }
    const bool scanned = c == '"' ? in.String() : (c == '-' || IsDigit(c)) ? in.Number() : in.Literal();
    if (!scanned) return false;
    expect = Expect::AfterValue;
  }
  // Only blanks may follow the value; they are kept.
  std::size_t end = in.i;
  while (end > 0 && IsBlank(text[end - 1])) --end;
  if (!in.AtEnd()) return false;
  // The scan is at the end of text here, so this appends just the trailing blanks: for "1 \n",
  // in.i is 3 and end is 1.
  out.append(text.substr(end));
  // The trailing blanks were added after the last check in the loop.
  return out.size() <= maxOutput;
}

}  // namespace quarvel::tool
