/*
 * Pins the column text of JSON lists and enumerations, and the rules of ParameterMap. The list
 * cases run through ExpectRoundTrip, which compares the exact text before reading it back, so a
 * change of key order or spacing fails even if it still parses. Other tests feed FromColumn texts
 * that ToColumn does not write, and check which ones are accepted and which throw.
 */
#include "internal/store/entity/column_encodings.h"

#include <gtest/gtest.h>

namespace quarvel::entity {
namespace {

using Column = std::optional<std::string>;

// Writes the list, checks the column text, reads it back and checks it is the same list.
template <class List>
void ExpectRoundTrip(const List& list, const Column& column) {
  // Checked apart from the read, because a writer and reader that changed together would still
  // agree with each other.
  EXPECT_EQ(ToColumn(list), column);
  List back;
  if (!list) back.emplace();  // reading NULL must clear a present list
  FromColumn(column, back);
  EXPECT_EQ(back, list);
}

// Covers an absent list and a filled or empty one for the list types: absent must map to NULL and
// empty to "[]", or the difference would be lost in storage.
TEST(ColumnEncodings, RoundTrips) {
  ExpectRoundTrip(JsonStringList{}, std::nullopt);
  ExpectRoundTrip(JsonStringList{std::vector<std::string>{}}, "[]");
  // The inner quotes must come out escaped and return without the backslashes.
  ExpectRoundTrip(JsonStringList{{"a", "b \"c\""}}, R"(["a","b \"c\""])");
  ExpectRoundTrip(JsonHeaders{}, std::nullopt);
  ExpectRoundTrip(JsonHeaders{std::vector<JsonHeader>{}}, "[]");
  // Headers are pairs in an array rather than keys of an object, which keeps their order and
  // leaves room for repeated names.
  ExpectRoundTrip(JsonHeaders{{{"Accept", "text/plain"}, {"X-Empty", ""}}},
                  R"([["Accept","text/plain"],["X-Empty",""]])");
  ExpectRoundTrip(SelectorOptionEntityList{}, std::nullopt);
  ExpectRoundTrip(SelectorOptionEntityList{{{"v1", "First"}, {"", ""}}},
                  R"([{"value":"v1","label":"First"},{"value":"","label":""}])");
  ExpectRoundTrip(ExecutionParameterEntityList{}, std::nullopt);
  ExpectRoundTrip(ExecutionParameterEntityList{std::vector<ExecutionParameterEntity>{}}, "[]");
}

// False and 0 are present values and must be written. NOTE has no value at all, so its object ends
// after parameter_type, with no null in place of the missing key.
TEST(ColumnEncodings, ExecutionParametersWritePresentValuesOnly) {
  ExecutionParameterEntityList list = std::vector<ExecutionParameterEntity>{
      {.ParameterName = "FLAG", .Label = "", .ParameterType = model::ParameterType::Checkbox, .CheckboxValue = false},
      {.ParameterName = "COUNT", .Label = "Count", .ParameterType = model::ParameterType::Integer, .IntegerValue = 0},
      {.ParameterName = "NOTE", .Label = "", .ParameterType = model::ParameterType::Text},
      {.ParameterName = "DAY", .Label = "", .ParameterType = model::ParameterType::Date, .DateValue = tool::CivilTime{2024, 3, 1}},
      {.ParameterName = "PICK", .Label = "", .ParameterType = model::ParameterType::Selector, .SelectorValue = ""},
  };
  // The keys follow the order of the calls in ExecutionParameterEntity::Fields, and the date 2024,
  // 3, 1 is padded to "2024-03-01".
  ExpectRoundTrip(list, R"([{"parameter_name":"FLAG","label":"","parameter_type":"CHECKBOX","checkbox_value":false},)"
                        R"({"parameter_name":"COUNT","label":"Count","parameter_type":"INTEGER","integer_value":0},)"
                        R"({"parameter_name":"NOTE","label":"","parameter_type":"TEXT"},)"
                        R"({"parameter_name":"DAY","label":"","parameter_type":"DATE","date_value":"2024-03-01"},)"
                        R"({"parameter_name":"PICK","label":"","parameter_type":"SELECTOR","selector_value":""}])");
}

TEST(ColumnEncodings, ReadsAbsentAndEmptyForms) {
  struct Case {
    Column column;
    JsonStringList expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"null", std::nullopt},
      {"[]", std::vector<std::string>{}},
      {"[null]", std::vector<std::string>{}},  // a node without tags
      {R"(["b","a"])", std::vector<std::string>{"b", "a"}},
  };
  for (const auto& c : cases) {
    // Starts filled, so a reader that forgot to clear or replace the old content would leave
    // "stale" behind and fail.
    JsonStringList list{{"stale"}};
    FromColumn(c.column, list);
    EXPECT_EQ(list, c.expected) << c.column.value_or("NULL");
  }
  // Headers have no special case of their own, so this takes the shared path where the JSON reader
  // handles the null.
  JsonHeaders headers{{{"stale", "x"}}};
  FromColumn("null", headers);
  EXPECT_FALSE(headers);
}

