/*
 * Copies team and membership rows into API models and takes API edits back into the rows.
 */
#include "internal/store/entity/team.h"

namespace quarvel::entity {

// Shared by Fill and FillScimTeam, so a field added here reaches both the plain and the SCIM form.
void TeamEntity::FillTeam(model::Team& t) const {
  t.teamId = TeamId;
  t.creationTs = CreationTs;
  t.updateTs = UpdateTs;
  t.name = Name;
  t.description = Description;
  t.authProviderId = AuthProviderId;
}

model::Team TeamEntity::Fill() const {
  model::Team t;
  FillTeam(t);
  return t;
}

model::ScimTeam TeamEntity::FillScimTeam() const {
  model::ScimTeam t;
  FillTeam(t);
  // A team without an external id reads as an empty one.
  t.externalTeamId = ExternalTeamId.value_or("");
  return t;
}

void TeamEntity::LoadEdit(const model::TeamEdit* edit) {
  if (edit == nullptr) return;
  Name = edit->name;
  Description = edit->description;
}

model::TeamReport TeamReportEntity::Fill() const {
  return {TeamId, CreationTs, UpdateTs, Name, Description, UserCount, AuthProviderId, AuthProviderName, AuthProviderType, ManagedBy};
}

model::TeamUser TeamUserEntity::Fill() const {
  model::TeamUser t;
  t.teamId = TeamId;
  t.userId = UserId;
  t.creationTs = CreationTs;
  t.updateTs = UpdateTs;
  return t;
}

void TeamUserEntity::LoadNew(const model::TeamUserNew* record) {
  if (record == nullptr) return;
  TeamId = record->teamId;
  UserId = record->userId;
}

model::TeamUserReport TeamUserReportEntity::Fill() const {
  // Values are matched by position, and this order differs from the entity's own field order.
  return {TeamId, UserId, TeamName, TeamManagedBy, UserFullName, UserAuthProviderName};
}

}  // namespace quarvel::entity
