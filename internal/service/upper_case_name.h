#pragma once
// Names of task parameters and project constants: upper-cased, then 1 to 240 bytes matching
// "^[A-Z][A-Z_0-9]*$".
#include <string>
#include <string_view>

namespace quarvel::service {

inline constexpr std::size_t kMaxUpperCaseNameLength = 240;

// The upper-case form, character by character. Only letters whose upper case is ASCII change
// (a-z, and the dotless i and the long s); any other character stays, and then fails the rule.
std::string ToUpperCaseName(std::string_view name);

// The rule, on a name already upper-cased.
bool IsUpperCaseName(std::string_view name);

}  // namespace quarvel::service
