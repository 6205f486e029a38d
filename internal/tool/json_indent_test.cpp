/*
 * Runs IndentJson on small texts, comparing the exact output for valid ones and expecting a
 * refusal for malformed ones, then probes its two limits, depth and output size, on either side.
 */
#include "internal/tool/json_indent.h"

#include <gtest/gtest.h>

#include "internal/tool/json_parse.h"

namespace quarvel::tool {
namespace {

TEST(IndentJson, IndentsWithTabsAndKeepsTokensAsWritten) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"b":1,"a":[1.50,-0e+2,true,null],"e":{},"f":[ ]})",
       "{\n\t\"b\": 1,\n\t\"a\": [\n\t\t1.50,\n\t\t-0e+2,\n\t\ttrue,\n\t\tnull\n\t],\n\t\"e\": {},\n\t\"f\": []\n}"},
      {" \n\"x\\u00e9\\n\xff\"\n ", "\"x\\u00e9\\n\xff\"\n "},  // leading blanks dropped, trailing kept
      {R"({"a":1,"a":2})", "{\n\t\"a\": 1,\n\t\"a\": 2\n}"},      // a repeated key stays
      {"[[{}]]", "[\n\t[\n\t\t{}\n\t]\n]"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_TRUE(IndentJson(c.in, out, 1000)) << c.in;
    EXPECT_EQ(out, c.want);
  }
}

TEST(IndentJson, RefusesWhatIsNotOneJsonValue) {
  // "01", "1 2" and "[1]]" begin with a complete value; what follows it has to be noticed.
  for (const std::string_view bad : {"", " ", "{", "[1,]", "{\"a\"}", "{\"a\":}", "{1:2}", "01", "1.", "-", "+1", "1e",
                                     "tru", "\"a", "\"\\x\"", "\"\\u12\"", "\"\t\"", "1 2", "[1]]", "{\"a\":1,}", "nul"}) {
    std::string out;
    EXPECT_FALSE(IndentJson(bad, out, 1000)) << bad;
  }
  // Deep nesting: refused past the JSON depth limit, and when the indented form would be too large.
  std::string out;
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The huge output limit leaves depth alone to decide.
  EXPECT_TRUE(IndentJson(nested(kMaxJsonDepth), out, 1'000'000'000));
  EXPECT_FALSE(IndentJson(nested(kMaxJsonDepth + 1), out, 1'000'000'000));
  // Brackets nested d deep take d*d + 2d - 1 bytes once indented: 40,399 for 200, over the limit,
  // and 10,199 for 100, under it.
  EXPECT_FALSE(IndentJson(nested(200), out, 20'000));
  EXPECT_TRUE(IndentJson(nested(100), out, 20'000));
}

}  // namespace
}  // namespace quarvel::tool
