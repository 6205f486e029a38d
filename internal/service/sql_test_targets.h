/*
 * Builds database definitions for tests from environment variables. One shared function reads the
 * connection values under a prefix, and a thin wrapper for each server fixes the prefix and the
 * default type. An unset or empty HOST gives no target at all.
 */
#pragma once
// The target databases of the SQL tests: the PostgreSQL and MariaDB test servers
// (scripts/test-services.sh), as database definitions; none outside `make test`.
#include <cstdlib>
#include <optional>
#include <string>

#include "apiV1/modelV1/databases.h"

namespace quarvel::service::sqltest {

// Unset and empty variables look the same to the callers.
inline std::string Env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr ? v : "";
}

// prefix "QUARVEL_TEST_PG_" or "QUARVEL_TEST_MARIADB_".
inline std::optional<model::DatabaseNew> TargetFromEnv(const std::string& prefix, model::DatabaseType type,
                                                       const std::string& name) {
  if (Env(prefix + "HOST").empty()) return std::nullopt;
  model::DatabaseNew d;
  d.databaseType = type;
  d.name = name;
  // The reference names the base part of d, so the section filled through it lands in the returned
  // value.
  model::DatabaseEdit& edit = d;
  model::WithDatabaseSection(type, edit, [&](auto& section) {
    auto& s = section.emplace();
    s.host = Env(prefix + "HOST");
    // Once HOST is set, PORT must hold a number, since std::stoll throws on empty text.
    s.port = std::stoll(Env(prefix + "PORT"));
    s.user = Env(prefix + "USER");
    s.password = Env(prefix + "PASSWORD");
    // Sections without a dbname field skip this at compile time.
    if constexpr (requires { s.dbname; })
      s.dbname = Env(prefix + "DATABASE").empty() ? std::string("postgres") : Env(prefix + "DATABASE");
  });
  return d;
}

inline std::optional<model::DatabaseNew> PostgresqlTarget(const std::string& name = "pg") {
  return TargetFromEnv("QUARVEL_TEST_PG_", model::DatabaseType::Postgresql, name);
}
inline std::optional<model::DatabaseNew> MariadbTarget(const std::string& name = "maria",
                                                       model::DatabaseType type = model::DatabaseType::Mariadb) {
  return TargetFromEnv("QUARVEL_TEST_MARIADB_", type, name);
}

}  // namespace quarvel::service::sqltest
