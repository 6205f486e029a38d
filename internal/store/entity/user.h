#pragma once
// Row records of `user`, `token` and `personal_access_token`, the caller's profile, and the
// password hashing of local accounts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/identity.h"
#include "internal/service/serviceerror/error.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/entity/auth_provider.h"

namespace quarvel::entity {

// bcrypt reads at most 72 bytes; a longer password is refused rather than silently cut.
using serviceerror::ErrPasswordTooLong;
inline constexpr std::size_t kMaxPasswordBytes = 72;

// The bcrypt hash (cost 10, "$2b$") of a password. Throws ErrPasswordTooLong past 72 bytes or
// for a password holding a NUL byte, and "Unable to hash the password" when bcrypt fails.
std::string HashPassword(std::string_view password);
// True when the password matches the stored bcrypt hash; compared in constant time. An empty
// or malformed hash matches no password (the built-in scheduler account has an empty one).
bool CheckPassword(std::string_view hashedPassword, std::string_view password);

struct UserEntity {
  model::UserId UserId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  model::AuthProviderId AuthProviderId;
  bool EnabledFg = false;
  std::string FullName;
  bool AdminFg = false;
  std::optional<std::string> InternalUserName;
  std::optional<std::string> InternalHashedPassword;
  std::optional<model::ExternalUserId> OidcUserExternalUserId;
  std::optional<std::string> OidcUserPictureUrl;
  std::optional<std::string> ScimUserName;
  std::optional<std::int64_t> LastLoginTs;
  bool DemoFg = false;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("user_id", e.UserId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("auth_provider_id", e.AuthProviderId);
    v("enabled_fg", e.EnabledFg);
    v("full_name", e.FullName);
    v("admin_fg", e.AdminFg);
    v("internal_user_name", e.InternalUserName);
    v("internal_user_hashed_password", e.InternalHashedPassword);
    v("oidc_user_external_user_id", e.OidcUserExternalUserId);
    v("oidc_user_picture_url", e.OidcUserPictureUrl);
    v("scim_user_name", e.ScimUserName);
    v("last_login_ts", e.LastLoginTs);
    v("demo_fg", e.DemoFg);
  }

  // The provider row gives the type and, with the user's own flag, the effective enabled state.
  model::User Fill(const AuthProviderEntity& provider) const;
  model::BackendUser FillBackendUser(const AuthProviderEntity& provider) const;
  // Maintained over SCIM by its provider.
  static bool ExternallyManaged(const AuthProviderEntity& provider) { return provider.ScimEnabledFg; }
  // Always the enabled and administrator flags; for an INTERNAL provider also the full name, the
  // login name and, for a present non-empty password, its hash. A null edit changes nothing.
  // A password that cannot be hashed throws and leaves the stored hash as it was.
  void LoadEdit(const model::UserEdit* edit, model::AuthProviderType authProviderType);
  // A new password of a local account; anything else changes nothing.
  void LoadProfileEdit(const model::ProfileEdit* edit, model::AuthProviderType authProviderType);

 protected:
  void FillUser(model::User& u, model::AuthProviderType authProviderType, bool authProviderEnabledFg) const;
};

// The owner of a token, with the time from which the token is refused (nanoseconds; none: never).
struct TokenOwnerEntity : UserEntity {
  std::optional<std::int64_t> TokenExpiryTs;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    UserEntity::Columns(e, v);
    v("token_expiry_ts", e.TokenExpiryTs);
  }
};

struct UserReportEntity : UserEntity {
  std::string AuthProviderName;
  model::AuthProviderType AuthProviderType;
  bool AuthProviderEnabledFg = false;
  std::int64_t TeamCount = 0;
  model::ManagedBy ManagedBy;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    UserEntity::Columns(e, v);
    v("auth_provider_name", e.AuthProviderName);
    v("auth_provider_type", e.AuthProviderType);
    v("auth_provider_enabled_fg", e.AuthProviderEnabledFg);
    v("team_count", e.TeamCount);
    v("managed_by", e.ManagedBy);
  }

  model::UserReport Fill() const;
};

struct ScimUserEntity : UserEntity {
  model::AuthProviderType AuthProviderType;
  bool AuthProviderEnabledFg = false;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    UserEntity::Columns(e, v);
    v("auth_provider_type", e.AuthProviderType);
    v("auth_provider_enabled_fg", e.AuthProviderEnabledFg);
  }

  model::ScimUser FillScimUser() const;
};

// A login token. The caller puts the token as issued in TokenId; the store writes its digest.
struct TokenEntity {
  std::string TokenId;
  model::UserId UserId;
  std::int64_t CreationTs = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("token_id", e.TokenId);
    v("user_id", e.UserId);
    v("creation_ts", e.CreationTs);
  }
};

struct PersonalAccessTokenReportEntity {
  model::PersonalAccessTokenId PersonalAccessTokenId;
  std::int64_t CreationTs = 0;
  model::UserId UserId;
  std::string Name;
  std::optional<std::int64_t> ExpirationTs;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("personal_access_token_id", e.PersonalAccessTokenId);
    v("creation_ts", e.CreationTs);
    v("user_id", e.UserId);
    v("name", e.Name);
    v("expiration_ts", e.ExpirationTs);
  }

  model::PersonalAccessTokenReport Fill() const;

 protected:
  void FillToken(model::PersonalAccessToken& t) const;
};

struct PersonalAccessTokenEntity : PersonalAccessTokenReportEntity {
  // SHA-512 digest (lower-case hexadecimal) of the whole token text.
  std::string PersonalAccessTokenHash;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    PersonalAccessTokenReportEntity::Columns(e, v);
    v("personal_access_token_hash", e.PersonalAccessTokenHash);
  }

  model::PersonalAccessToken Fill() const;
  // The only record that carries the token value: the answer of its creation.
  model::PersonalAccessTokenCreated FillCreated(const std::string& tokenValue) const;
};

struct ProfileReportEntity {
  model::UserId UserId;
  std::string FullName;
  bool AdminFg = false;
  std::optional<std::string> OidcUserPictureUrl;
  model::AuthProviderId AuthProviderId;
  std::string AuthProviderName;
  model::AuthProviderType AuthProviderType;
  bool ManagerOfAtLeastOneProject = false;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("user_id", e.UserId);
    v("full_name", e.FullName);
    v("admin_fg", e.AdminFg);
    v("oidc_user_picture_url", e.OidcUserPictureUrl);
    v("auth_provider_id", e.AuthProviderId);
    v("auth_provider_name", e.AuthProviderName);
    v("auth_provider_type", e.AuthProviderType);
    v("manager_of_at_least_one_project", e.ManagerOfAtLeastOneProject);
  }

  model::ProfileReport Fill() const;
};

}  // namespace quarvel::entity
