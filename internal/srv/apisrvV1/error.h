#pragma once
// The one table from service errors to API error codes.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/serviceerror/error.h"

namespace quarvel::apisrvV1 {

struct MappedError {
  std::string_view code;
  // Empty for the code-only form (not found).
  std::string description;
};

// The answer of a failure: when it is (or wraps) one of the route's listed errors, or one of the
// access refusals and client errors that every route answers, its code and text; nothing for any
// other failure.
std::optional<MappedError> MapError(const std::exception_ptr& error, const std::vector<const Sentinel*>& listed);

}  // namespace quarvel::apisrvV1
