#pragma once

// The schema migration scripts of both backends, compiled into the program from
// sqlite/*.sql and postgresql/*.sql beside this header.

#include <span>
#include <string_view>

namespace quarvel::store::migrations {

struct Script {
  std::string_view id;    // the file name, "0000_init.sql"
  std::string_view text;  // the whole file
};

// Every script of the set, sorted by id text.
std::span<const Script> SqliteScripts();
std::span<const Script> PostgresqlScripts();

}  // namespace quarvel::store::migrations
