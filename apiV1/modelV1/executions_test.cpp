/*
 * Checks the JSON form of the execution records. The tests fill a record field by field or with
 * braces, then hand it to ExpectJsonText with a literal that lists the keys in the order of the
 * record's Fields function. Nulls, left-out keys, empty lists and nested records are all spelled
 * out in those literals, so a changed key name or null rule needs a matching change here. A few
 * records are also read back with FromJson. The tests share no state and can run in any order.
 */
#include "apiV1/modelV1/executions.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

// Two kinds of unset optional meet here. Plain ones such as webhookId are written as null, while
// the parameter values marked Optional in Fields are left out, so DAY carries dateValue and none
// of the other four value keys.
TEST(Executions, ExecutionJson) {
  Execution e;
  e.executionId = "E1";
  e.creationTs = 1;
  e.updateTs = 2;
  e.taskId = "T1";
  e.userId = "U1";
  ExecutionParameter day, force;
  day.parameterName = "DAY";
  day.label = "Day";
  day.parameterType = ParameterType::Date;
  day.dateValue = tool::CivilTime{2024, 2, 29};
  force.parameterName = "FORCE";
  force.parameterType = ParameterType::Checkbox;
  // False is a set value, so the key must still appear: presence depends on the optional, not on
  // what it holds.
  force.checkboxValue = false;
  e.executionParameters = {day, force};
  e.executionStatus = ExecutionStatus::Done;
  e.startTs = 3;
  e.endTs = 4;
  e.endReport = "ok";
  // Zero must come out as 0, distinct from the null of an execution without a retry count.
  e.retryCount = 0;
  ExpectJsonText(e, R"({"executionId":"E1","creationTs":1,"updateTs":2,"taskId":"T1","userId":"U1","webhookId":null,)"
                    R"("executionParameters":[{"parameterName":"DAY","label":"Day","parameterType":"DATE","dateValue":"2024-02-29"},)"
                    R"({"parameterName":"FORCE","label":"","parameterType":"CHECKBOX","checkboxValue":false}],)"
                    R"("executionStatus":"DONE","startTs":3,"endTs":4,"endReport":"ok","parentExecutionId":null,"retryCount":0})");

  // std::map keeps its names sorted, so COUNT precedes NAME however the map was filled. The number
  // stays unquoted.
  ExecutionNew n{"T1", {{"COUNT", 3}, {"NAME", "x"}}, std::nullopt};
  ExpectJsonText(n, R"({"taskId":"T1","parameterMap":{"COUNT":3,"NAME":"x"},"failedExecutionId":null})");
  // An empty parameter map is written as {}, not as null.
  ExpectJsonText(ExecutionNew{"T1", {}, "E0"}, R"({"taskId":"T1","parameterMap":{},"failedExecutionId":"E0"})");
}

TEST(Executions, ListRowsBundlesAndFilters) {
  ExecutionReport r;
  r.executionId = "E1";
  r.creationTs = 1;
  r.updateTs = 2;
  // With a webhook and no user set, userId and both user names must come out as null beside the
  // filled webhook keys.
  r.webhookId = "W1";
  r.executionStatus = ExecutionStatus::Running;
  r.startTs = 3;
  r.taskId = "T1";
  r.projectId = "ops";
  r.projectName = "Ops";
  r.projectRole = ProjectRole::Viewer;
  r.taskName = "Backup";
  r.webhookName = "push";
  // One row at offset 5 of a total of 6 is the last row of the list. The key around the rows comes
  // from the kBundleKey specialization of the row type.
  ExpectJsonText(ExecutionReportBundle{{r}, 5, 6},
                 R"({"executionReports":[{"executionId":"E1","creationTs":1,"updateTs":2,"userId":null,"webhookId":"W1",)"
                 R"("executionStatus":"RUNNING","startTs":3,"endTs":null,"endReport":null,"parentExecutionId":null,)"
                 R"("retryCount":null,"taskId":"T1","projectId":"ops","projectName":"Ops","projectRole":"VIEWER",)"
                 R"("taskName":"Backup","parentTaskId":null,"parentTaskName":null,"userName":null,"userFullName":null,)"
                 R"("webhookName":"push"}],"offset":5,"totalCount":6})");

  // The sub-execution's keys come first, then the report's own.
  SubExecutionReport s;
  s.executionId = "E1";
  s.subExecutionId = "S1";
  s.orderId = 1;
  s.nodeId = "N1";
  s.creationTs = 1;
  s.updateTs = 2;
  s.executionStatus = ExecutionStatus::Failed;
  s.startTs = 3;
  // endReport is set while endTs is not: the two are independent, so one is written and the other
  // is null.
  s.endReport = "exit 1";
  s.nodeName = "web";
  s.nodeSourceId = "internal";
  ExpectJsonText(SubExecutionReportBundle{{s}, 0, 1},
                 R"({"subExecutionReports":[{"executionId":"E1","subExecutionId":"S1","title":null,"baseWidth":null,)"
                 R"("height":null,"orderId":1,"nodeId":"N1","databaseId":null,"creationTs":1,"updateTs":2,)"
                 R"("executionStatus":"FAILED","startTs":3,"endTs":null,"endReport":"exit 1","retryCount":null,)"
                 R"("nodeName":"web","nodeSourceId":"internal","databaseName":null}],"offset":0,"totalCount":1})");

  ExecutionFilter f;
  f.taskNameSearch = "backup";
  f.hasEnded = true;
  f.executionStatusList = {ExecutionStatus::Done, ExecutionStatus::Failed};
  f.limit = 10;
  // limit and offset close the object because Fields calls ListPage::Fields last.
  ExpectJsonText(f, R"({"projectId":null,"taskId":null,"taskNameSearch":"backup","executionId":null,)"
                    R"("parentExecutionId":null,"hasEnded":true,"executionStatusList":["DONE","FAILED"],"limit":10,"offset":null})");
  SubExecutionFilter sf;
  sf.executionId = "E1";
  sf.offset = 20;
  // The status list is a plain vector with no unset state, so an empty one is written as [].
  ExpectJsonText(sf, R"({"executionId":"E1","subExecutionId":null,"executionStatusList":[],"limit":null,"offset":20})");

  // A missing nullable key reads as no value; a missing list as an empty one.
  const auto light = FromJson<ExecutionLight>(R"({"executionId":"E1","taskId":"T1"})");
  EXPECT_FALSE(light.endTs.has_value());
  EXPECT_TRUE(FromJson<SubExecutionFilter>(R"({"executionId":"E1"})").executionStatusList.empty());
}

