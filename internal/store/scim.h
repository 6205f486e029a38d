#pragma once
// The reads of SCIM provisioning, each confined to the users or teams of the provider that the
// request is authenticated as. The writes are the general user, team and membership operations.
#include <cstdint>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "internal/store/entity/team.h"
#include "internal/store/entity/user.h"
#include "internal/store/store.h"

namespace quarvel::store {

// By user id; userName compared ignoring case, externalId exactly.
std::vector<entity::ScimUserEntity> ReadScimUserEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                                         const model::ScimUserFilter& filter);
std::int64_t ReadScimUserEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                     const model::ScimUserFilter& filter);
// The first match (limit 1, the filter's offset kept); ErrItemNotFound when there is none.
entity::ScimUserEntity ReadScimUserEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                          const model::ScimUserFilter& filter);
// By team id; name compared ignoring case, externalId exactly.
std::vector<entity::TeamEntity> ReadScimTeamEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                                     const model::ScimTeamFilter& filter);
std::int64_t ReadScimTeamEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                     const model::ScimTeamFilter& filter);
entity::TeamEntity ReadScimTeamEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::AuthProviderId& authProviderId,
                                      const model::ScimTeamFilter& filter);

}  // namespace quarvel::store
