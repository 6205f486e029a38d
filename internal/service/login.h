#pragma once
// Who is calling: the password login of local accounts with its failed-login throttle, and the
// lookups that turn a bearer token into the caller. None of them looks at the enabled state:
// their callers refuse a caller whose effectiveEnabledFg is false.
#include <chrono>
#include <string>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Failed logins on one throttle key are answered at least this far apart.
inline constexpr std::chrono::seconds kFailedLoginDelay{5};

// The local account with that exact login name and password. An unknown name and a wrong
// password both give ErrItemNotFound, after the throttle of their key ("name:" + the name, or
// "id:" + the user id) and after the same bcrypt work, so that names cannot be told by timing.
model::User ReadUserFromUserNameAndPassword(Service& s, const std::string& userName, const std::string& password);

// The owner of a login token younger than 720 hours; ErrItemNotFound otherwise.
model::BackendUser ReadBackendUserFromTokenId(Service& s, const std::string& token);
// The owner of a personal access token (the whole "qvpat_" text) that has not expired;
// ErrItemNotFound otherwise.
model::BackendUser ReadBackendUserFromPersonalAccessToken(Service& s, const std::string& token);

// Waits until kFailedLoginDelay after the key's previous failure, then records this one.
void throttleFailedLogin(Service& s, const std::string& key);

}  // namespace quarvel::service
