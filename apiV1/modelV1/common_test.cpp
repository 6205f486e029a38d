#include "apiV1/modelV1/common.h"

#include <gtest/gtest.h>

namespace quarvel::model {
namespace {

TEST(Common, SetFilterAndBundleJson) {
  NodeSetFilter f;
  f.names = {"a"};
  EXPECT_EQ(Json(f).dump(), R"({"names":["a"],"tagNames":[],"excludedNames":[],"excludedTagNames":[]})");
  NodeSetFilter back = Json::parse(R"({"tagNames":["t"],"names":null})").get<NodeSetFilter>();
  EXPECT_TRUE(back.names.empty());
  EXPECT_EQ(back.tagNames, std::vector<std::string>{"t"});

  ReportBundle<ExecutionStat> b{{ExecutionStat{1, 2, 3}}, 0, 1};
  Json j;
  PutBundle(j, "statReports", b);
  EXPECT_EQ(j.dump(),
            R"({"statReports":[{"executionCount":1,"failedExecutionCount":2,"runningExecutionCount":3}],"offset":0,"totalCount":1})");
}

}  // namespace
}  // namespace quarvel::model
