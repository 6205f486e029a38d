#pragma once
// Rows that the identity, team and project tests build on, written through the store's own
// create operations.
#include <cstdint>
#include <string>

#include "internal/store/auth_provider.h"
#include "internal/store/user.h"

namespace quarvel::store::testrows {

// A realistic time in nanoseconds: it does not fit 32 bits, so every read checks all 64.
inline constexpr std::int64_t kTs = 1'700'000'000'000'000'000;

inline entity::AuthProviderEntity OidcProvider(const std::string& id, const std::string& name, bool enabled = true) {
  entity::AuthProviderEntity p;
  p.AuthProviderId = id;
  p.CreationTs = kTs + 100;
  p.UpdateTs = kTs + 100;
  p.Name = name;
  p.EnabledFg = enabled;
  p.AuthProviderType = model::AuthProviderTypeOidc;
  p.OidcAuthProviderClientId = "client-" + id;
  p.EncryptedOidcAuthProviderClientSecret = "stored-secret";
  p.OidcAuthProviderDiscoveryEndpoint = "https://idp.example/" + id;
  p.OidcAuthProviderExternalIdMatchingClaim = "sub";
  return p;
}

inline entity::AuthProviderEntity AddOidcProvider(Store& s, const std::string& id, const std::string& name, bool enabled = true) {
  auto p = OidcProvider(id, name, enabled);
  CreateAuthProviderEntity(s, nullptr, p);
  return p;
}

// A local account; the password hash is a placeholder unless a test sets one.
inline entity::UserEntity InternalUser(const std::string& id, const std::string& fullName) {
  entity::UserEntity u;
  u.UserId = id;
  u.CreationTs = kTs + 200;
  u.UpdateTs = kTs + 200;
  u.AuthProviderId = "internal";
  u.EnabledFg = true;
  u.FullName = fullName;
  u.InternalUserName = "login-" + id;
  u.InternalHashedPassword = "$2b$10$placeholder";
  return u;
}

inline entity::UserEntity OidcUser(const std::string& id, const std::string& providerId, const std::string& fullName) {
  entity::UserEntity u;
  u.UserId = id;
  u.CreationTs = kTs + 200;
  u.UpdateTs = kTs + 200;
  u.AuthProviderId = providerId;
  u.EnabledFg = true;
  u.FullName = fullName;
  u.OidcUserExternalUserId = "ext-" + id;
  return u;
}

inline entity::UserEntity AddUser(Store& s, const entity::UserEntity& u) {
  CreateUserEntity(s, nullptr, u);
  return u;
}

inline entity::UserEntity AddInternalUser(Store& s, const std::string& id, const std::string& fullName, bool admin = false) {
  auto u = InternalUser(id, fullName);
  u.AdminFg = admin;
  return AddUser(s, u);
}

}  // namespace quarvel::store::testrows
