#pragma once
// Teams and their members. A membership change or a team deletion alters effective project
// roles: the caller follows it with RefreshProjectEffectiveUser in the same write transaction
// (for that user after a membership change, for everyone after a team deletion).
#include <cstdint>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "internal/store/entity/team.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

std::vector<entity::TeamReportEntity> ReadTeamReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                             const model::TeamFilter& filter);
std::int64_t ReadTeamReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::TeamFilter& filter);
entity::TeamEntity ReadTeamEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::TeamId& id);
void CreateTeamEntity(Store& s, Tx* tx, const entity::TeamEntity& e);
// Name, description, external id and update_ts; the provider and creation_ts never change.
void UpdateTeamEntity(Store& s, Tx* tx, const entity::TeamEntity& e);
void DeleteTeamEntity(Store& s, Tx* tx, const model::TeamId& id);
std::vector<entity::TeamUserReportEntity> ReadTeamUserReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                     const model::TeamUserFilter& filter);
std::int64_t ReadTeamUserReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::TeamUserFilter& filter);
entity::TeamUserEntity ReadTeamUserEntity(Store& s, Tx* tx, const model::TeamId& teamId, const model::UserId& userId);
void CreateTeamUserEntity(Store& s, Tx* tx, const entity::TeamUserEntity& e);
void DeleteTeamUserEntity(Store& s, Tx* tx, const model::TeamId& teamId, const model::UserId& userId);

}  // namespace quarvel::store
