#pragma once
// Login tokens.
#include "internal/service/service.h"

namespace quarvel::service {

// A login token is kept this long after its creation (it is accepted for 720 hours only).
inline constexpr std::int64_t kLoginTokenRetentionNs = 30LL * 24 * 3600 * 1'000'000'000;

// The daily deletion of the login tokens older than 30 days ("50 1 * * *"); throws the
// registration failure.
void scheduleOldTokensCleaning(Service& s);

}  // namespace quarvel::service
