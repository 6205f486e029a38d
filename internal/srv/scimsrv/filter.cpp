/*
 * Parses the equality filters of list requests and the member selectors of patch paths. A filter
 * is first cut at its joining words and each piece is then matched as a complete term, so one bad
 * piece refuses the whole filter. The scanning works on views into the caller's text, while the
 * results are copies. Letter case is folded for ASCII only, without regard to the locale.
 */
#include "internal/srv/scimsrv/filter.h"

#include <cstddef>

namespace quarvel::scimsrv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAttrChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '$' ||
         c == '-';
}

// "and" in any case at i, with white space on both sides.
bool IsAndAt(std::string_view text, std::size_t i) {
  return i > 0 && i + 3 < text.size() && IsBlank(text[i - 1]) && Lower(text[i]) == 'a' &&
         Lower(text[i + 1]) == 'n' && Lower(text[i + 2]) == 'd' && IsBlank(text[i + 3]);
}

// Returns at least one piece, even for empty text, and leaves the blanks in place for ParseTerm to
// skip. An empty piece is kept as well, so that ParseTerm refuses it.
std::vector<std::string_view> SplitAtAnd(std::string_view text) {
  std::vector<std::string_view> terms;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (IsAndAt(text, i)) {
      terms.push_back(text.substr(start, i - start));
      // With "a and b" the word is at 2: the piece is "a ", start becomes 5 and i becomes 4, which
      // the loop moves to 5. The blank after the word stays unread, so it can also stand before
      // another "and".
      start = i + 3;
      i += 2;
    }
  }
  terms.push_back(text.substr(start));
  return terms;
}

// Only text is folded, so word must be given in lower case.
bool StartsWithIgnoreCase(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (Lower(text[at + k]) != word[k]) return false;
  return true;
}

// The selector at i (just after "members["); none when it is not one.
std::optional<std::string> SelectorAt(std::string_view p, std::size_t i) {
  // Advances i and tells whether it moved, which lets one helper serve both optional and required
  // white space.
  const auto blanks = [&] {
    const std::size_t from = i;
    while (i < p.size() && IsBlank(p[i])) ++i;
    return i > from;
  };
  blanks();
  if (!StartsWithIgnoreCase(p, i, "value")) return std::nullopt;
  i += 5;
  if (!blanks() || !StartsWithIgnoreCase(p, i, "eq")) return std::nullopt;
  i += 2;
  if (!blanks() || i >= p.size() || p[i] != '"') return std::nullopt;
  const std::size_t close = p.find('"', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string id(p.substr(i + 1, close - i - 1));
  i = close + 1;
  blanks();
  if (i >= p.size() || p[i] != ']') return std::nullopt;
  return id;
}

// One term; none when it does not match.
std::optional<FilterTerm> ParseTerm(std::string_view t) {
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    const std::size_t from = i;
    while (i < t.size() && IsBlank(t[i])) ++i;
    return i > from;
  };
  skipBlanks();
  const std::size_t attrStart = i;
  // Starts true and is set again by each ":", so a leading, a doubled and a trailing ":" are all
  // refused.
  bool segmentEmpty = true;
  for (; i < t.size() && (IsAttrChar(t[i]) || t[i] == ':'); ++i) {
    if (t[i] == ':') {
      if (segmentEmpty) return std::nullopt;
      segmentEmpty = true;
    } else {
      segmentEmpty = false;
    }
  }
  if (segmentEmpty) return std::nullopt;  // no attribute, or one ending with ":"
  const std::string_view attribute = t.substr(attrStart, i - attrStart);
  if (!skipBlanks()) return std::nullopt;
  if (i + 2 > t.size() || Lower(t[i]) != 'e' || Lower(t[i + 1]) != 'q') return std::nullopt;
  i += 2;
  if (!skipBlanks()) return std::nullopt;
  if (i >= t.size() || t[i] != '"') return std::nullopt;
  const std::size_t close = t.find('"', i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = t.substr(i + 1, close - i - 1);
  i = close + 1;
  skipBlanks();
  // The value ended at the first double quote after the opening one, so `"a\"b"` fails here on the
  // leftover `b"`.
  if (i != t.size()) return std::nullopt;
  return FilterTerm{NormalizeScimAttr(attribute), std::string(value)};
}

}  // namespace

std::optional<std::vector<FilterTerm>> ParseScimFilter(std::string_view text) {
  std::vector<FilterTerm> terms;
  for (const std::string_view part : SplitAtAnd(text)) {
    auto term = ParseTerm(part);
    if (!term) return std::nullopt;
    terms.push_back(std::move(*term));
  }
  return terms;
}

std::optional<std::string> ParseMemberSelector(std::string_view path) {
  constexpr std::string_view kOpen = "members[";
  // A malformed selector does not end the search; the next "members[" is tried.
  for (std::size_t at = 0; at + kOpen.size() <= path.size(); ++at)
    if (StartsWithIgnoreCase(path, at, kOpen))
      if (auto id = SelectorAt(path, at + kOpen.size())) return id;
  return std::nullopt;
}

std::string NormalizeScimAttr(std::string_view name) {
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  // The last ":" counts, because a schema URN holds several.
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  std::string out(name);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace quarvel::scimsrv
