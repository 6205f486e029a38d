// The `encrypt` command of the real binary on a database that holds secrets of every kind.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "internal/secrettool/secret.h"
#include "internal/srv/store_settings.h"
#include "internal/store/notify_test_rows.h"
#include "internal/tool/tool.h"
#include "test/process.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;
using store::testrows::StoredSecret;

// Binary mode keeps the bytes exact, which the database comparison relies on. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the real binary against a temporary configuration folder and checks the result from this
// process. A test calls WriteConfig, then FillSecrets, then Encrypt; the helpers read the file
// again on each call, so after a run they see what the command saved. The store is closed after
// each use, so this process does not hold it while the command works.
class EncryptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conf_ = fs::path(dir_.Path()) / "conf";
    fs::create_directories(conf_);
    // Saved in the configuration, where the command looks for a running server; nothing listens
    // there unless a test starts something.
    port_ = tool::GetFreeTcpPort();
  }

  // A configuration on SQLite with the given encryption, on a port where nothing answers.
  void WriteConfig(const std::string& type, const std::optional<std::string>& key) {
    nlohmann::ordered_json j = {{"port", port_},
                                {"timeout", 600},
                                {"backendDatabaseType", "SQLITE"},
                                {"sqliteBackendDatabase", {{"useMemoryTempStoreFg", true}}},
                                {"secretEncryptionType", type}};
    // The key is raw bytes in memory and base64 in the file, as JSON text cannot carry arbitrary
    // bytes. Without a key the section is left out.
    if (key) j["aesSecretEncryption"] = {{"key", tool::Base64Encode(*key)}};
    std::ofstream(conf_ / "config.json") << j.dump();
  }

  config::ServerConfig Config() const {
    config::ServerConfig c(conf_.string(), false);
    c.SetEditable(config::ParseServerEditableConfig(ReadFile(conf_ / "config.json")));
    return c;
  }

  // Fills the database with secrets sealed under the configuration's current setting.
  void FillSecrets() {
    const config::ServerConfig c = Config();
    const auto s = store::Store::Open(srv::StoreSettingsOf(c));
    // secrets_ remembers the place and clear text of each row, which later checks compare with
    // what the command left.
    secrets_ = s->Write(nullptr, [&](store::Tx& tx) {
      return store::testrows::SecretRows(tx, [&](const std::string& clear) {
        return secrettool::EncryptSecret(clear, c.SecretEncryptionType(), c.AesKey());
      });
    });
    s->Close();
  }

  // Gives the raw column values without decrypting them, in the order of secrets_, so index i
  // means the same secret in both. It therefore also works on a corrupt value.
  std::vector<std::optional<std::string>> StoredSecrets() const {
    const config::ServerConfig c = Config();
    const auto s = store::Store::Open(srv::StoreSettingsOf(c));
    auto out = s->Read(nullptr, [&](store::Tx& tx) {
      std::vector<std::optional<std::string>> v;
      for (const StoredSecret& secret : secrets_) v.push_back(store::testrows::StoredText(tx, secret));
      return v;
    });
    s->Close();
    return out;
  }

  // Every stored secret opens under the saved configuration and gives its clear text.
  void ExpectSecretsOpenWithSavedConfig() const {
    const config::ServerConfig c = Config();
    const auto stored = StoredSecrets();
    // A failed ASSERT leaves only this helper, not the calling test. The size is checked before
    // the loop indexes both vectors, and the value before it is dereferenced.
    ASSERT_EQ(stored.size(), secrets_.size());
    for (std::size_t i = 0; i < secrets_.size(); ++i) {
      ASSERT_TRUE(stored[i].has_value()) << secrets_[i].column;
      EXPECT_EQ(secrettool::DecryptSecret(*stored[i], c.SecretEncryptionType(), c.AesKey()), secrets_[i].clear)
          << secrets_[i].table << "." << secrets_[i].column;
    }
  }

  ProcessResult Encrypt(const std::string& target) {
    return RunProcess(QuarvelBinary(), {"-c", conf_.string(), "encrypt", target}, dir_.Path());
  }

  // What the command must leave alone when it fails.
  struct Snapshot {
    std::string config;
    std::vector<std::optional<std::string>> secrets;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() const { return {ReadFile(conf_ / "config.json"), StoredSecrets()}; }

  bool LeftoverTemporaryFiles() const {
    // rfind from position 0 is a prefix test. The trailing dot keeps "config.json" itself from
    // matching, while "config.json.tmp" would.
    for (const auto& entry : fs::directory_iterator(conf_))
      if (entry.path().filename().string().rfind("config.json.", 0) == 0) return true;
    return false;
  }

  TempDir dir_;
  fs::path conf_;
  int port_ = 0;
  std::vector<StoredSecret> secrets_;
};

