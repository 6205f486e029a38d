#pragma once
// Login tokens: 32 random bytes in URL-safe base64 with padding (44 characters), valid 720 hours
// from their creation, stored only as their SHA-512 digest.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/ids.h"
#include "internal/service/service.h"

namespace quarvel::service {

// A login token is kept this long after its creation (it is accepted for 720 hours only).
inline constexpr std::int64_t kLoginTokenRetentionNs = 30LL * 24 * 3600 * 1'000'000'000;

// 32 bytes from the secure random source in URL-safe base64 with padding: 44 characters.
std::string NewTokenValue();

// Stores a new login token of the user and records the login time; gives the token.
std::string CreateToken(Service& s, const model::UserId& userId);

// Deletes the login tokens older than 720 hours.
void CleanOldTokens(Service& s);

// The daily deletion of the login tokens older than 30 days ("50 1 * * *"); throws the
// registration failure.
void scheduleOldTokensCleaning(Service& s);

// Replaces the token rows that still hold a clear token (44 characters) by the token's digest,
// keeping their creation time. Run once at start, before the first lookup.
void convertClearTokens(Service& s);

}  // namespace quarvel::service
