#include "apiV1/modelV1/json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/service/serviceerror/error.h"

namespace quarvel::model {
namespace {

// Bad input is our own error with the key, never the JSON library's exception or a crash.
TEST(Json, BadInputIsAnErrorNamingTheKey) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"name":5})", R"(json: "name": a text was expected, not a number)"},
      {R"({"scheduledFg":"yes"})", R"(json: "scheduledFg": a boolean was expected, not a text)"},
      {R"({"timeout":1.5})", R"(json: "timeout": a whole number within 64 bits was expected, not a number)"},
      {R"({"timeout":9223372036854775808})", R"(json: "timeout": a whole number within 64 bits was expected, not a number)"},
      {R"({"parameters":{}})", R"(json: "parameters": an array was expected, not an object)"},
      {R"({"multipleExecutionPolicy":7})", R"(json: "multipleExecutionPolicy": a text was expected, not a number)"},
      {R"([])", "json: an object was expected, not an array"},
  };
  for (const auto& c : cases) {
    try {
      FromJson<TaskEdit>(c.text);
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), c.message) << c.text;
    }
  }
  EXPECT_THROW(FromJson<TaskEdit>("{"), Error);
  EXPECT_THROW(FromJson<TaskEdit>("\xff"), Error);
  EXPECT_THROW(ToJson(std::string("\xff")), Error);
  EXPECT_EQ(ToJsonReplacingInvalidUtf8(std::string("a\xff")), "\"a\xef\xbf\xbd\"");
}

// A kind that names no value reaches the validation rules as Unknown; a status has no such
// value and is refused by the reader.
TEST(Json, EnumerationsReadByTheirNames) {
  EXPECT_EQ(FromJson<TaskNew>(R"({"taskType":"SQL_REPORT"})").taskType, TaskType::SqlReport);
  EXPECT_EQ(FromJson<TaskNew>(R"({"taskType":"sql_report"})").taskType, TaskType::Unknown);
  EXPECT_EQ(FromJson<TaskNew>(R"({"timeoutDurationUnit":"WEEK"})").timeoutDurationUnit, DurationUnit::Unknown);
  EXPECT_THROW(FromJson<ExecutionContentEvent>(R"({"executionStatus":"OVER"})"), Error);
  for (const auto& n : Names(TaskType{})) EXPECT_EQ(Parse<TaskType>(n.text), n.value) << n.text;
  for (const auto& n : Names(ExecutionStatus{})) EXPECT_EQ(Parse<ExecutionStatus>(n.text), n.value) << n.text;
  EXPECT_EQ(Parse<ExecutionStatus>(""), std::nullopt);
}

// Values whose type the data decides keep it: whole numbers, unsigned beyond int64, doubles,
// and arrays or objects as their text.
TEST(Json, AnyValueKeepsItsType) {
  const auto map = FromJson<ParameterValueMap>(R"({"a":-3,"b":18446744073709551615,"c":2.5,"d":"x","e":[1,{"f":null}],"g":true,"h":null})");
  EXPECT_EQ(map.at("a"), JsonValue(std::int64_t{-3}));
  EXPECT_EQ(map.at("b"), JsonValue(std::uint64_t{18446744073709551615ULL}));
  EXPECT_EQ(map.at("c"), JsonValue(2.5));
  EXPECT_EQ(map.at("d"), JsonValue(std::string("x")));
  EXPECT_EQ(map.at("e"), JsonValue(JsonText{R"([1,{"f":null}])"}));
  EXPECT_EQ(map.at("g"), JsonValue(true));
  EXPECT_EQ(map.at("h"), JsonValue(nullptr));
  EXPECT_EQ(ToJson(map), R"({"a":-3,"b":18446744073709551615,"c":2.5,"d":"x","e":[1,{"f":null}],"g":true,"h":null})");
}

// Records nested in lists and maps, each closed in its place, whatever follows it.
struct Inner {
  std::string name;
  std::vector<std::int64_t> values;
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("values", x.values);
  }
};

struct Outer {
  std::vector<Inner> items;
  std::optional<Inner> single;
  std::map<std::string, Inner> byKey;
  std::pair<std::string, double> pair;
  std::string last;
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("items", x.items);
    f("single", x.single);
    f("byKey", x.byKey);
    f("pair", x.pair);
    f("last", x.last, OmitEmpty);
  }
};

TEST(Json, WrittenTextNestsAndEscapesAsParsed) {
  Outer o;
  o.items = {{"a", {1, 2}}, {"b", {}}};
  o.byKey = {{"k\"1", {"c", {-3}}}, {"k2", {}}};
  o.pair = {"x", 1.0};
  EXPECT_EQ(ToJson(o), R"({"items":[{"name":"a","values":[1,2]},{"name":"b","values":[]}],"single":null,)"
                       R"("byKey":{"k\"1":{"name":"c","values":[-3]},"k2":{"name":"","values":[]}},"pair":["x",1.0]})");
  o.items.clear();
  o.single = Inner{"s", {4}};
  o.last = "tab\there \\ \x01 \xc3\xa9 <&>";
  EXPECT_EQ(ToJson(o), R"({"items":[],"single":{"name":"s","values":[4]},"byKey":{"k\"1":{"name":"c","values":[-3]},)"
                       R"("k2":{"name":"","values":[]}},"pair":["x",1.0],"last":"tab\there \\ \u0001 )" "\xc3\xa9" R"( <&>"})");
  // Texts past the room the writer starts with, and what follows them, are written whole.
  o.single = Inner{std::string(5000, 'n'), {5}};
  o.last = std::string(9000, 'l');
  EXPECT_EQ(ToJson(o), R"({"items":[],"single":{"name":")" + std::string(5000, 'n') +
                           R"(","values":[5]},"byKey":{"k\"1":{"name":"c","values":[-3]},"k2":{"name":"","values":[]}},)"
                           R"("pair":["x",1.0],"last":")" + std::string(9000, 'l') + R"("})");
  // A text read and written again is the same compact text.
  for (const char* text : {R"({})", R"({"a":[]})", R"({"a":[[],{}],"b":{"c":{"d":[1,-2.5,"e",null,false]}}})",
                           R"({"a":1e+20,"b":18446744073709551615,"c":"\u001f\n"})"}) {
    EXPECT_EQ(ToJson(FromJson<ParameterValueMap>(text)), text);
  }
  EXPECT_EQ(ToJson(std::vector<std::string>{}), "[]");
  EXPECT_EQ(ToJson(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808");
}

}  // namespace
}  // namespace quarvel::model
