/*
 * Copies provider rows into API records and takes common request fields back into a row. Both
 * directions branch on the row's own type, so AuthProviderType must be set before LoadCommon runs.
 */
#include "internal/store/entity/auth_provider.h"

namespace quarvel::entity {

model::AuthProvider AuthProviderEntity::Fill() const {
  model::AuthProvider p;
  p.authProviderId = AuthProviderId;
  p.creationTs = CreationTs;
  p.updateTs = UpdateTs;
  p.authProviderType = AuthProviderType;
  p.name = Name;
  p.enabledFg = EnabledFg;
  p.scimEnabledFg = ScimEnabledFg;
  if (IsOidc()) {
    // A NULL column becomes an empty string, so the record no longer tells the two apart.
    p.oidcAuthProvider = model::OidcAuthProvider{OidcAuthProviderClientId.value_or(""),
                                                 OidcAuthProviderDiscoveryEndpoint.value_or("")};
    p.externalIdMatchingClaim = OidcAuthProviderExternalIdMatchingClaim.value_or("");
  }
  return p;
}

void AuthProviderEntity::LoadCommon(const model::AuthProviderCommon* common) {
  if (common == nullptr) return;
  Name = common->name;
  EnabledFg = common->enabledFg;
  // An absent section keeps the stored id and endpoint.
  if (IsOidc() && common->oidcAuthProvider) {
    OidcAuthProviderClientId = common->oidcAuthProvider->clientId;
    OidcAuthProviderDiscoveryEndpoint = common->oidcAuthProvider->discoveryEndpoint;
  }
}

model::AuthProviderReport AuthProviderReportEntity::Fill() const {
  // Matched by position: swapping the two counts would still compile.
  return {AuthProviderId, CreationTs, UpdateTs, Name, EnabledFg, AuthProviderType, ScimEnabledFg, UserCount, TeamCount};
}

}  // namespace quarvel::entity
