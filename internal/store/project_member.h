#pragma once
// Project members and project teams with their roles, the effective project roles derived from
// them, and the role checks. Every change of a member's or team's role, of a team membership,
// and every deletion of a team or an auth provider is followed, in the same write transaction,
// by RefreshProjectEffectiveUser for its scope.
#include <cstdint>
#include <optional>
#include <vector>

#include "apiV1/modelV1/projects.h"
#include "internal/store/entity/project_member.h"
#include "internal/store/store.h"

namespace quarvel::store {

// scopingUserId: none for an administrator; otherwise only rows of projects in which that user
// holds an effective role.
std::vector<entity::ProjectUserReportEntity> ReadProjectUserReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectUserFilter& filter,
                                                                           const std::optional<model::UserId>& scopingUserId);
std::int64_t ReadProjectUserReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectUserFilter& filter,
                                              const std::optional<model::UserId>& scopingUserId);
entity::ProjectUserEntity ReadProjectUserEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::UserId& userId);
void CreateProjectUserEntity(Store& s, Tx* tx, const entity::ProjectUserEntity& e);
// Sets the role and update_ts.
void UpdateProjectUserEntity(Store& s, Tx* tx, const entity::ProjectUserEntity& e);
void DeleteProjectUserEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::UserId& userId);

std::vector<entity::ProjectTeamReportEntity> ReadProjectTeamReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectTeamFilter& filter,
                                                                           const std::optional<model::UserId>& scopingUserId);
std::int64_t ReadProjectTeamReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectTeamFilter& filter,
                                              const std::optional<model::UserId>& scopingUserId);
entity::ProjectTeamEntity ReadProjectTeamEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::TeamId& teamId);
void CreateProjectTeamEntity(Store& s, Tx* tx, const entity::ProjectTeamEntity& e);
void UpdateProjectTeamEntity(Store& s, Tx* tx, const entity::ProjectTeamEntity& e);
void DeleteProjectTeamEntity(Store& s, Tx* tx, const model::ProjectId& projectId, const model::TeamId& teamId);

// One effective row as given (the import copies the table with it).
void CreateProjectEffectiveUserEntity(Store& s, Tx* tx, const entity::ProjectEffectiveUserEntity& e);
// Rebuilds the effective roles of one project, of one user, of both, or (neither given) of all,
// in the caller's write transaction: for each (project, user) the strongest of the user's direct
// role and the roles of the user's teams.
void RefreshProjectEffectiveUser(Store& s, Tx& tx, const std::optional<model::ProjectId>& projectId,
                                 const std::optional<model::UserId>& userId);

// Role checks: an enabled administrator of an enabled provider passes every check (even for a
// project that does not exist); any other user passes with an effective role at least as strong.
// A disabled user, or one of a disabled provider, passes none. Failing gives the check's error.
void CheckAtLeastProjectViewer(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId);
void CheckAtLeastProjectExecutor(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId);
void CheckAtLeastProjectAdvancedExecutor(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId);
void CheckAtLeastProjectManager(Store& s, Tx* tx, const model::UserId& userId, const model::ProjectId& projectId);

}  // namespace quarvel::store
