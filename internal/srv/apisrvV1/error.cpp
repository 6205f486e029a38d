#include "internal/srv/apisrvV1/error.h"

#include <array>

#include "apiV1/modelV1/api_error.h"
#include "internal/http/server.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/srv/apisrvV1/event_stream.h"

namespace quarvel::apisrvV1 {
namespace {

using namespace serviceerror;

// Answered by every route: access refusals (403 with their text), a body that cannot be read, a
// record over a size limit and a database that is away (503, so that the client tries again).
const std::array<const Sentinel*, 8> kAlwaysMapped = {
    &ErrProjectViewerRequired, &ErrProjectExecutorRequired, &ErrProjectAdvancedExecutorRequired,
    &ErrProjectManagerRequired, &ErrNotAllowed, &ErrInvalidRequestBody, &ErrSizeLimitExceeded,
    &ErrDatabaseUnavailable};

// The codes other than invalid_request; a listed error not named here answers invalid_request.
struct Row {
  const Sentinel* error;
  std::string_view code;
};
const std::array<Row, 23> kCodes = {{
    {&ErrItemNotFound, model::NotFoundErrorCode},
    {&ErrProjectViewerRequired, model::ForbiddenErrorCode},
    {&ErrProjectExecutorRequired, model::ForbiddenErrorCode},
    {&ErrProjectAdvancedExecutorRequired, model::ForbiddenErrorCode},
    {&ErrProjectManagerRequired, model::ForbiddenErrorCode},
    {&ErrNotAllowed, model::ForbiddenErrorCode},
    {&ErrAdminUserPerformAction, model::ForbiddenErrorCode},
    {&ErrActiveExecutionsExist, model::ForbiddenErrorCode},
    {&ErrConcurrentExecutionsAreForbiddenTask, model::ForbiddenErrorCode},
    {&ErrThereAlreadyPendingExecutionTask, model::ForbiddenErrorCode},
    {&ErrNoMoreExecutionsAreAllowed, model::ForbiddenErrorCode},
    {&ErrInternalAuthProviderCreationForbidden, model::ForbiddenErrorCode},
    {&ErrInternalAuthProviderNotUpdatable, model::ForbiddenErrorCode},
    {&ErrInternalAuthProviderNotDeletable, model::ForbiddenErrorCode},
    {&ErrPermissionDenied, model::ForbiddenErrorCode},
    {&ErrAdminUserManageGlobalCalendars, model::ForbiddenErrorCode},
    {&ErrNodeUnreachable, model::FailedDependencyErrorCode},
    {&ErrDecryptSecret, model::InternalErrorCode},
    {&ErrInvalidRequestBody, model::InvalidRequestErrorCode},
    {&ErrAborted, model::InternalErrorCode},
    {&ErrTooManyUserStreams, model::TooManyRequestsErrorCode},
    {&http::ErrStreamSlotsFull, model::ServiceUnavailableErrorCode},
    {&ErrDatabaseUnavailable, model::ServiceUnavailableErrorCode},
}};

std::string_view CodeOf(const Sentinel& error) {
  for (const Row& row : kCodes)
    if (row.error == &error) return row.code;
  return model::InvalidRequestErrorCode;
}

std::string BodyErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    if (e.Cause()) return e.Text() + ": " + ErrorText(e.Cause());
    return e.Text();
  } catch (...) {
    return ErrInvalidRequestBody.Text();
  }
}

std::optional<MappedError> Find(const std::exception_ptr& error, const Sentinel* const* begin, const Sentinel* const* end) {
  for (auto it = begin; it != end; ++it) {
    if (!Is(error, **it)) continue;
    const std::string_view code = CodeOf(**it);
    // The not-found answer carries the code alone.
    if (*it == &ErrItemNotFound) return MappedError{code, {}};
    // A body that cannot be read says why; a size refusal names the field and its limit.
    if (*it == &ErrInvalidRequestBody) return MappedError{code, BodyErrorText(error)};
    if (*it == &ErrSizeLimitExceeded) return MappedError{code, ErrorText(error)};
    return MappedError{code, (*it)->Text()};
  }
  return std::nullopt;
}

}  // namespace

std::optional<MappedError> MapError(const std::exception_ptr& error, const std::vector<const Sentinel*>& listed) {
  if (auto found = Find(error, kAlwaysMapped.data(), kAlwaysMapped.data() + kAlwaysMapped.size())) return found;
  return Find(error, listed.data(), listed.data() + listed.size());
}

}  // namespace quarvel::apisrvV1
