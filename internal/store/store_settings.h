#pragma once
// What the store needs of the server's configuration: the backend and how to reach it. The program
// that opens the store builds it (srv::StoreSettingsOf); the store reads nothing else of it.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/store/sql.h"

namespace quarvel::store {

struct PostgresqlSettings {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;
  std::string dbname;
};

struct StoreSettings {
  Backend backend = Backend::Sqlite;
  // The configuration folder: the files of an imported SQLite database move below it.
  std::string configDir;
  // The SQLite database file, also the one a move to PostgreSQL imports.
  std::string sqliteFile;
  // The SQLite section of the configuration when there is one: temporary tables in memory (true) or in files.
  std::optional<bool> sqliteMemoryTempStore;
  // Empty values when the configuration has no PostgreSQL section.
  PostgresqlSettings postgresql;
};

}  // namespace quarvel::store
