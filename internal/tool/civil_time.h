#pragma once
// A date without time of day: year, month, day. Text form YYYY-MM-DD; the zero value is 0001-01-01.
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::tool {

struct CivilTime {
  int year = 1;
  int month = 1;
  int day = 1;

  std::string String() const;
  bool IsZero() const { return year == 1 && month == 1 && day == 1; }
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
  friend auto operator<=>(const CivilTime&, const CivilTime&) = default;
};

// Parses YYYY-MM-DD (a real calendar date); nullopt otherwise.
std::optional<CivilTime> ParseCivilTime(std::string_view text);
// Parses a date; a text that is not one gives the zero value.
CivilTime MustStringToCivilTime(std::string_view text);
// Parses the JSON text of a date: quotes at both ends are stripped, an empty text or null
// leaves the value unchanged; throws on anything that is not a date.
void CivilTimeFromJsonText(std::string_view text, CivilTime& value);

// nlohmann/json conversions (found by argument-dependent lookup).
template <class Json>
void to_json(Json& j, const CivilTime& c) {
  j = c.String();
}
template <class Json>
void from_json(const Json& j, CivilTime& c) {
  if (j.is_null()) return;
  CivilTimeFromJsonText(j.template get<std::string>(), c);
}

}  // namespace quarvel::tool
