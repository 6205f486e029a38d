#pragma once
// Statement fragments derived from a row record's column list, so that a table's columns are
// written once (in the record) rather than again in every select and insert.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "internal/store/sql.h"

namespace quarvel::store {

// The part of a list read that its filter decides: the joins, the WHERE clause and its parameters.
struct Selection {
  std::string joins;
  std::string where = "WHERE 1>0 ";
  Params params;
};

// "a.col1, a.col2, ..." (no prefix for an empty alias).
template <class E>
std::string ColumnList(std::string_view alias) {
  std::string text;
  const E probe{};
  E::Columns(probe, [&](const char* name, const auto&) {
    if (!text.empty()) text += ", ";
    if (!alias.empty()) text.append(alias).append(".");
    text += name;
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

// "UPDATE table SET a = :a, b = :b WHERE key = :key", every column but the key and the fixed ones
// (no WHERE for an empty key: the single row of a settings table).
template <class E>
std::string UpdateStatement(std::string_view table, std::string_view key, std::initializer_list<std::string_view> fixed) {
  std::string set;
  const E probe{};
  E::Columns(probe, [&](const char* name, const auto&) {
    if (name == key || std::find(fixed.begin(), fixed.end(), name) != fixed.end()) return;
    if (!set.empty()) set += ", ";
    set += std::string(name) + " = :" + name;
  });
  std::string sql = "UPDATE " + std::string(table) + " SET " + set;
  if (!key.empty()) sql += " WHERE " + std::string(key) + " = :" + std::string(key);
  return sql;
}

}  // namespace quarvel::store
