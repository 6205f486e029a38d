#pragma once
// Small records shared by several families: set filters, execution counters, list paging and bundles.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// Selection of target nodes or databases by name and by tag.
struct SetFilter {
  std::vector<std::string> names;
  std::vector<std::string> tagNames;
  std::vector<std::string> excludedNames;
  std::vector<std::string> excludedTagNames;
  friend bool operator==(const SetFilter&, const SetFilter&) = default;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("names", x.names);
    f("tagNames", x.tagNames);
    f("excludedNames", x.excludedNames);
    f("excludedTagNames", x.excludedTagNames);
  }
};
struct NodeSetFilter : SetFilter {};
struct DatabaseSetFilter : SetFilter {};

// Execution counters of project and task list rows.
struct ExecutionStat {
  std::int64_t executionCount = 0;
  std::int64_t failedExecutionCount = 0;
  std::int64_t runningExecutionCount = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("executionCount", x.executionCount);
    f("failedExecutionCount", x.failedExecutionCount);
    f("runningExecutionCount", x.runningExecutionCount);
  }
};

// The paging fields that end every list filter.
struct ListPage {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("limit", x.limit);
    f("offset", x.offset);
  }
};

// The key of the rows of a bundle, named once per row type next to its bundle.
template <class Row>
inline constexpr const char* kBundleKey = nullptr;

// A list answer: the rows under the bundle's own key, the offset and the total count.
template <class Row>
struct ReportBundle {
  std::vector<Row> items;
  std::int64_t offset = 0;
  std::int64_t totalCount = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    static_assert(kBundleKey<Row> != nullptr, "a bundle needs its key");
    f(kBundleKey<Row>, x.items);
    f("offset", x.offset);
    f("totalCount", x.totalCount);
  }
};

}  // namespace quarvel::model
