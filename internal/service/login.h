#pragma once
// Who is calling: the password login of local accounts with its failed-login throttle, and the
// lookups that turn a bearer token into the caller. None of them looks at the enabled state:
// their callers refuse a caller whose effectiveEnabledFg is false.
#include <chrono>
#include <string>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"

namespace quarvel::service {

// The local account with that exact login name and password. An unknown name and a wrong
// password both give ErrItemNotFound after the same bcrypt work, so that names cannot be told by
// timing; the failure is recorded in failedLoginMap on its key ("name:" + the name, or "id:" +
// the user id) and failureAnswerAt is set to the moment its answer may go out. Nothing waits here.
model::User ReadUserFromUserNameAndPassword(Service& s, const std::string& userName, const std::string& password,
                                            std::chrono::steady_clock::time_point& failureAnswerAt);

// The owner of a login token younger than 720 hours; ErrItemNotFound otherwise.
model::BackendUser ReadBackendUserFromTokenId(Service& s, const std::string& token);
// The owner of a personal access token (the whole "qvpat_" text) that has not expired;
// ErrItemNotFound otherwise.
model::BackendUser ReadBackendUserFromPersonalAccessToken(Service& s, const std::string& token);

}  // namespace quarvel::service
