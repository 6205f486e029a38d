/*
 * Copies the database settings out of the loaded configuration into the structure the store takes.
 */
#include "internal/srv/config/store_settings.h"

namespace quarvel::config {

store::StoreSettings StoreSettingsOf(const ServerConfig& config) {
  store::StoreSettings s;
  // Anything other than exactly "SQLITE" selects PostgreSQL, so the configuration should be
  // normalised before it gets here.
  s.backend = config.BackendDatabaseType() == kBackendSqlite ? store::Backend::Sqlite : store::Backend::Postgresql;
  s.configDir = config.ConfigDir();
  s.sqliteFile = config.GetCompleteConfigSqliteDbFilename();
  if (const auto& sqlite = config.SqliteBackendDatabase()) s.sqliteMemoryTempStore = sqlite->useMemoryTempStoreFg;
  if (const auto& pg = config.PostgresqlBackendDatabase()) s.postgresql = {pg->host, pg->port, pg->user, pg->password, pg->dbname};
  return s;
}

}  // namespace quarvel::config
