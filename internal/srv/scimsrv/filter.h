#pragma once
// The SCIM list filter this server understands: terms `attribute eq "value"` joined by `and`.
//
// The text is split at every "and" (any letter case) that stands outside double quotes with a
// blank, tab, line feed or carriage return right before and after it; inside quotes a backslash
// makes the next character ordinary. Each term is: optional white space, an attribute path of
// segments joined by ":" (each segment ASCII letters, digits, "_", ".", "$" or "-"), white space,
// "eq" in any letter case, white space, a value in double quotes holding no double quote (taken
// as written, no unescaping), optional white space. Anything else ("or", "sw", "not", brackets,
// an unquoted value) is refused.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::scimsrv {

struct FilterTerm {
  std::string attribute;  // normalised (NormalizeScimAttr)
  std::string value;
};

// The terms in order; none when the text is not of the form above.
std::optional<std::vector<FilterTerm>> ParseScimFilter(std::string_view text);

// The id that a patch path selects with `members[value eq "id"]` (found anywhere in the path; letters
// in any case, white space optional inside the brackets and required around "eq"); none without.
std::optional<std::string> ParseMemberSelector(std::string_view path);

// Trimmed, lower-cased and cut after its last ":", so that a name qualified with its schema
// ("urn:ietf:params:scim:schemas:core:2.0:User:userName") becomes the bare one ("username").
std::string NormalizeScimAttr(std::string_view name);

}  // namespace quarvel::scimsrv
