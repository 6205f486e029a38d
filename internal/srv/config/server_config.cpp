/*
 * Reads, completes and stores the server's settings, kept as config.json in the configuration
 * folder. At start the folders are made first, then the file is parsed, gaps and out-of-range
 * values are filled in, and the result is written back only if that changed something. Each save
 * goes to a temporary file that is synced and then renamed over the old one, so a reader finds
 * either the old or the new text. Helpers report errors by throwing; the start-up code and Save
 * turn them into a fatal log entry.
 */
#include "internal/srv/config/server_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/secrettool/secret.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/json_parse.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::config {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The port and timeout used for a new configuration and for a stored value of 0.
constexpr std::int64_t kDefaultPort = 6700;
constexpr std::int64_t kDefaultTimeout = 600;
constexpr const char* kLoopbackHost = "localhost";

// Treats a key set to null like a missing key, so the readers below leave their default untouched
// in both cases. The pointer leads into j and is valid only as long as j is.
const json* Field(const json& j, const char* key) {
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

void ReadInt(const json& j, const char* key, std::int64_t& out) {
  const json* v = Field(j, key);
  if (v == nullptr) return;
  // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
  // conversion, so it is refused. A number with a fraction, such as 6700.5, is no integer and is
  // refused as well.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
    out = v->get<std::int64_t>();
    return;
  }
  throw Error(std::string("json: cannot read ") + v->dump() + " into the integer field " + key);
}

void ReadText(const json& j, const char* key, std::string& out) {
  const json* v = Field(j, key);
  if (v == nullptr) return;
  if (!v->is_string()) throw Error(std::string("json: cannot read ") + v->dump() + " into the text field " + key);
  out = v->get<std::string>();
}

void ReadBool(const json& j, const char* key, bool& out) {
  const json* v = Field(j, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) throw Error(std::string("json: cannot read ") + v->dump() + " into the boolean field " + key);
  out = v->get<bool>();
}

// Gives nullptr for a missing or null block, and throws for a value of another type, so the caller
// can use the result as an object without a further test.
const json* ReadObject(const json& j, const char* key) {
  const json* v = Field(j, key);
  if (v != nullptr && !v->is_object()) throw Error(std::string("json: cannot read ") + v->dump() + " into the object " + key);
  return v;
}

// Writes content to a new temporary file beside path (mode 0600) and syncs it; gives its name.
std::string WriteTemporaryFile(const std::string& path, const std::string& content) {
  // mkstemp replaces the six X in place, so tmp holds the real name afterwards. The file lies
  // beside its target because rename works only within one file system.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());  // mode 0600
  if (fd < 0) throw Error("open " + tmp + ": " + std::strerror(errno));
  const auto fail = [&](const char* what) {
    // errno is saved first, since close and unlink may overwrite it before the message is built.
    const int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Error(std::string(what) + " " + tmp + ": " + std::strerror(err));
  };
  // write may take only a part: with 100 bytes and a first result of 60, off becomes 60 and the
  // next round sends the remaining 40. A call interrupted by a signal is simply repeated.
  for (std::size_t off = 0; off < content.size();) {
    const ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write");
    off += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename; otherwise a crash could leave the new name
  // pointing to an incomplete file.
  if (::fsync(fd) != 0) fail("sync");
  if (::close(fd) != 0) {
    ::unlink(tmp.c_str());
    throw Error("close " + tmp + ": " + std::strerror(errno));
  }
  return tmp;
}

// Moves the temporary file over path and makes the rename itself durable.
void RenameIntoPlace(const std::string& tmp, const std::string& path) {
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw Error("rename " + tmp + ": " + std::strerror(errno));
  const int dir = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Creates a missing folder (mode 0700). The access failure is logged with the attribute the
// caller names: the error text, or the folder's path.
void EnsureFolder(const std::string& folder, bool withParents, const char* createdMessage, const char* createError,
                  const char* accessError, bool accessAttrIsPath) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) return;
  // Only a missing folder may be created. Any other failure of stat, such as a denied access, is
  // reported as an access error.
  if (errno != ENOENT) {
    if (accessAttrIsPath) tool::Fatal(tool::DefaultLogger(), accessError, {{"logs_folder", folder}});
    tool::Fatal(tool::DefaultLogger(), accessError, {{"error", std::strerror(errno)}});
  }
  tool::DefaultLogger().Info(createdMessage, {{"folder", folder}});
  std::error_code ec;
  if (withParents) {
    // Parents are created private too: the folder holds keys and the database.
    fs::path partial;
    // Builds the path part by part: /var/lib/quarvel gives /, /var, /var/lib and then the full
    // path. Parts that exist answer EEXIST, which is ignored, so their permissions stay as they
    // are.
    for (const auto& part : fs::path(folder)) {
      partial /= part;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
        tool::Fatal(tool::DefaultLogger(), createError, {{"error", std::strerror(errno)}});
    }
  } else if (::mkdir(folder.c_str(), 0700) != 0) {
    tool::Fatal(tool::DefaultLogger(), createError, {{"error", std::strerror(errno)}});
  }
}

}  // namespace

