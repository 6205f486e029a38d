#pragma once
// Statement fragments derived from a row record's column list, so that a table's columns are
// written once (in the record) rather than again in every select and insert.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarvel::store {

// A 64-bit integer column of the select list. The SQLite driver reads a column declared
// "integer" as 32 bits, which cuts nanosecond times; the cast makes it read all 64 (PostgreSQL
// is unchanged).
inline std::string Int64Column(std::string_view qualified, std::string_view name) {
  return "CAST(" + std::string(qualified) + " AS bigint) AS " + std::string(name);
}

// "a.col1, a.col2, ..." (no prefix for an empty alias), 64-bit members cast as above.
template <class E>
std::string ColumnList(std::string_view alias) {
  std::string text;
  const E probe{};
  E::Columns(probe, [&](const char* name, const auto& member) {
    using T = std::remove_cvref_t<decltype(member)>;
    if (!text.empty()) text += ", ";
    std::string qualified = alias.empty() ? std::string(name) : std::string(alias) + "." + name;
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>>)
      text += Int64Column(qualified, name);
    else
      text += qualified;
  });
  return text;
}

// "INSERT INTO table (col1, col2, ...) VALUES (:col1, :col2, ...)": every column of the record.
template <class E>
std::string InsertStatement(std::string_view table) {
  std::string columns;
  std::string values;
  const E probe{};
  E::Columns(probe, [&](const char* name, const auto&) {
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += name;
    values.append(":").append(name);
  });
  return "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + values + ")";
}

}  // namespace quarvel::store
