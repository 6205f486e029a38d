#pragma once
// Teams and their members. A team of the provider "internal" is local and changed here; any other
// team belongs to the identity provider that provisioned it: only calls carrying that provider's
// id (SCIM) may delete it or change its members, and it accepts only that provider's users. Team
// names are unique per owning provider, compared exactly. Every membership change rebuilds the
// effective project roles it touches in the same transaction. The caller checks who may call.
#include <optional>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// Ordered by name.
model::TeamReportBundle ReadTeamReportBundle(Service& s, const tool::Context& ctx, const model::TeamFilter& filter);
model::TeamReport ReadTeamReport(Service& s, const tool::Context& ctx, const model::TeamId& teamId);
model::Team ReadTeam(Service& s, const tool::Context& ctx, const model::TeamId& teamId);

// Always a local team; the name is trimmed in place.
model::Team CreateTeam(Service& s, model::TeamEdit& edit);
// A local team only; a name equal to the stored one is not looked up.
model::Team UpdateTeam(Service& s, const model::TeamId& teamId, model::TeamEdit edit);
// Gives the team as it was; its memberships and project roles go with it.
model::Team DeleteTeam(Service& s, const model::TeamId& teamId);
// With a provider id (SCIM): only a team of that provider ("Unable to find the item" for another
// one); without: only a local team.
model::Team deleteTeam(Service& s, const model::TeamId& teamId, const std::optional<model::AuthProviderId>& providerId);

// Ordered by team name, then user full name.
model::TeamUserReportBundle ReadTeamUserReportBundle(Service& s, const tool::Context& ctx, const model::TeamUserFilter& filter);
model::TeamUser CreateTeamUser(Service& s, const model::TeamUserNew& record);
model::TeamUser createTeamUser(Service& s, const model::TeamUserNew& record, const std::optional<model::AuthProviderId>& providerId);
// Gives the membership as it was.
model::TeamUser DeleteTeamUser(Service& s, const model::TeamId& teamId, const model::UserId& userId);
model::TeamUser deleteTeamUser(Service& s, const model::TeamId& teamId, const model::UserId& userId,
                               const std::optional<model::AuthProviderId>& providerId);

// "A team with this name already exists" when the provider has a team of exactly that name. The
// caller holds userWriteLock from this check to its commit, so that no other request can take
// the name in between.
void checkTeamNameAvailable(Service& s, store::Tx& tx, const model::AuthProviderId& providerId, const std::string& name);

}  // namespace quarvel::service
