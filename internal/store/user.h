#pragma once
// Users, login tokens, personal access tokens and the caller's profile. The built-in scheduler
// account (empty user id) is never read, listed or counted here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "internal/store/entity/user.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

// A login token is accepted while strictly younger than this.
inline constexpr std::int64_t kLoginTokenLifetimeNs = 720LL * 3600 * 1000000000;

// SHA-512 of a token as 128 lower-case hexadecimal characters: the stored form of login tokens,
// personal access tokens and SCIM tokens.
std::string TokenDigest(std::string_view token);
// True when the token's digest equals the stored one; compared in constant time.
bool TokenMatchesDigest(std::string_view token, std::string_view storedDigest);

std::vector<entity::UserReportEntity> ReadUserReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                             const model::UserFilter& filter);
std::int64_t ReadUserReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::UserFilter& filter);
entity::UserEntity ReadUserEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::UserId& id);
// A user of the provider "internal" by its exact (case-sensitive) login name.
entity::UserEntity ReadUserEntityFromUserName(Store& s, const tool::Context& ctx, Tx* tx, const std::string& name);
entity::UserEntity ReadUserEntityFromExternalUserId(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                                    const model::ExternalUserId& externalUserId);
// The owner of a login token younger than 720 hours at `now` (nanoseconds; the clock when absent),
// with the end of those 720 hours.
entity::TokenOwnerEntity ReadUserEntityFromTokenId(Store& s, Tx* tx, std::string_view token,
                                                   std::optional<std::int64_t> now = std::nullopt);
// The owner of a personal access token that has not expired at `now` (the clock when absent),
// with the token's expiration.
entity::TokenOwnerEntity ReadUserEntityFromPersonalAccessTokenHash(Store& s, Tx* tx, const std::string& digest,
                                                                   std::optional<std::int64_t> now = std::nullopt);
// A login name already held by another local account gives ErrAnotherInternalUserSameName, an
// external id already held by another user of the provider ErrUserExternalIdTaken.
void CreateUserEntity(Store& s, Tx* tx, const entity::UserEntity& e);
// The same errors; auth_provider_id, demo_fg and creation_ts never change.
void UpdateUserEntity(Store& s, Tx* tx, const entity::UserEntity& e);
// Its login tokens, personal access tokens, team and project memberships and effective project
// roles go with it; projects, tasks and executions keep their rows without their author.
void DeleteUserEntity(Store& s, Tx* tx, const model::UserId& id);
// Sets last_login_ts only.
void UpdateUserLastLoginTs(Store& s, Tx* tx, const model::UserId& id, std::optional<std::int64_t> lastLoginTs);
// Stores the digest of e.TokenId, never the token itself.
void CreateTokenEntity(Store& s, Tx* tx, const entity::TokenEntity& e);
// Deletes every login token created strictly before the given time; one statement on the writer
// connection, outside any transaction.
void DeleteOldTokens(Store& s, std::int64_t retentionTs);
// Deletes the user's login tokens but the one given in clear (none when empty).
void DeleteOtherTokenEntities(Store& s, Tx* tx, const model::UserId& userId, std::string_view keptToken);
// Replaces every token_id of 44 characters (a clear token written by an older version) by its
// digest; the creation times stay.
void ConvertClearTokenIds(Store& s);
// restrictedUserId confines the list to one user's tokens, whatever the filter names.
std::vector<entity::PersonalAccessTokenReportEntity> ReadPersonalAccessTokenReportEntities(
    Store& s, const tool::Context& ctx, Tx* tx, const model::PersonalAccessTokenFilter& filter,
    const std::optional<model::UserId>& restrictedUserId);
std::int64_t ReadPersonalAccessTokenReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx,
                                                      const model::PersonalAccessTokenFilter& filter,
                                                      const std::optional<model::UserId>& restrictedUserId);
entity::PersonalAccessTokenEntity ReadPersonalAccessTokenEntity(Store& s, Tx* tx, const model::PersonalAccessTokenId& id);
void CreatePersonalAccessTokenEntity(Store& s, Tx* tx, const entity::PersonalAccessTokenEntity& e);
void DeletePersonalAccessTokenEntity(Store& s, Tx* tx, const model::PersonalAccessTokenId& id);
entity::ProfileReportEntity ReadProfileReportEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::UserId& id);

}  // namespace quarvel::store
