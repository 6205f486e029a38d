// The command line of the real binary: usage texts, messages, exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string_view>

#include "test/process.h"

namespace quarvel::test {
namespace {

namespace fs = std::filesystem;

class CliTest : public ::testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& args) { return RunProcess(QuarvelBinary(), args, dir_.Path()); }
  std::string Program() const { return fs::path(QuarvelBinary()).filename().string(); }
  nlohmann::json SavedConfig(const std::string& folder = ".quarvel") const {
    std::ifstream in(fs::path(dir_.Path()) / folder / "config.json");
    return nlohmann::json::parse(in);
  }
  TempDir dir_;
};

// CTest gives the tests every variable their target lists, not only the first: the binary they
// start must ask a closed loopback port for the release, never the outside world.
TEST(TestEnvironment, HoldsEveryVariableOfTheTarget) {
  if (std::getenv("QUARVEL_BIN") == nullptr) GTEST_SKIP() << "run outside CTest";
  const char* release = std::getenv("QUARVEL_RELEASE_URL");
  ASSERT_NE(release, nullptr);
  EXPECT_TRUE(std::string_view(release).starts_with("http://127.0.0.1:"));
}

TEST_F(CliTest, UsageAndExitCodes) {
  const std::string p = Program();
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string outStart;
  };
  const Case cases[] = {
      {{}, 0, "\nUsage: " + p + " [OPTIONS] [COMMAND]\n\nQuarvel, an IT task scheduler\n\nOptions:\n\nCommands:\n"},
      {{"help"}, 1, "\nhelp is not a quarvel command\n\nUsage: " + p + " [OPTIONS] [COMMAND]\n"},
      {{"-h"}, 0, "\nUsage: " + p + " [OPTIONS] [COMMAND]\n"},
      {{"run", "extra"}, 1, "\n\"" + p + " run\" accepts no arguments\n\nUsage: " + p + " run\n\nRun the server\n"},
      {{"version", "x"}, 1, "\n\"" + p + " version\" accepts no arguments\n\nUsage: " + p + " version\n"},
      {{"config"}, 1, "\n\"" + p + " config\" should provide at least one flag\n\nUsage: " + p + " config\n"},
      {{"encrypt"}, 1, "\n\"" + p + " encrypt\" requires one argument\n\nUsage: " + p + " encrypt <AES|PLAIN>\n"},
      {{"encrypt", "aes", "plain"}, 1, "\n\"" + p + " encrypt\" requires one argument\n"},
      {{"run", "-d"}, 2, "\nUsage: " + p + " run\n"},
      {{"run", "-h"}, 0, "\nUsage: " + p + " run\n"},
      {{"-x"}, 2, "\nUsage: " + p + " [OPTIONS] [COMMAND]\n"},
      {{"config", "-n", "abc"}, 2, "\nUsage: " + p + " config\n"},
  };
  // Each start of the sanitized binary costs about a second: every case runs once, and the checks of
  // standard error below read the results of the table.
  std::map<std::vector<std::string>, ProcessResult> results;
  for (const Case& c : cases) {
    const ProcessResult& r = results[c.args] = Run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exitCode, c.code) << joined << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << joined;
  }
  // Parser messages and the flag listing go to standard error.
  const std::string& undefinedFlag = results[{"run", "-d"}].err;
  const std::string& badValue = results[{"config", "-n", "abc"}].err;
  EXPECT_NE(undefinedFlag.find("flag provided but not defined: -d"), std::string::npos);
  EXPECT_NE(badValue.find("invalid value \"abc\" for flag -n: parse error"), std::string::npos);
  const ProcessResult& main = results[{}];
  EXPECT_NE(main.err.find("  -c string\n    \tLocation of quarvel config folder (default \"./.quarvel\")\n"), std::string::npos)
      << main.err;
  EXPECT_NE(main.err.find("  -d\tEnable debug mode\n"), std::string::npos) << main.err;
  // Command-line errors happen before the configuration is touched.
  EXPECT_FALSE(fs::exists(fs::path(dir_.Path()) / ".quarvel"));
}

TEST_F(CliTest, EveryCommandCreatesTheConfiguration) {
  const ProcessResult r = Run({"-d", "-c", "sub/conf", "version"});
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Debug mode activated"), std::string::npos);
  EXPECT_NE(r.out.find("Version v1.40.0\n"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(fs::path(dir_.Path()) / "sub/conf/logs"));
  EXPECT_EQ(SavedConfig("sub/conf")["secretEncryptionType"], "AES");
  // The flag forms -c=v and --c v.
  EXPECT_EQ(Run({"-c=other", "version"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(fs::path(dir_.Path()) / "other/config.json"));
  EXPECT_EQ(Run({"--c", "third", "--d=false", "version"}).exitCode, 0);
  EXPECT_TRUE(fs::exists(fs::path(dir_.Path()) / "third/config.json"));
  // A bad encryption type is found after the configuration is loaded.
  const ProcessResult bad = Run({"-c", "fourth", "encrypt", "Rot13"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.out.find("\nUnknown encryption type: Rot13 (expected AES or PLAIN)\n\nUsage: "), std::string::npos) << bad.out;
  EXPECT_TRUE(fs::exists(fs::path(dir_.Path()) / "fourth/config.json"));
}

TEST_F(CliTest, ConfigSetsThePortOnce) {
  ProcessResult r = Run({"config", "-n", "7100"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Server port updated"), std::string::npos);
  EXPECT_EQ(SavedConfig()["port"], 7100);
  r = Run({"config", "-n=7100"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("Server port updated"), std::string::npos);
  r = Run({"config", "-n", "0"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(SavedConfig()["port"], 7100);
}

TEST_F(CliTest, MalformedConfigurationIsFatal) {
  fs::create_directories(fs::path(dir_.Path()) / ".quarvel");
  std::ofstream(fs::path(dir_.Path()) / ".quarvel/config.json") << "{broken";
  const ProcessResult r = Run({"version"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("ERR Unable to interpret config file"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace quarvel::test
