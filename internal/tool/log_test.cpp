/*
 * Checks the logger's line format, its escaping and quoting, and the short form of durations. The
 * fixture collects lines through its own writer instead of standard output. Writer and debug mode
 * are process-wide, so it puts both back after each test.
 */
#include "internal/tool/log.h"

#include <gtest/gtest.h>

#include <regex>

namespace quarvel::tool {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies the line, because the view points into a string local to Log.
    SetLogWriter([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    // The writer holds a pointer to this fixture and must be gone before the fixture is destroyed.
    SetLogWriter(nullptr);
    SetDebugLogging(false);
  }
  std::vector<std::string> lines_;
};

TEST_F(LogTest, NormalLineFormat) {
  DefaultLogger().With({"origin", "store"}).Info("Server listening", {{"port", 6700}, {"file", "a b"}, {"ok", true}});
  DefaultLogger().Debug("hidden");
  // The Debug record is dropped in normal mode, which leaves one line; attributes from With() come
  // before those of the call.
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

// Text from outside (a task's header name, a request path) never ends the line: every control
// character of the message, a key or a value is escaped, whatever built the attribute.
TEST_F(LogTest, ControlCharactersAreEscapedOnce) {
  LogAttr raw("k", 0);
  // Assigning the value directly goes round LogQuote, so the expected text has escapes but no
  // quotes.
  raw.value = "v\r\nINF forged";
  // The text with a NUL byte is given its length, 16, since a plain C string would end after
  // "nul".
  const struct {
    std::string message;
    LogAttr attr;
    std::string want;  // after the level
  } cases[] = {
      {"plain", {"k", "v"}, "plain k=v"},
      {"bad\nINF forged line", {"k", "v"}, R"(bad\nINF forged line k=v)"},
      {"cr\rlf\ntab\t", {"k", "v"}, R"(cr\rlf\ntab\t k=v)"},
      {std::string("nul\0esc\x1b[31mdel\x7f", 16), {"k", "v"}, R"(nul\x00esc\x1b[31mdel\x7f k=v)"},
      {"m", {"header", "X-A\r\nINF forged"}, R"(m header="X-A\r\nINF forged")"},
      {"m", raw, R"(m k=v\r\nINF forged)"},
      {"m", {"key\n", "v"}, R"(m key\n=v)"},
      {"back\\slash", {"k", "é\xc2\x85"}, R"(back\slash k="é\u0085")"},
  };
  for (const auto& c : cases) {
    lines_.clear();
    DefaultLogger().Info(c.message, {c.attr});
    ASSERT_EQ(lines_.size(), 1u);
    const std::string& line = lines_[0];
    // Skips the five characters of " INF "; the first match is the real level, as only the time
    // stands before it.
    EXPECT_EQ(line.substr(line.find(" INF ") + 5), c.want + "\n") << c.message;
  }

  // Debug mode keeps the logger's own colours around the escaped text.
  SetDebugLogging(true);
  lines_.clear();
  DefaultLogger().With({"origin", "x\ny"}).Warn("a\x1b[2Jb");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("\x1b[33mWRN\x1b[0m a\\x1b[2Jb \x1b[36morigin\x1b[0m=\"x\\ny\"\n"), std::string::npos) << lines_[0];
}

TEST(LogQuote, QuotesOnlyWhenNeeded) {
  // A no-break space calls for quotes but stays unescaped inside them, while the byte 0xff,
  // invalid in UTF-8, is written as the four characters \xff.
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