// One database goes through PLAIN to AES, AES to AES, AES to PLAIN and PLAIN to PLAIN, so each
// step starts from what the previous one saved and their order matters.
TEST_F(EncryptTest, SwitchesEverySecretBetweenPlainAndFreshAesKeys) {
  WriteConfig("PLAIN", std::nullopt);
  FillSecrets();

  // Lower case on purpose: the type is accepted in either case but saved as "AES".
  ProcessResult r = Encrypt("aes");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Re-encrypting secrets from PLAIN to AES..."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Secrets re-encrypted successfully."), std::string::npos) << r.out;
  const config::ServerConfig first = Config();
  EXPECT_EQ(first.SecretEncryptionType(), "AES");
  ASSERT_TRUE(first.AesSecretEncryption());
  const std::string key1 = first.AesSecretEncryption()->key;
  // 32 bytes are a 256-bit AES key, counted after base64 decoding.
  EXPECT_EQ(key1.size(), 32u);
  EXPECT_EQ(r.out.find(tool::Base64Encode(key1)), std::string::npos) << "the key must never be logged";
  ExpectSecretsOpenWithSavedConfig();
  EXPECT_FALSE(LeftoverTemporaryFiles());

  // AES again: another key, and the old one opens nothing any more.
  r = Encrypt("AES");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string key2 = Config().AesSecretEncryption()->key;
  EXPECT_NE(key2, key1);
  ExpectSecretsOpenWithSavedConfig();
  const auto stored = StoredSecrets();
  // Decrypting with the new key has just been checked, so this failure shows that the stored text
  // was really sealed again.
  EXPECT_THROW(secrettool::DecryptSecret(*stored.front(), "AES", key1), std::exception);

  // PLAIN: clear text in the database; the AES section stays in the file.
  r = Encrypt("plain");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Config().SecretEncryptionType(), "PLAIN");
  EXPECT_EQ(Config().AesSecretEncryption()->key, key2);
  const auto clear = StoredSecrets();
  // Compares an optional with a string, so a missing value fails as well as a wrong one.
  for (std::size_t i = 0; i < secrets_.size(); ++i) EXPECT_EQ(clear[i], secrets_[i].clear);

  // PLAIN again: nothing to do, and the database is not even opened.
  const std::string dbBefore = ReadFile(conf_ / "db.sqlite");
  const auto mtime = fs::last_write_time(conf_ / "db.sqlite");
  r = Encrypt("PLAIN");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Secrets are already encrypted with PLAIN, nothing to do."), std::string::npos) << r.out;
  // The log line of opening the store must be absent; the unchanged bytes and modification time
  // below support the same claim.
  EXPECT_EQ(r.out.find("Create store"), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(conf_ / "db.sqlite"), dbBefore);
  EXPECT_EQ(fs::last_write_time(conf_ / "db.sqlite"), mtime);
}

// Damages one column among valid secrets, so a command that saved rows or a new key before meeting
// the bad one would be caught.
TEST_F(EncryptTest, ACorruptCiphertextChangesNeitherTheDatabaseNorTheConfiguration) {
  WriteConfig("AES", tool::RandomBytes(32));
  FillSecrets();
  const config::ServerConfig c = Config();
  {
    const auto s = store::Store::Open(srv::StoreSettingsOf(c));
    s->Write(nullptr, [](store::Tx& tx) { tx.Exec("UPDATE calendar SET encrypted_url_path = 'bm90IG91cnMgYXQgYWxsIQ=='"); });
    s->Close();
  }
  // Taken after the damage, so the corrupt value is part of what must survive unchanged.
  const Snapshot before = Take();
  const ProcessResult r = Encrypt("AES");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Unable to re-encrypt secrets"), std::string::npos) << r.out;
  // The message must name table, column and row, so that an operator can find the value that
  // stopped the command.
  EXPECT_NE(r.out.find("Unable to re-encrypt calendar.encrypted_url_path: decrypt row cal: Unable to decrypt secret"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Take() == before);
  EXPECT_FALSE(LeftoverTemporaryFiles());
}

TEST_F(EncryptTest, AServerAnsweringOnTheSavedPortStopsTheCommand) {
  WriteConfig("PLAIN", std::nullopt);
  FillSecrets();
  // Atomic because the test thread changes it while the server's thread reads it.
  std::atomic<int> status = 200;
  httplib::Server server;
  server.Get("/isalive", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status.load();
    res.set_content("true", "application/json");
  });
  // Binding before the thread starts lets early connections wait instead of being refused. It is
  // also the last ASSERT of this body: returning early with a joinable thread would end the whole
  // process.
  ASSERT_TRUE(server.bind_to_port("127.0.0.1", port_));  // listening from here on
  std::thread serving([&] { server.listen_after_bind(); });

  const Snapshot before = Take();
  ProcessResult r = Encrypt("AES");
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("A Quarvel instance is running on port " + std::to_string(port_) +
                       ". Please stop it before re-encrypting secrets to avoid database corruption."),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(Take() == before);

  // Something else on that port (any other answer) is no running instance.
  status = 404;
  r = Encrypt("AES");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  server.stop();
  // The handler and the thread use locals by reference, so the thread must end before they are
  // destroyed.
  serving.join();
  ExpectSecretsOpenWithSavedConfig();
}

}  // namespace
}  // namespace quarvel::test
