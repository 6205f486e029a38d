#include "internal/tool/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace quarvel::tool {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogWriter(nullptr);
    SetDebugLogging(false);
  }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, NormalLineFormat) {
  DefaultLogger().With({"origin", "store"}).Info("Server listening", {{"port", 6700}, {"file", "a b"}, {"ok", true}});
  DefaultLogger().Debug("hidden");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(lines_[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d INF Server listening origin=store port=6700 file="a b" ok=true\n)")))
      << lines_[0];
}

TEST_F(LogTest, DebugModeAddsMicrosecondsColoursAndDebugLines) {
  SetDebugLogging(true);
  DefaultLogger().Debug("timeTrack", {{"name", "x"}});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_search(lines_[0], std::regex(R"(T\d\d:\d\d:\d\d\.\d{6})"))) << lines_[0];
  EXPECT_NE(lines_[0].find("\x1b["), std::string::npos);
  EXPECT_NE(lines_[0].find("DBG"), std::string::npos);
}

TEST(LogQuote, QuotesOnlyWhenNeeded) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"k=v", R"("k=v")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"tab\there", R"("tab\there")"},
      {"héllo", "héllo"},
      {"nb\xc2\xa0sp", "\"nb\xc2\xa0sp\""},
      {"bad\xff", R"("bad\xff")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(LogQuote(in), want) << in;
}

TEST(ShortDuration, GoStyle) {
  using namespace std::chrono;
  EXPECT_EQ(ShortDuration(0ns), "0s");
  EXPECT_EQ(ShortDuration(999ns), "999ns");
  EXPECT_EQ(ShortDuration(850us), "850µs");
  EXPECT_EQ(ShortDuration(1500ns), "1.5µs");
  EXPECT_EQ(ShortDuration(12500us), "12.5ms");
  EXPECT_EQ(ShortDuration(62300ms), "1m2.3s");
  EXPECT_EQ(ShortDuration(3600s), "1h0m0s");
  EXPECT_EQ(ShortDuration(-2s), "-2s");
}

}  // namespace
}  // namespace quarvel::tool