// Turns the text into settings without judging them: a wrong type throws, while ranges and missing
// values are left to NewServerEditableConfig. A text that is just null counts as settings with
// nothing set.
ServerEditableConfig ParseServerEditableConfig(const std::string& text) {
  const json j = tool::ParseJson(text);
  ServerEditableConfig c;
  if (j.is_null()) return c;
  if (!j.is_object()) throw Error("json: the configuration is not an object");
  ReadInt(j, "port", c.port);
  ReadInt(j, "timeout", c.timeout);
  // The key is looked up first because emplace makes the optional hold a value. Without the test,
  // a missing setting would look like one set to 0.
  if (Field(j, "maxRunningExecutions") != nullptr) ReadInt(j, "maxRunningExecutions", c.maxRunningExecutions.emplace());
  if (Field(j, "allowPrivateNetworkUrlsFg") != nullptr) ReadBool(j, "allowPrivateNetworkUrlsFg", c.allowPrivateNetworkUrlsFg.emplace());
  ReadText(j, "backendDatabaseType", c.backendDatabaseType);
  if (const json* s = ReadObject(j, "sqliteBackendDatabase")) {
    c.sqliteBackendDatabase.emplace();
    ReadBool(*s, "useMemoryTempStoreFg", c.sqliteBackendDatabase->useMemoryTempStoreFg);
  }
  if (const json* p = ReadObject(j, "postgresqlBackendDatabase")) {
    auto& pg = c.postgresqlBackendDatabase.emplace();
    ReadText(*p, "host", pg.host);
    ReadInt(*p, "port", pg.port);
    ReadText(*p, "user", pg.user);
    ReadText(*p, "password", pg.password);
    ReadText(*p, "dbname", pg.dbname);
  }
  ReadText(j, "secretEncryptionType", c.secretEncryptionType);
  if (const json* a = ReadObject(j, "aesSecretEncryption")) {
    std::string key64;
    ReadText(*a, "key", key64);
    // The key is base64 text in the file and raw bytes in memory; the serializer does the reverse.
    c.aesSecretEncryption.emplace().key = tool::Base64Decode(key64);
  }
  return c;
}

std::string SerializeServerEditableConfig(const ServerEditableConfig& c) {
  // The ordered type keeps the keys in the order they are assigned, so saving again does not
  // shuffle the file.
  nlohmann::ordered_json j;
  j["port"] = c.port;
  j["timeout"] = c.timeout;
  // Optional settings are written only when they are set, so a missing one is still missing after
  // the next load.
  if (c.maxRunningExecutions) j["maxRunningExecutions"] = *c.maxRunningExecutions;
  if (c.allowPrivateNetworkUrlsFg) j["allowPrivateNetworkUrlsFg"] = *c.allowPrivateNetworkUrlsFg;
  j["backendDatabaseType"] = c.backendDatabaseType;
  if (c.sqliteBackendDatabase) j["sqliteBackendDatabase"] = {{"useMemoryTempStoreFg", c.sqliteBackendDatabase->useMemoryTempStoreFg}};
  if (const auto& pg = c.postgresqlBackendDatabase) {
    nlohmann::ordered_json p;
    p["host"] = pg->host;
    p["port"] = pg->port;
    p["user"] = pg->user;
    p["password"] = pg->password;
    p["dbname"] = pg->dbname;
    j["postgresqlBackendDatabase"] = p;
  }
  j["secretEncryptionType"] = c.secretEncryptionType;
  if (c.aesSecretEncryption) j["aesSecretEncryption"] = {{"key", tool::Base64Encode(c.aesSecretEncryption->key)}};
  return tool::EscapeJsonHtml(j.dump(1, '\t'));
}

