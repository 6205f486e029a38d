#pragma once
// Provisioning over SCIM: every operation takes the id of the provider whose token authenticated
// the request and sees only that provider's users and teams; any other user or team, the local
// ones included, reads as missing ("Unable to find the item").
//
// The writes hold userWriteLock from their uniqueness checks to their commit, so that two
// requests cannot both pass the same check (PostgreSQL runs write transactions side by side):
// within a provider, user names (ignoring case), user external ids, team names (ignoring case)
// and team external ids stay unique. Creations check them too, not only changes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"

namespace quarvel::service {

struct ScimUserPage {
  std::vector<model::ScimUser> users;  // by user id
  std::int64_t totalCount = 0;         // of the filter, without its limit and offset
};

struct ScimTeamPage {
  std::vector<model::ScimTeam> teams;  // by team id
  std::int64_t totalCount = 0;
};

// The provider of an enabled SCIM token "<providerId>:<secret>". A provider that is missing,
// disabled, without SCIM or without a token, and a wrong secret, all give "Unable to find the item".
model::AuthProvider ReadAuthProviderFromScimToken(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, std::string_view secret);

ScimUserPage ReadScimUsers(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::ScimUserFilter& filter);
model::ScimUser ReadScimUser(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::UserId& userId);
// The external id is always stored; an empty user name stores none.
model::ScimUser CreateScimUser(Service& s, const model::AuthProviderId& providerId, const model::ExternalUserId& externalUserId,
                               const std::string& userName, const std::string& fullName, bool enabledFg);
// Empty texts keep the stored values; the enabled flag is always set.
model::ScimUser UpdateScimUser(Service& s, const model::AuthProviderId& providerId, const model::UserId& userId,
                               const model::ExternalUserId& externalUserId, const std::string& userName,
                               const std::string& fullName, bool enabledFg);
model::User DeleteScimUser(Service& s, const model::AuthProviderId& providerId, const model::UserId& userId);

ScimTeamPage ReadScimTeams(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::ScimTeamFilter& filter);
model::ScimTeam ReadScimTeam(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::TeamId& teamId);
model::ScimTeam CreateScimTeam(Service& s, const model::AuthProviderId& providerId, const std::string& name,
                               const model::ExternalTeamId& externalTeamId);
// Empty texts keep the stored values.
model::ScimTeam UpdateScimTeam(Service& s, const model::AuthProviderId& providerId, const model::TeamId& teamId,
                               const std::string& name, const model::ExternalTeamId& externalTeamId);
model::Team DeleteScimTeam(Service& s, const model::AuthProviderId& providerId, const model::TeamId& teamId);
model::TeamUser CreateScimTeamUser(Service& s, const model::AuthProviderId& providerId, const model::TeamUserNew& record);
model::TeamUser DeleteScimTeamUser(Service& s, const model::AuthProviderId& providerId, const model::TeamId& teamId,
                                   const model::UserId& userId);

}  // namespace quarvel::service
