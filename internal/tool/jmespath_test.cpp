/*
 * Checks the compiler and evaluator from outside, through Compile, Evaluate and IsValid. Outcome
 * runs both steps and turns a thrown Error into the name of its kind, so that cases meant to fail
 * are compared as plainly as those meant to succeed. An external suite, found through an
 * environment variable, covers the language; the other tests pin syntax messages, nesting limits,
 * the growth budget and expression references.
 */
#include "internal/tool/jmespath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/tool/jmespath_eval.h"

namespace quarvel::tool::jmespath {
namespace {

using Json = nlohmann::json;

// The error kind of a compile or an evaluation, "" when it succeeds (the result in `result`).
std::string Outcome(const std::string& expression, const Json& value, Json& result) {
  // Either step may throw. On an Error the assignment is not reached and result keeps its earlier
  // value, so the returned kind has to be checked before result means anything.
  try {
    result = Evaluate(Compile(expression), value);
    return "";
  } catch (const Error& e) {
    return ErrorKindName(e.Kind());
  }
}

// The public compliance suite: every case of every file, results compared as JSON values and
// errors by their kind.
TEST(JmesPathCompliance, EveryCase) {
  const char* root = std::getenv("QUARVEL_TESTDATA");
  const std::filesystem::path folder = std::filesystem::path(root ? root : "") / "jmespath-compliance";
  // Without the variable or the folder the test is skipped, not failed, so a checkout without the
  // suite still passes.
  if (!root || !std::filesystem::is_directory(folder)) GTEST_SKIP() << "no compliance suite at " << folder;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting makes failures come out in the same order on
  // each run.
  std::sort(files.begin(), files.end());
  int cases = 0;
  int passed = 0;
  for (const auto& file : files) {
    std::ifstream in(file);
    for (const Json& group : Json::parse(in)) {
      for (const Json& c : group.at("cases")) {
        ++cases;
        const std::string expression = c.at("expression");
        Json result;
        const std::string error = Outcome(expression, group.at("given"), result);
        bool ok = false;
        // The order of the branches matters: an expected error is compared by kind, then an
        // expected result, which may itself be null, hence contains. With neither key, the
        // expression only has to compile.
        if (c.contains("error")) ok = error == c["error"];
        else if (c.contains("result")) ok = error.empty() && result == c["result"];
        else ok = IsValid(expression);  // a parse benchmark
        EXPECT_TRUE(ok) << file.filename().string() << ": " << expression << " gave "
                        << (error.empty() ? result.dump() : error) << ", expected "
                        << (c.contains("error") ? c["error"] : c.value("result", Json())).dump();
        passed += ok;
      }
    }
  }
  // The fixed count catches a suite that is incomplete or has changed, which comparing passed with
  // cases alone would let through.
  EXPECT_EQ(cases, 908);
  EXPECT_EQ(passed, cases);
}

TEST(JmesPath, IsValid) {
  // The last two compile although evaluating them would fail: the number of arguments and the
  // existence of a function are checked by Evaluate, not by Compile.
  for (const char* good : {"foo", "foo.bar[?baz > `1`].qux | [0]", "a == 'x' && !b", "@", "contains(@)", "nope(`1`)"}) {
    EXPECT_TRUE(IsValid(good)) << good;
  }
  for (const char* bad : {"", "   ", "\t\n", "foo[", "a = b", "foo.", "\xff", "'\xc3'", "`{`", "[?]", "a(", "9"}) {
    EXPECT_FALSE(IsValid(bad)) << bad;
  }
  try {
    Compile("foo[?bar ==]");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.Kind(), ErrorKind::Syntax);
    // Positions count from 0: in "foo[?bar ==]" the "==" takes 9 and 10, so the bracket is at 11.
    EXPECT_STREQ(e.what(), "Invalid JMESPath expression: unexpected ']' at position 11");
  }
}

// Nesting beyond the limits ends in an error, never in a stack overflow.
TEST(JmesPath, DeepNestingIsAnError) {
  const auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::size_t n = 600;
  // Each text nests through a different construct, so that no single form escapes the limit; the
  // last one does it inside a JSON literal.
  for (const std::string& text : {repeat("(", n) + "a" + repeat(")", n), repeat("[", n) + "a" + repeat("]", n),
                                  "a" + repeat(".a", n), repeat("!", n) + "a", "a" + repeat("[*]", n),
                                  repeat("a[?", n) + "b" + repeat("]", n), "`" + repeat("[", n) + repeat("]", n) + "`"}) {
    EXPECT_FALSE(IsValid(text)) << text.substr(0, 20);
  }
  EXPECT_TRUE(IsValid(repeat("(", 200) + "a" + repeat(")", 200)));
  EXPECT_TRUE(IsValid("`" + repeat("[", kMaxJsonDepth) + repeat("]", kMaxJsonDepth) + "`"));

  Json result;
  // Parsed with the library directly, since ParseJson would refuse this depth before Evaluate saw
  // it. The expression reads just two levels, yet the input is refused for its whole depth.
  const Json deep = Json::parse(repeat("[", 100'000) + repeat("]", 100'000));
  EXPECT_EQ(Outcome("[0][0]", deep, result), "invalid-value");
  const Json limit = Json::parse(repeat("[", kMaxJsonDepth) + repeat("]", kMaxJsonDepth));
  // [@] is one level deeper than the limit here and still has to be written out as an argument.
  // The comparison is false because the second text has one more pair of brackets. The same depth
  // given as input is refused below.
  EXPECT_EQ(Outcome("to_string(@) == to_string([@])", limit, result), "");
  EXPECT_EQ(result, false);
  EXPECT_EQ(Outcome("@", Json::array({limit}), result), "invalid-value");
}

// Each stage doubles the value: the budget ends it long before memory runs out.
TEST(JmesPath, RunawayGrowthIsAnError) {
  std::string text = "@";
  // Forty doublings would make 2^40 copies of the 16,000-byte text.
  for (int i = 0; i < 40; ++i) text += " | [@, @]";
  Json result;
  EXPECT_EQ(Outcome(text, Json(std::string(16'000, 'x')), result), "invalid-value");
  // Modest growth has to stay possible: three doublings turn one x into eight, which the fixed
  // part of the budget covers.
  EXPECT_EQ(Outcome("join('', [@, @]) | join('', [@, @]) | join('', [@, @])", Json("x"), result), "");
  EXPECT_EQ(result, "xxxxxxxx");
}

TEST(JmesPath, ExpressionReferenceOutsideAnArgument) {
  Json result;
  EXPECT_EQ(Outcome("&foo", Json::object(), result), "invalid-type");
  EXPECT_EQ(Outcome("sort_by(@, &a)", Json::parse(R"([{"a":2},{"a":1}])"), result), "");
  EXPECT_EQ(result, Json::parse(R"([{"a":1},{"a":2}])"));
}

}  // namespace
}  // namespace quarvel::tool::jmespath
