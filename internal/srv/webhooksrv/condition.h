#pragma once
// The execution condition of a webhook: a JMESPath expression over the JSON body of a call.
//
// The body is read within the JSON nesting limit and within a memory budget of a few times its
// size (internal/tool/json_parse.h), so that no body, deep or wide, makes its values take many
// times its own size; the memory of a large body's values goes back to the system once they are
// freed. Only the boolean true satisfies the condition.
#include <string>
#include <string_view>

namespace quarvel::webhooksrv {

enum class ConditionAnswer {
  Holds,
  DoesNotHold,     // any result other than true
  BodyNotJson,     // not one JSON value, or over the nesting limit or the memory budget
  ConditionFails,  // the expression does not compile, or its evaluation raises an error
};

// On BodyNotJson, why holds the reason (never a quote of the body).
ConditionAnswer CheckCondition(const std::string& condition, std::string_view body, std::string& why);

}  // namespace quarvel::webhooksrv