// Completes the settings and reports through changed whether the file has to be rewritten. Without
// read, meaning no file, it starts a new configuration with a fresh random key; otherwise it
// repairs what was read. A bad AES key or execution limit is fatal instead of repaired.
NormalisedConfig NewServerEditableConfig(const std::optional<ServerEditableConfig>& read) {
  NormalisedConfig out;
  ServerEditableConfig& c = out.config;
  if (!read) {
    // A new configuration encrypts secrets from the start.
    c.port = kDefaultPort;
    c.timeout = kDefaultTimeout;
    c.secretEncryptionType = secrettool::kSecretAes;
    c.aesSecretEncryption = AesSecretEncryption{tool::RandomBytes(32)};
    out.changed = true;
  } else {
    c = *read;
  }
  if (c.port == 0) {
    c.port = kDefaultPort;
    out.changed = true;
  }
  // A timeout of 0 means unset and becomes 600; other values are brought into 60 to 3600, so 45 or
  // -5 becomes 60 and 7200 becomes 3600.
  if (c.timeout == 0) {
    c.timeout = kDefaultTimeout;
    out.changed = true;
  } else if (c.timeout <= 60) {
    c.timeout = 60;
    out.changed = true;
  } else if (c.timeout > 3600) {
    c.timeout = 3600;
    out.changed = true;
  }
  if (c.backendDatabaseType != kBackendSqlite && c.backendDatabaseType != kBackendPostgresql) {
    c.backendDatabaseType = kBackendSqlite;
    out.changed = true;
  }
  // This and the next step come after the type has been settled, so the block that gets defaults
  // is the one for the database in use.
  if (c.backendDatabaseType == kBackendSqlite && !c.sqliteBackendDatabase) {
    c.sqliteBackendDatabase = SqliteBackendDatabase{true};
    out.changed = true;
  }
  if (c.backendDatabaseType == kBackendPostgresql && !c.postgresqlBackendDatabase) {
    c.postgresqlBackendDatabase = PostgresqlBackendDatabase{kLoopbackHost, 5432, "quarvel", "", "quarvel"};
    out.changed = true;
  }
  if (c.secretEncryptionType != secrettool::kSecretPlain && c.secretEncryptionType != secrettool::kSecretAes) {
    c.secretEncryptionType = secrettool::kSecretPlain;
    out.changed = true;
  }
  if (c.secretEncryptionType == secrettool::kSecretAes) {
    if (!c.aesSecretEncryption || c.aesSecretEncryption->key.empty())
      tool::Fatal(tool::DefaultLogger(), "AES key is missing");
    // The length is counted on the decoded bytes, and 32 is also what a new configuration
    // generates.
    if (c.aesSecretEncryption->key.size() != 32)
      tool::Fatal(tool::DefaultLogger(), "Invalid AES key in config: must be a 32-byte key");
  }
  if (c.maxRunningExecutions &&
      (*c.maxRunningExecutions < kMinMaxRunningExecutions || *c.maxRunningExecutions > kMaxMaxRunningExecutions)) {
    tool::Fatal(tool::DefaultLogger(), "Invalid maxRunningExecutions in config: must be between " +
                                           std::to_string(kMinMaxRunningExecutions) + " and " +
                                           std::to_string(kMaxMaxRunningExecutions));
  }
  return out;
}

std::string ServerConfig::GetCompleteConfigFilename() const { return (fs::path(configDir_) / "config.json").string(); }
std::string ServerConfig::GetCompleteConfigSqliteDbFilename() const { return (fs::path(configDir_) / "db.sqlite").string(); }
std::string ServerConfig::GetLogsFolder() const { return (fs::path(configDir_) / "logs").string(); }

