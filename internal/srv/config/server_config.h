#pragma once
// The configuration folder and its saved settings ("config.json"), plus this run's
// command-line overrides, which live in memory only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::config {

inline constexpr const char* kBackendSqlite = "SQLITE";
inline constexpr const char* kBackendPostgresql = "POSTGRESQL";

// Executions running at once: the default, and the accepted range of "maxRunningExecutions".
inline constexpr std::int64_t kDefaultMaxRunningExecutions = 100;
inline constexpr std::int64_t kMinMaxRunningExecutions = 1;
inline constexpr std::int64_t kMaxMaxRunningExecutions = 10'000;

struct SqliteBackendDatabase {
  bool useMemoryTempStoreFg = false;
};

struct PostgresqlBackendDatabase {
  std::string host;
  std::int64_t port = 0;
  std::string user;
  std::string password;
  std::string dbname;
};

struct AesSecretEncryption {
  std::string key;  // 32 raw bytes
};

// The content of "config.json".
struct ServerEditableConfig {
  std::int64_t port = 0;
  std::int64_t timeout = 0;
  std::string backendDatabaseType;
  std::optional<SqliteBackendDatabase> sqliteBackendDatabase;
  std::optional<PostgresqlBackendDatabase> postgresqlBackendDatabase;
  std::string secretEncryptionType;
  std::optional<AesSecretEncryption> aesSecretEncryption;
  std::optional<std::int64_t> maxRunningExecutions;  // absent: kDefaultMaxRunningExecutions
  // Calendar URLs may point to loopback, link-local and private-range addresses (absent: false).
  std::optional<bool> allowPrivateNetworkUrlsFg;
};

// Parses the text of "config.json"; throws on invalid JSON, wrong value types or a key that is not base64.
ServerEditableConfig ParseServerEditableConfig(const std::string& text);
// The text written to "config.json": tab-indented JSON, no trailing line break.
std::string SerializeServerEditableConfig(const ServerEditableConfig& config);

struct NormalisedConfig {
  ServerEditableConfig config;
  bool changed = false;
};
// Fills defaults and clamps values. No read settings: a new configuration (AES with a fresh key).
// Ends the process on an AES section without a valid 32-byte key, and on a maxRunningExecutions
// outside its range.
NormalisedConfig NewServerEditableConfig(const std::optional<ServerEditableConfig>& read);

class ServerConfig {
 public:
  ServerConfig(std::string configDir, bool debugMode) : configDir_(std::move(configDir)), debugMode_(debugMode) {}

  const std::string& ConfigDir() const { return configDir_; }
  bool DebugMode() const { return debugMode_; }
  std::string GetCompleteConfigFilename() const;
  std::string GetCompleteConfigSqliteDbFilename() const;
  std::string GetLogsFolder() const;

  // Writes "config.json" atomically (mode 0600); ends the process on failure.
  void Save() const;
  // Save in two steps, for a caller that makes another change durable in between: PrepareSave
  // writes the settings to a new temporary file beside "config.json" (mode 0600), syncs it and
  // gives its path; CompleteSave renames that file over "config.json". Both throw on failure and
  // leave the temporary file to the caller.
  std::string PrepareSave() const;
  void CompleteSave(const std::string& temporaryFile) const;

  std::int64_t RunPort() const { return forcedPort_.value_or(editable_.port); }
  // Saves a new port; prints "Server port updated" when it changed.
  void SetPort(std::int64_t port);
  // Records the new encryption type (and key, for AES) and saves.
  void SetSecretEncryption(const std::string& type, const std::optional<config::AesSecretEncryption>& aes);

