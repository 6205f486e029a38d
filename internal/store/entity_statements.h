#pragma once
// Statement texts made from a row record's column list, so that a table's select list, insert and
// update name the same columns as the record. Build them once (a static local) and reuse them.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/store/column_list.h"

namespace quarvel::store {

// "p.a, p.b, p.c" (without prefix: "a, b, c"), 64-bit integer members read in full (Int64Column).
template <class E>
std::string EntitySelectList(std::string_view prefix = "") {
  std::string out;
  E probe{};
  E::Columns(probe, [&](const char* name, auto& member) {
    using T = std::remove_cvref_t<decltype(member)>;
    if (!out.empty()) out += ", ";
    const std::string qualified = std::string(prefix) + name;
    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>>)
      out += Int64Column(qualified, name);
    else
      out += qualified;
  });
  return out;
}

// "INSERT INTO table (a, b) VALUES (:a, :b)".
template <class E>
std::string EntityInsertStatement(std::string_view table) {
  return InsertStatement<E>(table);
}

// "UPDATE table SET a = :a, b = :b WHERE key = :key", every column but the key and the fixed ones.
template <class E>
std::string EntityUpdateStatement(std::string_view table, std::string_view key, std::initializer_list<std::string_view> fixed) {
  std::string set;
  E probe{};
  E::Columns(probe, [&](const char* name, auto&) {
    if (name == key || std::find(fixed.begin(), fixed.end(), name) != fixed.end()) return;
    if (!set.empty()) set += ", ";
    set += std::string(name) + " = :" + name;
  });
  return "UPDATE " + std::string(table) + " SET " + set + " WHERE " + std::string(key) + " = :" + std::string(key);
}

}  // namespace quarvel::store
