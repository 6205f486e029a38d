#pragma once
// Evaluation of a compiled JMESPath expression (jmespath.h) against a JSON value.
//
// The value is an nlohmann::json (objects kept in a sorted map): an object with many keys costs
// O(log n) per key to read and to look up, where ordered_json pays a linear scan per key, which
// makes decoding an outside body quadratic in its number of keys. The language leaves the order
// of object keys open, so the sorted order is as good as any.
//
// Throws jmespath::Error:
//   - UnknownFunction, InvalidArity, InvalidType: a call to a function that does not exist, with
//     the wrong number of arguments, or with an argument of the wrong type;
//   - InvalidValue: a slice step of 0; a value nested deeper than kMaxJsonDepth (json_parse.h);
//     an expression that builds far more than its input (each evaluation may build values
//     totalling eight times the size of its input plus a fixed allowance), so that a short
//     expression cannot exhaust memory.
#include <cstddef>

#include <nlohmann/json.hpp>

#include "internal/tool/jmespath.h"
#include "internal/tool/json_parse.h"

namespace quarvel::tool::jmespath {

nlohmann::json Evaluate(const Expression& expression, const nlohmann::json& value);

}  // namespace quarvel::tool::jmespath
