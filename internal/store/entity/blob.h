#pragma once
// Raw bytes of a blob (SQLite) or bytea (PostgreSQL) column: bound as they are, read through
// Store::HexColumn.
#include <string>

namespace quarvel::entity {

struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};

}  // namespace quarvel::entity
