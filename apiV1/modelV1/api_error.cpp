#include "apiV1/modelV1/api_error.h"

#include <utility>

namespace quarvel::model {

int StatusCode(std::string_view code) {
  static constexpr std::pair<std::string_view, int> kStatuses[] = {
      {InvalidRequestErrorCode, 400},   {InvalideGrantErrorCode, 400},   {UnsupportedGrantTypeErrorCode, 400},
      {InvalidTokenErrorCode, 401},     {ForbiddenErrorCode, 403},       {NotFoundErrorCode, 404},
      {MethodNotAllowedErrorCode, 405}, {ObsoleteClientErrorCode, 418},  {FailedDependencyErrorCode, 424},
      {TooManyRequestsErrorCode, 429},  {NotImplementedErrorCode, 501},  {ServiceUnavailableErrorCode, 503},
  };
  for (const auto& [c, status] : kStatuses) {
    if (c == code) return status;
  }
  return 500;
}

std::string ApiError::Error() const {
  if (errorDescription.empty()) return errorCode;
  return errorCode + ":" + errorDescription;
}

}  // namespace quarvel::model
