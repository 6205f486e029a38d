/*
 * Lists and changes the grants that give users and teams a role in a project. Each change runs the
 * same way: check the role, take the user write lock, open a transaction, read what the change
 * depends on, write the grant, refresh the effective roles, commit. A throw at any step before the
 * commit leaves without committing, so a grant and the roles derived from it change together. The
 * two reports take no lock and use a read-only transaction.
 */
#include "internal/service/project_member.h"

#include <mutex>

#include "internal/service/bundle.h"
#include "internal/service/known_row.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/project.h"
#include "internal/store/project_member.h"
#include "internal/store/team.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// Text that names no role, such as "manager" or "OWNER", has already become Unknown when it gets
// here, so one comparison is enough.
void CheckProjectRole(const model::ProjectRole& role) {
  if (role == model::ProjectRole::Unknown) throw Error(serviceerror::ErrInvalidProjectRole);
}

// The row itself is not used: the read is there so that a missing project gives
// ErrUnknownProjectId and not the general "not found".
void CheckProjectExists(Service& s, store::Tx& tx, const model::ProjectId& projectId) {
  ReadKnown(serviceerror::ErrUnknownProjectId, [&] { return store::ReadProjectEntity(s.store, tool::Context::Background(), &tx, projectId); });
}

}  // namespace

model::ProjectUserReportBundle ReadProjectUserReportBundle(Service& s, const tool::Context& ctx, const model::ProjectUserFilter& filter,
                                                           const std::optional<model::UserId>& scopingUserId) {
  tool::TimeTrack track("ReadProjectUserReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadProjectUserReportEntities(s.store, ctx, tx.get(), filter, scopingUserId);
  // The rows and the total come from the same transaction. The count is passed as a function, so
  // MakeBundle decides whether to run that query.
  return MakeBundle<model::ProjectUserReportBundle>(
      filter, rows, [&] { return store::ReadProjectUserReportEntityCount(s.store, ctx, tx.get(), filter, scopingUserId); });
}

model::ProjectUser CreateProjectUser(Service& s, const model::ProjectUserNew& record) {
  // Done before the lock, so a bad role is refused without waiting for other writers.
  CheckProjectRole(record.projectRole);
  // Declared before the transaction and so destroyed after it: the next writer gets the lock only
  // once this transaction has ended.
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  CheckProjectExists(s, *tx, record.projectId);
  ReadKnown(serviceerror::ErrUnknownUserId, [&] { return store::ReadUserEntity(s.store, tool::Context::Background(), tx.get(), record.userId); });
  entity::ProjectUserEntity row;
  row.LoadNew(&record);
  // One clock reading for both fields, so a new grant has equal creation and update times.
  row.CreationTs = row.UpdateTs = tool::NowNs();
  // A second grant for the same project and user fails here on the store's uniqueness; the first
  // one stays as it was.
  store::CreateProjectUserEntity(s.store, tx.get(), row);
  // Must follow the write, so that the refresh sees the new grant, and precede the commit, so that
  // both become visible at once.
  store::RefreshProjectEffectiveUser(s.store, *tx, row.ProjectId, row.UserId);
  tx->Commit();
  return row.Fill();
}

model::ProjectUser UpdateProjectUser(Service& s, const model::ProjectId& projectId, const model::UserId& userId,
                                     const model::ProjectUserEdit& edit) {
  CheckProjectRole(edit.projectRole);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  // Throws when there is no such grant. Starting from the stored row also keeps its CreationTs.
  auto row = store::ReadProjectUserEntity(s.store, tx.get(), projectId, userId);
  row.LoadEdit(&edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateProjectUserEntity(s.store, tx.get(), row);
  store::RefreshProjectEffectiveUser(s.store, *tx, projectId, userId);
  tx->Commit();
  return row.Fill();
}

model::ProjectUser DeleteProjectUser(Service& s, const model::ProjectId& projectId, const model::UserId& userId) {
  tool::TimeTrack track("DeleteProjectUser", s.log);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  // Read before the delete, both to refuse a grant that does not exist and to have something to
  // return.
  const auto row = store::ReadProjectUserEntity(s.store, tx.get(), projectId, userId);
  store::DeleteProjectUserEntity(s.store, tx.get(), projectId, userId);
  // The role is worked out again and not simply removed, as the user may still hold one through a
  // team.
  store::RefreshProjectEffectiveUser(s.store, *tx, projectId, userId);
  tx->Commit();
  return row.Fill();
}

model::ProjectTeamReportBundle ReadProjectTeamReportBundle(Service& s, const tool::Context& ctx, const model::ProjectTeamFilter& filter,
                                                           const std::optional<model::UserId>& scopingUserId) {
  tool::TimeTrack track("ReadProjectTeamReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadProjectTeamReportEntities(s.store, ctx, tx.get(), filter, scopingUserId);
  return MakeBundle<model::ProjectTeamReportBundle>(
      filter, rows, [&] { return store::ReadProjectTeamReportEntityCount(s.store, ctx, tx.get(), filter, scopingUserId); });
}

// A team grant may change the role of each member: the refresh covers every user of the project.
model::ProjectTeam CreateProjectTeam(Service& s, const model::ProjectTeamNew& record) {
  CheckProjectRole(record.projectRole);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  CheckProjectExists(s, *tx, record.projectId);
  ReadKnown(serviceerror::ErrUnknownTeamId, [&] { return store::ReadTeamEntity(s.store, tool::Context::Background(), tx.get(), record.teamId); });
  entity::ProjectTeamEntity row;
  row.LoadNew(&record);
  row.CreationTs = row.UpdateTs = tool::NowNs();
  store::CreateProjectTeamEntity(s.store, tx.get(), row);
  // Without a user id the refresh covers the whole project.
  store::RefreshProjectEffectiveUser(s.store, *tx, row.ProjectId, std::nullopt);
  tx->Commit();
  return row.Fill();
}

model::ProjectTeam UpdateProjectTeam(Service& s, const model::ProjectId& projectId, const model::TeamId& teamId,
                                     const model::ProjectTeamEdit& edit) {
  CheckProjectRole(edit.projectRole);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  auto row = store::ReadProjectTeamEntity(s.store, tx.get(), projectId, teamId);
  row.LoadEdit(&edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateProjectTeamEntity(s.store, tx.get(), row);
  // Lowering a team's role need not lower a member to it: if the team drops to VIEWER and another
  // of the member's teams holds EXECUTOR, the member ends up with EXECUTOR.
  store::RefreshProjectEffectiveUser(s.store, *tx, projectId, std::nullopt);
  tx->Commit();
  return row.Fill();
}

model::ProjectTeam DeleteProjectTeam(Service& s, const model::ProjectId& projectId, const model::TeamId& teamId) {
  tool::TimeTrack track("DeleteProjectTeam", s.log);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  const auto row = store::ReadProjectTeamEntity(s.store, tx.get(), projectId, teamId);
  store::DeleteProjectTeamEntity(s.store, tx.get(), projectId, teamId);
  // Members fall back to what their other grants give: one who also has a direct VIEWER grant
  // keeps VIEWER, one without another grant loses the project.
  store::RefreshProjectEffectiveUser(s.store, *tx, projectId, std::nullopt);
  tx->Commit();
  return row.Fill();
}

}  // namespace quarvel::service
