#include "apiV1/modelV1/common.h"

namespace quarvel::model {

void to_json(Json& j, const SetFilter& f) {
  j = Json::object();
  Put(j, "names", f.names);
  Put(j, "tagNames", f.tagNames);
  Put(j, "excludedNames", f.excludedNames);
  Put(j, "excludedTagNames", f.excludedTagNames);
}

void from_json(const Json& j, SetFilter& f) {
  Get(j, "names", f.names);
  Get(j, "tagNames", f.tagNames);
  Get(j, "excludedNames", f.excludedNames);
  Get(j, "excludedTagNames", f.excludedTagNames);
}

void AppendJson(Json& j, const ExecutionStat& s) {
  Put(j, "executionCount", s.executionCount);
  Put(j, "failedExecutionCount", s.failedExecutionCount);
  Put(j, "runningExecutionCount", s.runningExecutionCount);
}

void from_json(const Json& j, ExecutionStat& s) {
  Get(j, "executionCount", s.executionCount);
  Get(j, "failedExecutionCount", s.failedExecutionCount);
  Get(j, "runningExecutionCount", s.runningExecutionCount);
}

void AppendJson(Json& j, const ListPage& p) {
  Put(j, "limit", p.limit);
  Put(j, "offset", p.offset);
}

void from_json(const Json& j, ListPage& p) {
  Get(j, "limit", p.limit);
  Get(j, "offset", p.offset);
}

}  // namespace quarvel::model
