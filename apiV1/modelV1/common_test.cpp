#include "apiV1/modelV1/common.h"

#include <gtest/gtest.h>

namespace quarvel::model {

template <>
inline constexpr const char* kBundleKey<ExecutionStat> = "statReports";

namespace {

TEST(Common, SetFilterAndBundleJson) {
  NodeSetFilter f;
  f.names = {"a"};
  EXPECT_EQ(ToJson(f), R"({"names":["a"],"tagNames":[],"excludedNames":[],"excludedTagNames":[]})");
  NodeSetFilter back = FromJson<NodeSetFilter>(R"({"tagNames":["t"],"names":null})");
  EXPECT_TRUE(back.names.empty());
  EXPECT_EQ(back.tagNames, std::vector<std::string>{"t"});

  ReportBundle<ExecutionStat> b{{ExecutionStat{1, 2, 3}}, 0, 1};
  EXPECT_EQ(ToJson(b),
            R"({"statReports":[{"executionCount":1,"failedExecutionCount":2,"runningExecutionCount":3}],"offset":0,"totalCount":1})");
}

}  // namespace
}  // namespace quarvel::model
