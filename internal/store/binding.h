#pragma once
// Rows read into row records by column name, and row records bound as ":column" parameters.
//
// Each row record names its columns once:
//   template <class Self, class V> static void Columns(Self& e, V&& v) { v("task_id", e.TaskId); ... }
// The same list serves reading (every column of the result must have a member and the reverse)
// and binding (each member becomes the parameter named after its column).
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/error.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/store/sql.h"

namespace quarvel::store {

template <class T>
void ReadColumn(const Row& row, std::size_t i, T& out) {
  if constexpr (requires { entity::FromColumn(std::optional<std::string>{}, out); }) {
    if (row.IsNull(i)) return entity::FromColumn(std::nullopt, out);
    if (!row.IsText(i)) throw Error(entity::ErrTypeAssertionToString);
    entity::FromColumn(row.Text(i), out);
  } else if constexpr (requires { out.has_value(); out.reset(); }) {
    if (row.IsNull(i)) {
      out.reset();
    } else {
      typename T::value_type v{};
      ReadColumn(row, i, v);
      out = std::move(v);
    }
  } else {
    if (row.IsNull(i)) throw Error("column " + row.Name(i) + " is NULL");
    if constexpr (std::is_same_v<T, std::string>) out = row.Text(i);
    else if constexpr (std::is_same_v<T, bool>) out = row.Int(i) != 0;
    else if constexpr (std::is_integral_v<T>) out = static_cast<T>(row.Int(i));
    else if constexpr (std::is_floating_point_v<T>) out = row.Real(i);
    else if constexpr (std::is_same_v<T, entity::Blob>) out = entity::Blob{row.Bytes(i)};
    else static_assert(sizeof(T) == 0, "no column reading for this type");
  }
}

template <class T>
SqlValue ToSqlValue(const T& v) {
  if constexpr (requires { entity::ToColumn(v); }) {
    const std::optional<std::string> text = entity::ToColumn(v);
    return text ? SqlValue(*text) : SqlValue();
  } else if constexpr (requires { v.has_value(); }) {
    return v ? ToSqlValue(*v) : SqlValue();
  } else if constexpr (std::is_same_v<T, bool>) {
    return SqlValue(v);
  } else if constexpr (std::is_integral_v<T>) {
    return SqlValue(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return SqlValue(static_cast<double>(v));
  } else {
    return SqlValue(v);
  }
}

// Reads rows into records (fresh ones: a member whose column is NULL keeps its default); the
// column positions are found once, on the first row.
template <class E>
class EntityReader {
 public:
  void Read(const Row& row, E& e) {
    if (index_.empty()) Locate(row);
    std::size_t k = 0;
    E::Columns(e, [&](const char*, auto& member) { ReadColumn(row, index_[k++], member); });
  }

 private:
  void Locate(const Row& row) {
    const std::size_t n = row.Size();
    std::vector<bool> used(n);
    index_.reserve(n);
    E probe{};
    // Queries mostly select the columns in the record's order: each search starts where the
    // previous column was found.
    std::size_t next = 0;
    E::Columns(probe, [&](const char* name, auto&) {
      std::size_t tried = 0;
      while (tried < n && row.Name((next + tried) % n) != name) ++tried;
      if (tried == n) throw Error(std::string("missing column ") + name);
      const std::size_t i = (next + tried) % n;
      used[i] = true;
      index_.push_back(i);
      next = i + 1;
    });
    for (std::size_t i = 0; i < used.size(); ++i)
      if (!used[i]) throw Error("column " + row.Name(i) + " has no destination");
  }
  std::vector<std::size_t> index_;
};

// The record's members as parameters named after their columns.
template <class E>
Params EntityParams(const E& e) {
  Params p;
  E::Columns(e, [&](const char* name, const auto& member) { p.Set(name, ToSqlValue(member)); });
  return p;
}

// The one row of a query; ErrItemNotFound when there is none. ctx as for Tx::Query.
template <class E>
E NamedGet(Tx& tx, std::string_view sql, const Params& params,
           const tool::Context& ctx = tool::Context::Background()) {
  EntityReader<E> reader;
  std::optional<E> found;
  tx.Query(sql, params, [&](const Row& row) {
    if (!found) reader.Read(row, found.emplace());
  }, ctx);
  if (!found) throw Error(serviceerror::ErrItemNotFound);
  return std::move(*found);
}

// Every row of a query, in order; ctx as for Tx::Query.
template <class E>
std::vector<E> NamedSelect(Tx& tx, std::string_view sql, const Params& params,
                           const tool::Context& ctx = tool::Context::Background()) {
  EntityReader<E> reader;
  std::vector<E> rows;
  tx.Query(sql, params, [&](const Row& row) { reader.Read(row, rows.emplace_back()); }, ctx);
  return rows;
}

// The integer of the first row's first column; errorText when the query gives no row.
std::int64_t NamedCount(Tx& tx, std::string_view sql, const Params& params, std::string_view errorText,
                        const tool::Context& ctx = tool::Context::Background());

// Runs a statement with the record's members bound by column name.
template <class E>
void ExecEntity(Tx& tx, std::string_view sql, const E& e) {
  tx.Exec(sql, EntityParams(e));
}

}  // namespace quarvel::store