// Replaces config.json with the current settings. A failure before the rename leaves the old file
// as it was.
void ServerConfig::Save() const {
  const std::string file = GetCompleteConfigFilename();
  tool::DefaultLogger().Info("Save config file", {{"file", file}});
  std::string text;
  try {
    text = SerializeServerEditableConfig(editable_);
  } catch (const std::exception& e) {
    tool::Fatal(tool::DefaultLogger(), "Unable to serialize config file", {{"error", e}});
  }
  std::string tmp;
  try {
    tmp = WriteTemporaryFile(file, text);
    CompleteSave(tmp);
  } catch (const std::exception& e) {
    // tmp is still empty if writing the temporary file failed, as that function removes its own
    // leftover. It is set when the rename failed, and then the file must be removed here.
    if (!tmp.empty()) ::unlink(tmp.c_str());
    tool::Fatal(tool::DefaultLogger(), "Unable to save config file", {{"error", e}});
  }
}

// The first half of a save in two steps: what can fail while writing fails here, by throwing, with
// config.json untouched. The caller then holds the temporary file and passes its name to
// CompleteSave.
std::string ServerConfig::PrepareSave() const {
  return WriteTemporaryFile(GetCompleteConfigFilename(), SerializeServerEditableConfig(editable_));
}

void ServerConfig::CompleteSave(const std::string& temporaryFile) const {
  RenameIntoPlace(temporaryFile, GetCompleteConfigFilename());
}

void ServerConfig::SetPort(std::int64_t port) {
  // An unchanged port causes no message and no write.
  if (port == editable_.port) return;
  editable_.port = port;
  std::printf("Server port updated\n");
  // Flushed before Save, so the message is out even if saving ends the process.
  std::fflush(stdout);
  Save();
}

void ServerConfig::SetSecretEncryption(const std::string& type, const std::optional<config::AesSecretEncryption>& aes) {
  editable_.secretEncryptionType = type;
  // A type other than AES leaves the stored key in the settings. With AES, aes has to hold a key:
  // an empty one would be saved as no key, and the next start would stop at the missing key.
  if (type == secrettool::kSecretAes) editable_.aesSecretEncryption = aes;
  Save();
}

ServerConfig NewServerConfig(std::string configDir, bool debugMode) {
  ServerConfig config(std::move(configDir), debugMode);
  // The order matters: the logs folder lies inside the configuration folder and is created without
  // parents.
  EnsureFolder(config.ConfigDir(), true, "Creation of config folder", "Unable to create config folder",
               "Unable to access config folder", false);
  EnsureFolder(config.GetLogsFolder(), false, "Creation of logs folder", "Unable to create logs folder",
               "Unable to access logs folder", true);

  // Only a missing file means "no settings": any other failure must not replace the keys with defaults.
  std::optional<std::string> text;
  try {
    text = tool::ReadFileIfExists(config.GetCompleteConfigFilename());
  } catch (const std::exception& e) {
    tool::Fatal(tool::DefaultLogger(), "Unable to read config file", {{"error", e}});
  }
  std::optional<ServerEditableConfig> read;
  if (text) {
    try {
      read = ParseServerEditableConfig(*text);
    } catch (const std::exception& e) {
      tool::Fatal(tool::DefaultLogger(), "Unable to interpret config file", {{"error", e}});
    }
  }
  NormalisedConfig normalised = NewServerEditableConfig(read);
  config.SetEditable(std::move(normalised.config));
  // For a new configuration this stores the generated key before the caller gets the settings.
  // Were it not saved, the next start would make another key and could not decrypt earlier
  // secrets.
  if (normalised.changed) config.Save();
  return config;
}

std::optional<std::string> TakeInitialAdminPasswordFromEnvironment() {
  std::optional<std::string> password;
  // The value is copied before the variable is removed, as the pointer from getenv may not outlive
  // that. An empty variable counts as not set. Since the variable is removed in either case, a
  // second call finds nothing and child processes do not inherit it.
  if (const char* v = std::getenv(kAdminPasswordVariable); v != nullptr && *v != '\0') password = v;
  ::unsetenv(kAdminPasswordVariable);
  return password;
}

}  // namespace quarvel::config
