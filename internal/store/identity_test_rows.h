#pragma once
// Rows that the identity, team and project tests build on, written through the store's own
// create operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/store/auth_provider.h"
#include "internal/store/project.h"
#include "internal/store/team.h"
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
  p.AuthProviderType = model::AuthProviderType::Oidc;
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

inline entity::TeamEntity AddTeam(Store& s, const std::string& id, const std::string& name,
                                  const std::string& providerId = "internal") {
  entity::TeamEntity t;
  t.TeamId = id;
  t.CreationTs = kTs + 300;
  t.UpdateTs = kTs + 300;
  t.Name = name;
  t.AuthProviderId = providerId;
  CreateTeamEntity(s, nullptr, t);
  return t;
}

inline void AddTeamUser(Store& s, const std::string& teamId, const std::string& userId) {
  CreateTeamUserEntity(s, nullptr, {teamId, userId, kTs + 400, kTs + 400});
}

// A project created as the service creates one: all three times equal, no constants.
inline entity::ProjectEntity Project(const std::string& id, const std::string& name) {
  entity::ProjectEntity p;
  p.ProjectId = id;
  p.CreationTs = kTs + 500;
  p.UpdateTs = kTs + 500;
  p.ContextUpdateTs = kTs + 500;
  p.Name = name;
  return p;
}

inline entity::ProjectEntity AddProject(Store& s, const std::string& id, const std::string& name) {
  auto p = Project(id, name);
  CreateProjectEntity(s, nullptr, p);
  return p;
}

// One filter of a list test: the ids it must list, in order.
template <class Filter>
struct ListCase {
  const char* name;
  Filter filter;
  std::vector<std::string> ids;
};

// Runs each case through the list (ids taken from its rows by idOf) and its count, which is the
// number of matching rows: the page's length, or `unpaged` for the paged cases.
template <class Filter, class List, class Count, class IdOf>
void ExpectListCases(const std::vector<ListCase<Filter>>& cases, std::size_t unpaged, List&& list, Count&& count, IdOf&& idOf) {
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    for (const auto& row : list(c.filter)) ids.push_back(idOf(row));
    EXPECT_EQ(ids, c.ids) << c.name;
    const std::size_t total = c.filter.limit || c.filter.offset ? unpaged : c.ids.size();
    EXPECT_EQ(count(c.filter), static_cast<std::int64_t>(total)) << c.name;
  }
}

}  // namespace quarvel::store::testrows
