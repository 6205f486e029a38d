#include "internal/srv/webhooksrv/condition.h"

#include <malloc.h>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/jmespath_eval.h"
#include "internal/tool/json_parse.h"

namespace quarvel::webhooksrv {
namespace {

// From this size on, the memory of a body's values is given back to the system: the allocator
// would keep the freed blocks for later.
constexpr std::size_t kTrimAfterBody = 1 << 20;

ConditionAnswer Evaluate(const std::string& condition, std::string_view body, std::string& why) {
  nlohmann::json value;
  try {
    value = tool::ParseJson(body, tool::MemoryBudgetFor(body.size()));
  } catch (const Error& e) {
    why = e.what();
    return ConditionAnswer::BodyNotJson;
  }
  nlohmann::json result;
  try {
    result = tool::jmespath::Evaluate(tool::jmespath::Compile(condition), value);
  } catch (const tool::jmespath::Error&) {
    return ConditionAnswer::ConditionFails;
  }
  return result.is_boolean() && result.get<bool>() ? ConditionAnswer::Holds : ConditionAnswer::DoesNotHold;
}

}  // namespace

ConditionAnswer CheckCondition(const std::string& condition, std::string_view body, std::string& why) {
  const ConditionAnswer answer = Evaluate(condition, body, why);
  if (body.size() >= kTrimAfterBody) malloc_trim(0);
  return answer;
}

}  // namespace quarvel::webhooksrv
