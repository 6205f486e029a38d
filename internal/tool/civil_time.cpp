/*
 * Converts calendar dates to and from their ten-character text. ParseCivilTime does the checking,
 * and the other two readers differ only in how they treat its nullopt: one falls back to the zero
 * date, the other throws.
 */
#include "internal/tool/civil_time.h"

#include <cstdio>

#include "internal/service/serviceerror/error.h"

namespace quarvel::tool {
namespace {

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The caller makes sure that pos + n lies within the text.
bool ReadDigits(std::string_view text, std::size_t pos, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string CivilTime::String() const {
  char buf[32];
  // Zero padding keeps the form readable by ParseCivilTime: year 1 gives "0001-01-01".
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::optional<CivilTime> ParseCivilTime(std::string_view text) {
  CivilTime c;
  // The size is tested first, so the fixed positions used from here on exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!ReadDigits(text, 0, 4, c.year) || !ReadDigits(text, 5, 2, c.month) || !ReadDigits(text, 8, 2, c.day))
    return std::nullopt;
  // The month range is tested before DaysInMonth uses it; 2023-02-29 fails on the day.
  if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month)) return std::nullopt;
  return c;
}

CivilTime MustStringToCivilTime(std::string_view text) { return ParseCivilTime(text).value_or(CivilTime{}); }

void CivilTimeFromJsonText(std::string_view text, CivilTime& value) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty() || text == "null") return;
  const auto parsed = ParseCivilTime(text);
  if (!parsed) throw Error("parsing time \"" + std::string(text) + "\" as \"2006-01-02\": cannot parse date");
  value = *parsed;
}

}  // namespace quarvel::tool
