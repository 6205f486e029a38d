/*
 * Checks how the configuration is loaded, normalised and saved, using real files, and how the
 * administrator password is taken from the environment. Most cases run in ConfigTest: they put a
 * "config.json" in a temporary folder, call NewServerConfig, then judge the returned values, the
 * file left on disk and the captured log. Normalisation calls NewServerEditableConfig directly,
 * with no file involved. Settings that end the process are tried in death tests, whose child
 * process shares the folder with the parent.
 */
#include "internal/srv/config/server_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/tool/log.h"

namespace quarvel::config {
namespace {

namespace fs = std::filesystem;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep runs in parallel from sharing a folder.
    dir_ = fs::temp_directory_path() / ("quarvel-config-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Only removes leftovers; the folder is not created here, so a test that writes nothing starts
    // without one.
    fs::remove_all(dir_);
    tool::SetLogWriter([this](std::string_view line) { log_ += line; });
  }
  void TearDown() override {
    // The writer installed by SetUp captures this, so it must be detached before the fixture is
    // destroyed.
    tool::SetLogWriter(nullptr);
    fs::remove_all(dir_);
  }
  std::string File() const { return (dir_ / "config.json").string(); }
  void Write(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(File()) << text;
  }
  std::string Read() const {
    std::ifstream in(File());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Counts saves by their log line, so rewording "Save config file" breaks the tests that expect
  // one save and blinds those that expect none.
  int Saves() const {
    int n = 0;
    // The ++p steps past the start of the last match; without it find would return the same
    // position forever.
    for (std::size_t p = 0; (p = log_.find("Save config file", p)) != std::string::npos; ++p) ++n;
    return n;
  }
  // Death tests match standard error.
  static void LogToStderr() {
    // Called inside the EXPECT_EXIT statement, so only the child process loses the capturing
    // writer.
    tool::SetLogWriter([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  }
  static unsigned Mode(const fs::path& p) {
    // Zeroed first, so a failed stat gives mode 0 and the comparison fails instead of reading
    // garbage.
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  fs::path dir_;
  std::string log_;
};

TEST_F(ConfigTest, EmptyFolderGetsPrivateFilesAndAnAesKey) {
  // Neither "a" nor "b" exists yet, so missing parent folders must be created too.
  const ServerConfig c = NewServerConfig((dir_ / "a" / "b").string(), false);
  const fs::path folder = dir_ / "a" / "b";
  EXPECT_TRUE(fs::is_directory(folder / "logs"));
  EXPECT_EQ(Mode(folder), 0700u);
  EXPECT_EQ(Mode(folder / "logs"), 0700u);
  EXPECT_EQ(Mode(folder / "config.json"), 0600u);
  EXPECT_EQ(c.RunPort(), 6700);
  EXPECT_EQ(c.Timeout(), 600);
  EXPECT_EQ(c.BackendDatabaseType(), "SQLITE");
  ASSERT_TRUE(c.SqliteBackendDatabase());
  EXPECT_TRUE(c.SqliteBackendDatabase()->useMemoryTempStoreFg);
  EXPECT_FALSE(c.PostgresqlBackendDatabase());
  EXPECT_EQ(c.SecretEncryptionType(), "AES");
  ASSERT_TRUE(c.AesSecretEncryption());
  EXPECT_EQ(c.AesSecretEncryption()->key.size(), 32u);
  EXPECT_NE(log_.find("Creation of config folder"), std::string::npos);
  EXPECT_NE(log_.find("Creation of logs folder"), std::string::npos);
  // Loading again changes nothing and saves nothing.
  log_.clear();
  const ServerConfig again = NewServerConfig(folder.string(), false);
  // A key generated anew on each load would differ here, so this proves that the saved key is read
  // back.
  EXPECT_EQ(again.AesSecretEncryption()->key, c.AesSecretEncryption()->key);
  EXPECT_EQ(Saves(), 0);
}

TEST_F(ConfigTest, FileLayoutIsTabIndentedWithoutTrailingLineBreak) {
  // The timeout and the database settings are missing, so normalising changes the configuration
  // and causes exactly one save.
  Write(R"({"port": 8080, "secretEncryptionType": "PLAIN"})");
  NewServerConfig(dir_.string(), false);
  EXPECT_EQ(Saves(), 1);
  EXPECT_EQ(Read(),
            "{\n\t\"port\": 8080,\n\t\"timeout\": 600,\n\t\"backendDatabaseType\": \"SQLITE\",\n"
            "\t\"sqliteBackendDatabase\": {\n\t\t\"useMemoryTempStoreFg\": true\n\t},\n"
            "\t\"secretEncryptionType\": \"PLAIN\"\n}");
  // Clears the first save from the log; the second load must find its own output already
  // normalised.
  log_.clear();
  NewServerConfig(dir_.string(), false);
  EXPECT_EQ(Saves(), 0);
}

TEST_F(ConfigTest, Normalisation) {
  struct Case {
    std::int64_t timeout;
    std::int64_t want;
    bool changed;
  };
  // Zero means unset and gives 600; other values are clamped to 60..3600, so -5 becomes 60 and
  // 5000 becomes 3600. A timeout of exactly 60 keeps its value yet is reported as changed, while
  // 61 is not.
  for (const Case& tc : {Case{0, 600, true}, Case{30, 60, true}, Case{60, 60, true}, Case{61, 61, false},
                         Case{3600, 3600, false}, Case{5000, 3600, true}, Case{-5, 60, true}}) {
    // Every other setting is already complete, so the timeout alone decides the changed flag. The
    // values are positional: a field added in the middle of ServerEditableConfig shifts them.
    ServerEditableConfig in{7000, tc.timeout, "SQLITE", SqliteBackendDatabase{false}, {}, "PLAIN", {}, {}, {}};
    const NormalisedConfig out = NewServerEditableConfig(in);
    EXPECT_EQ(out.config.timeout, tc.want) << tc.timeout;
    EXPECT_EQ(out.changed, tc.changed) << tc.timeout;
  }
  // Type names are case-sensitive: "postgresql" falls back to SQLITE and "aes" to PLAIN, which is
  // why the absent key is not fatal here. A port of -1 is kept as it is.
  ServerEditableConfig lower{-1, 600, "postgresql", {}, {}, "aes", {}, {}, {}};
  NormalisedConfig out = NewServerEditableConfig(lower);
  EXPECT_EQ(out.config.port, -1);
  EXPECT_EQ(out.config.backendDatabaseType, "SQLITE");
  EXPECT_TRUE(out.config.sqliteBackendDatabase);
  EXPECT_EQ(out.config.secretEncryptionType, "PLAIN");

  // A missing PostgreSQL section is filled with local defaults, and no SQLite section is added
  // beside it.
  ServerEditableConfig pg{6700, 600, "POSTGRESQL", {}, {}, "PLAIN", {}, {}, {}};
  out = NewServerEditableConfig(pg);
  ASSERT_TRUE(out.config.postgresqlBackendDatabase);
  EXPECT_EQ(out.config.postgresqlBackendDatabase->host, "localhost");
  EXPECT_EQ(out.config.postgresqlBackendDatabase->port, 5432);
  EXPECT_EQ(out.config.postgresqlBackendDatabase->user, "quarvel");
  EXPECT_EQ(out.config.postgresqlBackendDatabase->dbname, "quarvel");
  EXPECT_FALSE(out.config.sqliteBackendDatabase);

  // A section for the backend not in use is kept and does not count as a change.
  ServerEditableConfig both{6700, 600, "POSTGRESQL", SqliteBackendDatabase{false},
                            PostgresqlBackendDatabase{"db", 1, "u", "p", "d"}, "PLAIN", {}, {}, {}};
  out = NewServerEditableConfig(both);
  EXPECT_FALSE(out.changed);
  EXPECT_TRUE(out.config.sqliteBackendDatabase);
}

TEST_F(ConfigTest, FatalFailuresLeaveTheFileUntouched) {
  // Several texts also lack a port and timeout, which would normally cause a save, so an unchanged
  // file shows that the refusal comes first. The third key has 24 base64 characters, two of them
  // padding: 16 bytes, half the required length.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"secretEncryptionType": "AES"})", "AES key is missing"},
      {R"({"secretEncryptionType": "AES", "aesSecretEncryption": {"key": ""}})", "AES key is missing"},
      {R"({"secretEncryptionType": "AES", "aesSecretEncryption": {"key": "MDEyMzQ1Njc4OWFiY2RlZg=="}})",
       "Invalid AES key in config: must be a 32-byte key"},
      {R"({"secretEncryptionType": "AES", "aesSecretEncryption": {"key": "not base64!"}})",
       "Unable to interpret config file"},
      {"{not json", "Unable to interpret config file"},
      {R"({"port": "6700"})", "Unable to interpret config file"},
      {R"({"port": 6700.5})", "Unable to interpret config file"},
      {R"({"maxRunningExecutions": "5"})", "Unable to interpret config file"},
      {R"({"maxRunningExecutions": 0})", "Invalid maxRunningExecutions in config: must be between 1 and 10000"},
      {R"({"maxRunningExecutions": 10001})", "Invalid maxRunningExecutions in config: must be between 1 and 10000"},
      {R"({"maxRunningExecutions": -3})", "Invalid maxRunningExecutions in config: must be between 1 and 10000"},
  };
  for (const auto& [text, message] : cases) {
    Write(text);
    // The message is matched as a regular expression anywhere in standard error, so a new case
    // must escape special characters.
    EXPECT_EXIT(
        {
          LogToStderr();
          NewServerConfig(dir_.string(), false);
        },
        ::testing::ExitedWithCode(1), "ERR " + message)
        << text;
    // Runs in the parent after the child has exited; anything the child wrote would show here.
    EXPECT_EQ(Read(), text);
  }
}

// Absent, the cap on running executions is the default and stays out of the file; a value within
// the range is kept (the refused ones are among the fatal failures above).
TEST_F(ConfigTest, MaxRunningExecutionsDefaultsAndBounds) {
  Write(R"({"secretEncryptionType": "PLAIN"})");
  EXPECT_EQ(NewServerConfig(dir_.string(), false).MaxRunningExecutions(), 100);
  EXPECT_EQ(Read().find("maxRunningExecutions"), std::string::npos);
  // Both ends of the range are accepted, matching the refused 0 and 10001.
  for (const std::int64_t cap : {1, 10000}) {
    Write(R"({"secretEncryptionType": "PLAIN", "maxRunningExecutions": )" + std::to_string(cap) + "}");
    EXPECT_EQ(NewServerConfig(dir_.string(), false).MaxRunningExecutions(), cap);
    // The port and other settings were missing, so the file has been rewritten by now and the cap
    // is shown to survive that.
    EXPECT_EQ(nlohmann::json::parse(Read())["maxRunningExecutions"], cap);
  }
}

// Calendar URLs stay off private networks unless the file says otherwise; the switch survives a save.
TEST_F(ConfigTest, PrivateNetworkUrlsAreRefusedByDefault) {
  Write(R"({"secretEncryptionType": "PLAIN"})");
  EXPECT_FALSE(NewServerConfig(dir_.string(), false).AllowPrivateNetworkUrls());
  EXPECT_EQ(Read().find("allowPrivateNetworkUrlsFg"), std::string::npos);
  Write(R"({"secretEncryptionType": "PLAIN", "allowPrivateNetworkUrlsFg": true})");
  EXPECT_TRUE(NewServerConfig(dir_.string(), false).AllowPrivateNetworkUrls());
  EXPECT_EQ(nlohmann::json::parse(Read())["allowPrivateNetworkUrlsFg"], true);
}

TEST_F(ConfigTest, UnreadableFileIsFatalNotDefaults) {
  // The path exists but cannot be read as a file. Treating this like a missing file would replace
  // existing settings with defaults.
  fs::create_directories(dir_ / "config.json");  // a folder where the file should be
  EXPECT_EXIT(
      {
        LogToStderr();
        NewServerConfig(dir_.string(), false);
      },
      ::testing::ExitedWithCode(1), "Unable to read config file");
  EXPECT_TRUE(fs::is_directory(dir_ / "config.json"));
}

TEST_F(ConfigTest, OverridesStayInMemory) {
  ServerConfig c = NewServerConfig(dir_.string(), false);
  c.SetForcedPort(9999);
  EXPECT_EQ(c.RunPort(), 9999);
  const std::string before = Read();
  // The comparison is with the saved port, 6700, not with the forced 9999; otherwise this call
  // would save.
  c.SetPort(6700);  // the same port: nothing printed, nothing saved
  EXPECT_EQ(Read(), before);
  c.SetPort(7100);
  // The forced port still wins in this run, while the file receives 7100 for later ones.
  EXPECT_EQ(c.RunPort(), 9999);
  EXPECT_EQ(nlohmann::json::parse(Read())["port"], 7100);
}

TEST(AdminPasswordTest, TakenOutOfTheEnvironmentAndEmptyMeansUnset) {
  ::setenv(kAdminPasswordVariable, "s3cret-Value", 1);
  EXPECT_EQ(TakeInitialAdminPasswordFromEnvironment(), "s3cret-Value");
  EXPECT_EQ(std::getenv(kAdminPasswordVariable), nullptr);
  // The first call removed the variable, so a second call finds nothing; callers must keep the
  // first result.
  EXPECT_EQ(TakeInitialAdminPasswordFromEnvironment(), std::nullopt);
  ::setenv(kAdminPasswordVariable, "", 1);
  EXPECT_EQ(TakeInitialAdminPasswordFromEnvironment(), std::nullopt);
  EXPECT_EQ(std::getenv(kAdminPasswordVariable), nullptr);
}

}  // namespace
}  // namespace quarvel::config
