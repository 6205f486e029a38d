#pragma once
// The body of every error answer of the REST API, and its error codes.
#include <string>
#include <string_view>

#include "apiV1/modelV1/json.h"

namespace quarvel::model {

using ErrorCode = std::string;
inline constexpr std::string_view InvalidRequestErrorCode = "invalid_request";
inline constexpr std::string_view InvalideGrantErrorCode = "invalid_grant";
inline constexpr std::string_view UnsupportedGrantTypeErrorCode = "unsupported_grant_type";
inline constexpr std::string_view InvalidTokenErrorCode = "invalid_token";
inline constexpr std::string_view ForbiddenErrorCode = "forbidden";
inline constexpr std::string_view NotFoundErrorCode = "not_found";
inline constexpr std::string_view MethodNotAllowedErrorCode = "method_not_allowed";
inline constexpr std::string_view ObsoleteClientErrorCode = "obsolete_client";
inline constexpr std::string_view FailedDependencyErrorCode = "failed_dependency";
inline constexpr std::string_view TooManyRequestsErrorCode = "too_many_requests";
inline constexpr std::string_view NotImplementedErrorCode = "not_implemented";
inline constexpr std::string_view ServiceUnavailableErrorCode = "service_unavailable";
inline constexpr std::string_view InternalErrorCode = "internal_error";
inline constexpr std::string_view UnknownErrorCode = "unknown_error";
inline constexpr std::string_view ClientErrorCode = "client_error";

// The HTTP status of an error code; 500 for any code it does not know (exact, case-sensitive match).
int StatusCode(std::string_view code);

struct ApiError {
  ErrorCode errorCode;
  std::string errorDescription;

  const ErrorCode& Code() const { return errorCode; }
  const std::string& Description() const { return errorDescription; }
  // "code" alone, or "code:description".
  std::string Error() const;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("error", x.errorCode);
    f("errorDescription", x.errorDescription, OmitEmpty);
  }
};

}  // namespace quarvel::model