  std::int64_t Timeout() const { return editable_.timeout; }
  bool AllowPrivateNetworkUrls() const { return editable_.allowPrivateNetworkUrlsFg.value_or(false); }
  std::int64_t MaxRunningExecutions() const { return editable_.maxRunningExecutions.value_or(kDefaultMaxRunningExecutions); }
  const std::string& BackendDatabaseType() const { return editable_.backendDatabaseType; }
  const std::optional<config::SqliteBackendDatabase>& SqliteBackendDatabase() const { return editable_.sqliteBackendDatabase; }
  const std::optional<config::PostgresqlBackendDatabase>& PostgresqlBackendDatabase() const {
    return editable_.postgresqlBackendDatabase;
  }
  const std::string& SecretEncryptionType() const { return editable_.secretEncryptionType; }
  const std::optional<config::AesSecretEncryption>& AesSecretEncryption() const { return editable_.aesSecretEncryption; }
  // The key of the AES section; empty without one.
  std::string_view AesKey() const {
    return editable_.aesSecretEncryption ? std::string_view(editable_.aesSecretEncryption->key) : std::string_view();
  }
  const ServerEditableConfig& Editable() const { return editable_; }
  void SetEditable(ServerEditableConfig editable) { editable_ = std::move(editable); }

  // Overrides of this run, never saved.
  void SetForcedPort(std::int64_t port) { forcedPort_ = port; }
  void SetExternalUrl(std::string v) { externalUrl_ = std::move(v); }
  void SetMainOidcAuthProviderName(std::string v) { mainOidcAuthProviderName_ = std::move(v); }
  void SetMainOidcAuthProviderClientId(std::string v) { mainOidcAuthProviderClientId_ = std::move(v); }
  void SetMainOidcAuthProviderClientSecret(std::string v) { mainOidcAuthProviderClientSecret_ = std::move(v); }
  void SetMainOidcAuthProviderDiscoveryEndpoint(std::string v) { mainOidcAuthProviderDiscoveryEndpoint_ = std::move(v); }
  void SetDisableLocalCommandTasks(bool v) { disableLocalCommandTasks_ = v; }
  void SetDisableAnsiblePlaybookTasks(bool v) { disableAnsiblePlaybookTasks_ = v; }
  const std::optional<std::int64_t>& ForcedPort() const { return forcedPort_; }
  const std::optional<std::string>& ExternalUrl() const { return externalUrl_; }
  const std::optional<std::string>& MainOidcAuthProviderName() const { return mainOidcAuthProviderName_; }
  const std::optional<std::string>& MainOidcAuthProviderClientId() const { return mainOidcAuthProviderClientId_; }
  const std::optional<std::string>& MainOidcAuthProviderClientSecret() const { return mainOidcAuthProviderClientSecret_; }
  const std::optional<std::string>& MainOidcAuthProviderDiscoveryEndpoint() const {
    return mainOidcAuthProviderDiscoveryEndpoint_;
  }
  bool DisableLocalCommandTasks() const { return disableLocalCommandTasks_; }
  bool DisableAnsiblePlaybookTasks() const { return disableAnsiblePlaybookTasks_; }
  // The password of the default administrator made when no enabled administrator exists; absent
  // means the built-in default. Never logged.
  void SetInitialAdminPassword(std::optional<std::string> v) { initialAdminPassword_ = std::move(v); }
  const std::optional<std::string>& InitialAdminPassword() const { return initialAdminPassword_; }

 private:
  std::string configDir_;
  bool debugMode_;
  ServerEditableConfig editable_;
  std::optional<std::int64_t> forcedPort_;
  std::optional<std::string> externalUrl_;
  std::optional<std::string> mainOidcAuthProviderName_;
  std::optional<std::string> mainOidcAuthProviderClientId_;
  std::optional<std::string> mainOidcAuthProviderClientSecret_;
  std::optional<std::string> mainOidcAuthProviderDiscoveryEndpoint_;
  bool disableLocalCommandTasks_ = false;
  bool disableAnsiblePlaybookTasks_ = false;
  std::optional<std::string> initialAdminPassword_;
};

inline constexpr const char* kAdminPasswordVariable = "QUARVEL_ADMIN_PASSWORD";
inline constexpr const char* kDefaultAdminPassword = "brisket";

// The value of QUARVEL_ADMIN_PASSWORD (absent when unset or empty), removed from the process
// environment so that no child process inherits it. Call before any other thread starts.
std::optional<std::string> TakeInitialAdminPasswordFromEnvironment();

// Loads the configuration folder: creates it and "logs" when missing, reads, normalises and
// (when anything changed) saves "config.json". Every failure ends the process.
ServerConfig NewServerConfig(std::string configDir, bool debugMode);

}  // namespace quarvel::config
