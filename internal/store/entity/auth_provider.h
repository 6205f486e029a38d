#pragma once
// Row records of `auth_provider`: the identity sources (the local password provider
// "internal" and OIDC providers, which may provision users and teams over SCIM).
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/identity.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::entity {

// The provider of local accounts, local teams and the built-in scheduler account.
inline constexpr std::string_view kInternalAuthProviderId = "internal";

struct AuthProviderEntity {
  model::AuthProviderId AuthProviderId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::string Name;
  bool EnabledFg = false;
  model::AuthProviderType AuthProviderType;
  std::optional<std::string> OidcAuthProviderClientId;
  std::optional<EncryptedSecret> EncryptedOidcAuthProviderClientSecret;
  std::optional<std::string> OidcAuthProviderDiscoveryEndpoint;
  std::optional<std::string> OidcAuthProviderAuthorizationEndpoint;
  std::optional<std::string> OidcAuthProviderTokenEndpoint;
  std::optional<std::string> OidcAuthProviderUserinfoEndpoint;
  std::optional<std::string> OidcAuthProviderExternalIdMatchingClaim;
  bool ScimEnabledFg = false;
  // SHA-512 digest (lower-case hexadecimal) of the secret part of the SCIM token.
  std::optional<std::string> ScimTokenHash;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("auth_provider_id", e.AuthProviderId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("name", e.Name);
    v("enabled_fg", e.EnabledFg);
    v("auth_provider_type", e.AuthProviderType);
    v("oidc_auth_provider_client_id", e.OidcAuthProviderClientId);
    v("encrypted_oidc_auth_provider_client_secret", e.EncryptedOidcAuthProviderClientSecret);
    v("oidc_auth_provider_discovery_endpoint", e.OidcAuthProviderDiscoveryEndpoint);
    v("oidc_auth_provider_authorization_endpoint", e.OidcAuthProviderAuthorizationEndpoint);
    v("oidc_auth_provider_token_endpoint", e.OidcAuthProviderTokenEndpoint);
    v("oidc_auth_provider_userinfo_endpoint", e.OidcAuthProviderUserinfoEndpoint);
    v("oidc_auth_provider_external_id_matching_claim", e.OidcAuthProviderExternalIdMatchingClaim);
    v("scim_enabled_fg", e.ScimEnabledFg);
    v("scim_token_hash", e.ScimTokenHash);
  }

  bool IsOidc() const { return AuthProviderType == model::AuthProviderType::Oidc; }

  // The OIDC section and the claim only for OIDC rows; never a secret, a digest or a SCIM token.
  model::AuthProvider Fill() const;
  // Name and enabled flag; for an OIDC row also the client id and the discovery endpoint.
  // Everything else (type, client secret, discovered endpoints, claim, SCIM) is the caller's.
  // A null record changes nothing.
  void LoadCommon(const model::AuthProviderCommon* common);
};

struct AuthProviderReportEntity {
  model::AuthProviderId AuthProviderId;
  std::int64_t CreationTs = 0;
  std::int64_t UpdateTs = 0;
  std::string Name;
  bool EnabledFg = false;
  model::AuthProviderType AuthProviderType;
  bool ScimEnabledFg = false;
  std::int64_t UserCount = 0;
  std::int64_t TeamCount = 0;

  template <class Self, class V>
  static void Columns(Self& e, V&& v) {
    v("auth_provider_id", e.AuthProviderId);
    v("creation_ts", e.CreationTs);
    v("update_ts", e.UpdateTs);
    v("name", e.Name);
    v("enabled_fg", e.EnabledFg);
    v("auth_provider_type", e.AuthProviderType);
    v("scim_enabled_fg", e.ScimEnabledFg);
    v("user_count", e.UserCount);
    v("team_count", e.TeamCount);
  }

  model::AuthProviderReport Fill() const;
};

}  // namespace quarvel::entity