TEST(Executions, DataFilesAndEvents) {
  ExpectJsonText(ExecutionData{}, R"({"httpRequest":null})");
  // The braces fill the members in declaration order, so moving a member of the struct changes
  // what these values mean. The bodySize of 2 is the length of the preview text.
  ResponseHttpRequestExecutionData resp{200, "application/json", {{"Content-Type", {"application/json"}}}, 2, "{}"};
  ExpectJsonText(ExecutionData{HttpRequestExecutionData{resp}},
                 R"({"httpRequest":{"response":{"status":200,"contentType":"application/json",)"
                 R"("headers":{"Content-Type":["application/json"]},"bodySize":2,"bodyPreview":"{}"}}})");

  // Both columns hold two values, matching the rowCount of 2, and the null keeps its place so that
  // rows stay aligned. The two axis flags differ, which exposes a swap.
  SubExecutionChartData chart{ChartType::Bar,
                              std::vector<ChartDataColumn>{
                                  {"day", "DATE", "", false, std::vector<JsonValue>{"2024-01-01", nullptr}},
                                  {"n", "NUMBER", "0.0", true, std::vector<JsonValue>{1.5, std::int64_t{2}}}},
                              2, true, false};
  // A double and a 64-bit integer share the second column, yet 2 must come out without a decimal
  // point.
  ExpectJsonText(chart, R"({"chartType":"BAR","columns":[{"name":"day","type":"DATE","format":"","secondAxis":false,)"
                        R"("values":["2024-01-01",null]},{"name":"n","type":"NUMBER","format":"0.0","secondAxis":true,)"
                        R"("values":[1.5,2]}],"rowCount":2,"firstAxisBeginAtZeroFg":true,"secondAxisBeginAtZeroFg":false})");

  // No column, no row: null, not an empty list.
  ExpectJsonText(SubExecutionChartData{ChartType::Table, std::nullopt, 0, false, false},
                 R"({"chartType":"TABLE","columns":null,"rowCount":0,"firstAxisBeginAtZeroFg":false,"secondAxisBeginAtZeroFg":false})");

  ExpectJsonText(SubExecutionLog{{"O 12:00:00.000000 hello", ""}}, R"({"logLines":["O 12:00:00.000000 hello",""]})");

  // The event's content has no declared key and travels under "Content".
  Event ev{EventType::UpdateExecutionStatus,
           JsonText{ToJson(ExecutionContentEvent{"E1", "T1", "ops", std::nullopt, ExecutionStatus::Running})}};
  // JsonText goes into the output as JSON, so the content is a nested object and not a quoted,
  // escaped string.
  ExpectJsonText(ev, R"({"eventType":"updateExecutionStatus","Content":{"executionId":"E1","taskId":"T1",)"
                     R"("projectId":"ops","parentExecutionId":null,"executionStatus":"RUNNING"}})");
  // std::get throws when content holds another alternative, so this line also requires the event
  // to still hold its JsonText.
  EXPECT_EQ(FromJson<ExecutionContentEvent>(std::get<JsonText>(ev.content).text).projectId, "ops");
}

}  // namespace
}  // namespace quarvel::model
