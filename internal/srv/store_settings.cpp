/*
 * Copies the backend choice, the folder and file locations and the connection data out of the
 * server configuration into the plain settings a store is opened with.
 */
#include "internal/srv/store_settings.h"

namespace quarvel::srv {

store::StoreSettings StoreSettingsOf(const config::ServerConfig& config) {
  store::StoreSettings s;
  s.backend = config.BackendDatabaseType() == config::kBackendSqlite ? store::Backend::Sqlite : store::Backend::Postgresql;
  s.configDir = config.ConfigDir();
  s.sqliteFile = config.GetCompleteConfigSqliteDbFilename();
  // Without this section the settings keep their own default.
  if (const auto& sqlite = config.SqliteBackendDatabase()) s.sqliteMemoryTempStore = sqlite->useMemoryTempStoreFg;
  if (const auto& pg = config.PostgresqlBackendDatabase()) s.postgresql = {pg->host, pg->port, pg->user, pg->password, pg->dbname};
  return s;
}

}  // namespace quarvel::srv