// A text of the wrong shape must throw instead of yielding a partial list.
TEST(ColumnEncodings, RefusesTextOfTheWrongShape) {
  JsonStringList strings;
  // A null beside "a" is refused although "[null]" alone is accepted, since that exception matches
  // the whole text only.
  for (const char* text : {"", "[", "not json", "[1]", R"(["a",null])", R"({"a":"b"})"}) {
    EXPECT_THROW(FromColumn(std::string(text), strings), Error) << text;
  }
  JsonHeaders headers;
  // A header needs exactly two strings: one element, two numbers and a bare string all fail.
  for (const char* text : {R"([["only-name"]])", R"([[1,2]])", R"(["a"])"}) {
    EXPECT_THROW(FromColumn(std::string(text), headers), Error) << text;
  }
  SelectorOptionEntityList options;
  // The label is a required key, so an option with only a value is refused.
  EXPECT_THROW(FromColumn(std::string(R"([{"value":"a"}])"), options), Error);
  ExecutionParameterEntityList params;
  // In turn: a number where an object belongs, a missing parameter_name, an integer given as a
  // string, and 30 February, which has the right form but is no real date.
  for (const char* text : {R"([1])", R"([{"label":"","parameter_type":"TEXT"}])",
                           R"([{"parameter_name":"A","label":"","parameter_type":"INTEGER","integer_value":"5"}])",
                           R"([{"parameter_name":"A","label":"","parameter_type":"DATE","date_value":"2024-02-30"}])"}) {
    // Accepts an exception of whatever type, unlike the checks above, which insist on Error.
    EXPECT_ANY_THROW(FromColumn(std::string(text), params)) << text;
  }
}

// The byte 0xFF cannot occur in UTF-8, so the writer has to refuse the string.
TEST(ColumnEncodings, EncodingFailureThrows) {
  EXPECT_THROW(ToColumn(JsonStringList{{"\xff"}}), Error);
}

TEST(ColumnEncodings, ParameterMap) {
  EXPECT_TRUE(ParameterMap(std::nullopt).empty());
  ExecutionParameterEntityList list = std::vector<ExecutionParameterEntity>{
      {.ParameterName = "DAY", .Label = "", .ParameterType = model::ParameterType::Date, .DateValue = tool::CivilTime{2024, 3, 1}},
      {.ParameterName = "NOTE", .Label = "", .ParameterType = model::ParameterType::Text},
      {.ParameterName = "COUNT", .Label = "", .ParameterType = model::ParameterType::Integer, .IntegerValue = 5},
  };
  // NOTE has no text and drops out, leaving two of the three elements. The date arrives as a
  // string, the count as a 64-bit integer.
  EXPECT_EQ(ParameterMap(list), (ParameterValueMap{{"DAY", std::string("2024-03-01")}, {"COUNT", std::int64_t{5}}}));

  // A keeps its false. C is TEXT but carries only an integer, and D has an unknown type, so
  // neither adds an entry. The second B replaces "x" with "later", even though its type differs.
  list = std::vector<ExecutionParameterEntity>{
      {.ParameterName = "A", .Label = "", .ParameterType = model::ParameterType::Checkbox, .CheckboxValue = false},
      {.ParameterName = "B", .Label = "", .ParameterType = model::ParameterType::Selector, .SelectorValue = "x"},
      {.ParameterName = "C", .Label = "", .ParameterType = model::ParameterType::Text, .IntegerValue = 3},  // value of another type
      {.ParameterName = "D", .Label = "", .ParameterType = model::ParameterType::Unknown, .TextValue = "t"},
      {.ParameterName = "B", .Label = "", .ParameterType = model::ParameterType::Text, .TextValue = "later"},
  };
  EXPECT_EQ(ParameterMap(list), (ParameterValueMap{{"A", false}, {"B", std::string("later")}}));
}

// A stored kind this build does not know reads as Unknown where the kind has a rule for it;
// any other enumeration refuses it, and NULL, rather than guessing.
TEST(ColumnEncodings, EnumerationsAreStoredByName) {
  EXPECT_EQ(ToColumn(model::TaskType::SqlReport), std::optional<std::string>("SQL_REPORT"));
  model::TaskType kind{};
  FromColumn(std::string("WORKFLOW"), kind);
  EXPECT_EQ(kind, model::TaskType::Workflow);
  // Must overwrite the Workflow left by the previous read.
  FromColumn(std::string("FUTURE_KIND"), kind);
  EXPECT_EQ(kind, model::TaskType::Unknown);
  model::ExecutionStatus status = model::ExecutionStatus::Done;
  // Names are matched with their case, so "done" is not DONE.
  EXPECT_THROW(FromColumn(std::string("done"), status), Error);
  EXPECT_THROW(FromColumn(std::nullopt, status), Error);
  // Both failed reads threw before assigning, so the earlier value survives.
  EXPECT_EQ(status, model::ExecutionStatus::Done);
}

}  // namespace
}  // namespace quarvel::entity
