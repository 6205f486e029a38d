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
};
struct NodeSetFilter : SetFilter {};
struct DatabaseSetFilter : SetFilter {};

void to_json(Json& j, const SetFilter& f);
void from_json(const Json& j, SetFilter& f);

// Execution counters of project and task list rows.
struct ExecutionStat {
  std::int64_t executionCount = 0;
  std::int64_t failedExecutionCount = 0;
  std::int64_t runningExecutionCount = 0;
};

void AppendJson(Json& j, const ExecutionStat& s);
void from_json(const Json& j, ExecutionStat& s);

// The paging fields that end every list filter.
struct ListPage {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

void AppendJson(Json& j, const ListPage& p);
void from_json(const Json& j, ListPage& p);

// A list answer: the rows under the bundle's own key, the offset and the total count.
template <class Row>
struct ReportBundle {
  std::vector<Row> items;
  std::int64_t offset = 0;
  std::int64_t totalCount = 0;
};

template <class Row>
void PutBundle(Json& j, const char* listKey, const ReportBundle<Row>& b) {
  j = Json::object();
  j[listKey] = b.items;
  j["offset"] = b.offset;
  j["totalCount"] = b.totalCount;
}

template <class Row>
void GetBundle(const Json& j, const char* listKey, ReportBundle<Row>& b) {
  Get(j, listKey, b.items);
  Get(j, "offset", b.offset);
  Get(j, "totalCount", b.totalCount);
}

}  // namespace quarvel::model
