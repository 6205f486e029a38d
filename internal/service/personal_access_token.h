#pragma once
// Personal access tokens: "qvpat_" and 44 characters (as a login token), stored only as the
// SHA-512 digest of the whole text, with a name and an optional end of validity. The value is
// shown once, in the answer of its creation.
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

inline constexpr std::string_view kPersonalAccessTokenPrefix = "qvpat_";

// 128 lower-case hexadecimal characters.
std::string hashPersonalAccessToken(std::string_view token);

// A token of the owner; the name may not be empty and an expiration time must lie ahead.
model::PersonalAccessTokenCreated CreatePersonalAccessToken(Service& s, const model::PersonalAccessTokenNew& pat,
                                                            const model::UserId& ownerId);
// Newest first; with a restricting user only that user's tokens, whatever the filter names.
model::PersonalAccessTokenReportBundle ReadPersonalAccessTokenReportBundle(Service& s, const tool::Context& ctx,
                                                                           const model::PersonalAccessTokenFilter& filter,
                                                                           const std::optional<model::UserId>& userId);
// Gives the token as it was. With a caller, only the caller's own token: another's gives
// ErrNotAllowed and stays.
model::PersonalAccessToken DeletePersonalAccessToken(Service& s, const model::PersonalAccessTokenId& id,
                                                     const std::optional<model::UserId>& userId);

}  // namespace quarvel::service
