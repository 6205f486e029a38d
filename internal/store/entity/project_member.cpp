/*
 * Copies project memberships of users and teams between rows and API records. LoadEdit changes the
 * role alone, and LoadNew reuses it before adding the two ids that identify the membership;
 * neither sets the times. The report rows add display names for lists.
 */
#include "internal/store/entity/project_member.h"

namespace quarvel::entity {

model::ProjectUser ProjectUserEntity::Fill() const {
  model::ProjectUser u;
  u.projectId = ProjectId;
  u.userId = UserId;
  u.projectRole = ProjectRole;
  u.creationTs = CreationTs;
  u.updateTs = UpdateTs;
  return u;
}

void ProjectUserEntity::LoadNew(const model::ProjectUserNew* record) {
  if (record == nullptr) return;
  LoadEdit(record);
  ProjectId = record->projectId;
  UserId = record->userId;
}

void ProjectUserEntity::LoadEdit(const model::ProjectUserEdit* record) {
  if (record != nullptr) ProjectRole = record->projectRole;
}

model::ProjectTeam ProjectTeamEntity::Fill() const {
  model::ProjectTeam t;
  t.projectId = ProjectId;
  t.teamId = TeamId;
  t.projectRole = ProjectRole;
  t.creationTs = CreationTs;
  t.updateTs = UpdateTs;
  return t;
}

void ProjectTeamEntity::LoadNew(const model::ProjectTeamNew* record) {
  if (record == nullptr) return;
  LoadEdit(record);
  ProjectId = record->projectId;
  TeamId = record->teamId;
}

void ProjectTeamEntity::LoadEdit(const model::ProjectTeamEdit* record) {
  if (record != nullptr) ProjectRole = record->projectRole;
}

model::ProjectUserReport ProjectUserReportEntity::Fill() const {
  // Matched by position, in an order that differs from the row's own members: the user id comes
  // before the role and the names come last. The names are all strings, so exchanging two would
  // compile.
  return {ProjectId, UserId, ProjectRole, ProjectName, UserFullName, UserAuthProviderName};
}

model::ProjectTeamReport ProjectTeamReportEntity::Fill() const {
  return {ProjectId, TeamId, ProjectRole, ProjectName, TeamName};
}

}  // namespace quarvel::entity
