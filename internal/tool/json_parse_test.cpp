#include "internal/tool/json_parse.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "internal/service/serviceerror/error.h"

// The bytes in use, from the sanitizer's allocator when the test runs under it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace quarvel::tool {
namespace {

std::size_t AllocatedBytes() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::string Repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The error text of a parse, "" when it succeeds.
template <class Parse>
std::string ErrorOf(Parse parse) {
  try {
    parse();
    return "";
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(ParseJson, NestingIsLimitedWhileParsing) {
  for (const std::size_t depth : {kMaxJsonDepth, kMaxJsonDepth + 1, std::size_t{100'000}}) {
    const std::string arrays = Repeat("[", depth) + Repeat("]", depth);
    const std::string objects = Repeat("{\"a\":", depth) + "1" + Repeat("}", depth);
    const std::string want = depth > kMaxJsonDepth ? "JSON nested deeper than 256 levels" : "";
    for (const std::string& text : {arrays, objects}) {
      EXPECT_EQ(ErrorOf([&] { ParseJson(text); }), want) << depth;
      EXPECT_EQ(ErrorOf([&] { ParseOrderedJson(text); }), want) << depth;
    }
  }
  EXPECT_EQ(ParseJson("[[1,{\"a\":[]}],2]").dump(), "[[1,{\"a\":[]}],2]");
}

// Members keep their order; a repeated key keeps its first place and takes its last value, as the
// library's own parser has it, but a wide object costs no scan of the members before each key
// (which takes minutes at this size under the sanitizers).
TEST(ParseJson, ObjectsKeepTheirOrderAndTheLastValueOfARepeatedKey) {
  const std::string repeats = R"({"b":1,"a":2,"b":3,"c":{"x":1,"y":0,"x":[2],"x":{}},"a":4,"d":5})";
  EXPECT_EQ(ParseOrderedJson(repeats).dump(), R"({"b":3,"a":4,"c":{"x":{},"y":0},"d":5})");
  EXPECT_EQ(ParseOrderedJson(repeats), nlohmann::ordered_json::parse(repeats));
  EXPECT_EQ(ParseJson(repeats), nlohmann::json::parse(repeats));

  std::string wide = "{";
  for (int i = 0; i < 50'000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k0\":true}";
  const nlohmann::ordered_json parsed = ParseOrderedJson(wide);
  ASSERT_EQ(parsed.size(), 50'000u);
  EXPECT_EQ(parsed.begin().key(), "k0");
  EXPECT_EQ(parsed.front(), true);
  EXPECT_EQ(parsed.back(), 49'999);
}

// The messages come back in answers and go to logs: they never quote the text, however long.
TEST(ParseJson, ErrorsSayWhereAndWhyWithoutQuotingTheText) {
  const std::string secret(100'000, 's');
  EXPECT_EQ(ErrorOf([&] { ParseJson("[\"" + secret + "\\q\"]"); }),
            "[json.exception.parse_error.101] parse error at line 1, column 100004: syntax error while parsing value - "
            "invalid string: forbidden character after backslash");
  EXPECT_EQ(ErrorOf([] { ParseJson(std::string("{}\0{}", 5)); }), "JSON syntax error: a NUL byte at byte 3");
  for (const std::string& text : {"\"" + secret, "1" + std::string(100'000, '0'), "{\"" + secret + "\" 1}"}) {
    const std::string error = ErrorOf([&] { ParseOrderedJson(text); });
    EXPECT_TRUE(error.starts_with("[json.exception.")) << error;
    EXPECT_LE(error.size(), 210u) << error;
    EXPECT_EQ(error.find("ssssssssss"), std::string::npos) << error;
  }
}

// The estimate counted against a budget is never below what the parsed value takes, nor far
// above it, whatever the shape of the text.
TEST(ParseJson, TheMemoryBudgetBoundsWhatTheValueTakes) {
  constexpr std::size_t n = 4'000;
  std::string members, longMembers, objectMembers;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = std::to_string(i);
    members += "\"" + key + "\":1,";
    longMembers += "\"a key of more than 16 bytes " + key + "\":null,";
    objectMembers += "\"" + key + "\":{},";
  }
  const std::string shapes[] = {
      "[" + Repeat("1,", n) + "1]",
      "[" + Repeat("[],", n) + "[]]",
      "[" + Repeat("{},", n) + "{}]",
      "[" + Repeat("[1],", n) + "[1]]",
      "[" + Repeat("\"\",", n) + "\"\"]",
      "[" + Repeat("\"a text of more than sixteen bytes\",", n) + "\"\"]",
      "{" + members + "\"\":1}",
      "{" + longMembers + "\"\":1}",
      "{" + objectMembers + "\"\":{}}",
      Repeat("[", kMaxJsonDepth) + Repeat("]", kMaxJsonDepth),
  };
  for (const std::string& text : shapes) {
    const std::size_t before = AllocatedBytes();
    std::size_t used = 0;
    {
      const nlohmann::json value = ParseJson(text);
      used = AllocatedBytes() - before;
    }
    EXPECT_TRUE(ErrorOf([&] { ParseJson(text, used); }).starts_with("JSON value too large to hold: over "))
        << text.substr(0, 40) << " takes " << used;
    EXPECT_EQ(ErrorOf([&] { ParseJson(text, 4 * used); }), "") << text.substr(0, 40) << " takes " << used;
  }
}

// Outside texts: one of tiny values over the floor is refused, a usual document of the same size
// is not.
TEST(ParseJson, TheBudgetOfAnOutsideTextRefusesTinyValuesOnly) {
  const std::string tiny = "[" + Repeat("[],", 200'000) + "[]]";
  EXPECT_TRUE(ErrorOf([&] { ParseJson(tiny, MemoryBudgetFor(tiny.size())); }).starts_with("JSON value too large"));

  const std::string commit = R"({"id":"4f2a9c0e1b7d3a5f6e8c9b0a1d2e3f4a5b6c7d8e","tree_id":"a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8a9b0",)"
                             R"("distinct":true,"message":"Fix the retry of failed runs","timestamp":"2024-05-01T10:00:00+02:00",)"
                             R"("url":"https://forge.example/org/repo/commit/4f2a9c0e1b7d3a5f6e8c9b0a1d2e3f4a5b6c7d8e",)"
                             R"("author":{"name":"A. Developer","email":"dev@example.org","username":"adev"},)"
                             R"("committer":{"name":"A. Developer","email":"dev@example.org","username":"adev"},)"
                             R"("added":[],"removed":[],"modified":["internal/service/execution_run.cpp"]},)";
  const std::string usual = R"({"ref":"refs/heads/main","before":null,"size":7,"commits":[)" +
                            Repeat(commit, tiny.size() / commit.size()) + R"({}]})";
  EXPECT_EQ(ErrorOf([&] { ParseJson(usual, MemoryBudgetFor(usual.size())); }), "");
}

}  // namespace
}  // namespace quarvel::tool
