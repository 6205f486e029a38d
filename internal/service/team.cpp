/*
 * Reads and changes teams and their memberships through the store. Writers take s.userWriteLock,
 * open a transaction, run their checks, write, commit, and fill the answer from the entity held in
 * memory. deleteTeam, createTeamUser and deleteTeamUser do the work for two kinds of callers: the
 * public forms pass no provider id and so reach local teams only, while a given id reaches that
 * provider's teams. Deleting a team and changing a membership also rebuild effective project roles
 * before the commit, so both become visible together.
 */
#include "internal/service/team.h"

#include <mutex>

#include "internal/service/bundle.h"
#include "internal/service/known_row.h"
#include "internal/service/limits.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/project_member.h"
#include "internal/store/team.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using serviceerror::ErrItemNotFound;

// Who may change a team and its members: with a provider id only a team of that provider (any
// other reads as missing), without one only a local team.
void CheckOwner(const entity::TeamEntity& team, const std::optional<model::AuthProviderId>& providerId) {
  if (providerId) {
    if (team.AuthProviderId != *providerId) throw Error(ErrItemNotFound);
  } else if (team.ExternallyManaged()) {
    throw Error(serviceerror::ErrTeamManagedByScim);
  }
}

// Also checks the edit's size limits.
std::string TrimmedName(const model::TeamEdit& edit) {
  // The name is checked after trimming, so " \t\n" counts as empty and outer blanks do not use up
  // the size limit. The description is measured exactly as given.
  std::string name(tool::TrimSpace(edit.name));
  if (name.empty()) throw Error(serviceerror::ErrTeamNameEmpty);
  CheckNameSize("name", name);
  CheckTextSize("description", edit.description);
  return name;
}

}  // namespace

model::TeamReportBundle ReadTeamReportBundle(Service& s, const tool::Context& ctx, const model::TeamFilter& filter) {
  tool::TimeTrack track("ReadTeamReportBundle", s.log);
  // The page rows and the count callback both go through this one transaction, so the total is
  // read alongside the page it describes.
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadTeamReportEntities(s.store, ctx, tx.get(), filter);
  return MakeBundle<model::TeamReportBundle>(filter, rows,
                                             [&] { return store::ReadTeamReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::TeamReport ReadTeamReport(Service& s, const tool::Context& ctx, const model::TeamId& teamId) {
  tool::TimeTrack track("ReadTeamReport", s.log);
  model::TeamFilter f;
  f.teamId = teamId;
  // The list query gives no rows for an unknown id instead of throwing, so the empty result is
  // turned into ErrItemNotFound here.
  const auto rows = store::ReadTeamReportEntities(s.store, ctx, nullptr, f);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::Team ReadTeam(Service& s, const tool::Context& ctx, const model::TeamId& teamId) {
  tool::TimeTrack track("ReadTeam", s.log);
  return store::ReadTeamEntity(s.store, ctx, nullptr, teamId).Fill();
}

void checkTeamNameAvailable(Service& s, store::Tx& tx, const model::AuthProviderId& providerId, const std::string& name) {
  model::TeamFilter f;
  f.authProviderId = providerId;
  f.name = name;
  // Both filter fields must match: a local "Ops" blocks neither a local "ops" nor an "Ops" of the
  // provider "idp".
  if (store::ReadTeamReportEntityCount(s.store, tool::Context::Background(), &tx, f) > 0)
    throw Error(serviceerror::ErrTeamNameAlreadyExists);
}

model::Team CreateTeam(Service& s, model::TeamEdit& edit) {
  tool::TimeTrack track("CreateTeam", s.log);
  // Must come before LoadEdit, which copies the name into the row; the caller sees the trimmed
  // name too.
  edit.name = TrimmedName(edit);
  entity::TeamEntity row;
  row.TeamId = tool::CreateUlid();
  // One clock reading serves both fields, so a new team has equal creation and update times.
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.AuthProviderId = std::string(entity::kInternalAuthProviderId);
  row.LoadEdit(&edit);
  // The name check and the insert hold the identity write lock: on PostgreSQL two requests could
  // otherwise both pass the check.
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  checkTeamNameAvailable(s, *tx, row.AuthProviderId, row.Name);
  store::CreateTeamEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Team UpdateTeam(Service& s, const model::TeamId& teamId, model::TeamEdit edit) {
  tool::TimeTrack track("UpdateTeam", s.log);
  // Runs before the lock and the read, so a blank name is reported as such even when the team does
  // not exist.
  edit.name = TrimmedName(edit);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  auto row = store::ReadTeamEntity(s.store, tool::Context::Background(), tx.get(), teamId);
  // No provider id is passed, so a provisioned team always ends in ErrTeamManagedByScim here.
  CheckOwner(row, std::nullopt);
  // The lookup would count the team's own row: without this condition, changing only the
  // description would fail as a duplicate name. The comparison needs the stored name, so it stands
  // before LoadEdit.
  if (edit.name != row.Name) checkTeamNameAvailable(s, *tx, row.AuthProviderId, edit.name);
  row.LoadEdit(&edit);
  row.UpdateTs = tool::NowNs();
  store::UpdateTeamEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.Fill();
}

model::Team DeleteTeam(Service& s, const model::TeamId& teamId) {
  tool::TimeTrack track("DeleteTeam", s.log);
  return deleteTeam(s, teamId, std::nullopt);
}

model::Team deleteTeam(Service& s, const model::TeamId& teamId, const std::optional<model::AuthProviderId>& providerId) {
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  // This read rejects an unknown id, supplies the owner for the check, and keeps the values
  // returned after the row is gone.
  const auto row = store::ReadTeamEntity(s.store, tool::Context::Background(), tx.get(), teamId);
  CheckOwner(row, providerId);
  store::DeleteTeamEntity(s.store, tx.get(), teamId);
  // Comes after the delete so that the rebuild no longer counts this team's grants. No single user
  // is named, because the team may have had many members.
  store::RefreshProjectEffectiveUser(s.store, *tx, std::nullopt, std::nullopt);
  tx->Commit();
  return row.Fill();
}

model::TeamUserReportBundle ReadTeamUserReportBundle(Service& s, const tool::Context& ctx, const model::TeamUserFilter& filter) {
  tool::TimeTrack track("ReadTeamUserReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadTeamUserReportEntities(s.store, ctx, tx.get(), filter);
  return MakeBundle<model::TeamUserReportBundle>(
      filter, rows, [&] { return store::ReadTeamUserReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::TeamUser CreateTeamUser(Service& s, const model::TeamUserNew& record) { return createTeamUser(s, record, std::nullopt); }

model::TeamUser createTeamUser(Service& s, const model::TeamUserNew& record, const std::optional<model::AuthProviderId>& providerId) {
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  // An unknown id inside the record becomes ErrUnknownTeamId, whereas deleteTeamUser reports
  // ErrItemNotFound for its own arguments.
  const auto team = ReadKnown(serviceerror::ErrUnknownTeamId, [&] { return store::ReadTeamEntity(s.store, tool::Context::Background(), tx.get(), record.teamId); });
  // Checked before the user is read, so a provider that does not own the team gets ErrItemNotFound
  // whether or not the user exists.
  CheckOwner(team, providerId);
  const auto user = ReadKnown(serviceerror::ErrUnknownUserId, [&] { return store::ReadUserEntity(s.store, tool::Context::Background(), tx.get(), record.userId); });
  // A local team skips this test and takes users of any provider; a team of "idp" refuses users of
  // "internal" or "other".
  if (team.ExternallyManaged() && user.AuthProviderId != team.AuthProviderId)
    throw Error(serviceerror::ErrTeamAcceptsOnlyProviderUsers);
  entity::TeamUserEntity row;
  row.LoadNew(&record);
  row.CreationTs = row.UpdateTs = tool::NowNs();
  // An existing membership is not looked for beforehand: the store's uniqueness rule refuses the
  // second one, and the exception leaves before the commit.
  store::CreateTeamUserEntity(s.store, tx.get(), row);
  // Needs the new membership row in place. Only this user's roles can change, so the rebuild is
  // limited to them.
  store::RefreshProjectEffectiveUser(s.store, *tx, std::nullopt, row.UserId);
  tx->Commit();
  return row.Fill();
}

model::TeamUser DeleteTeamUser(Service& s, const model::TeamId& teamId, const model::UserId& userId) {
  tool::TimeTrack track("DeleteTeamUser", s.log);
  return deleteTeamUser(s, teamId, userId, std::nullopt);
}

model::TeamUser deleteTeamUser(Service& s, const model::TeamId& teamId, const model::UserId& userId,
                               const std::optional<model::AuthProviderId>& providerId) {
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  CheckOwner(store::ReadTeamEntity(s.store, tool::Context::Background(), tx.get(), teamId), providerId);
  // Throws ErrItemNotFound when the user is not a member, and keeps the membership for the answer.
  const auto row = store::ReadTeamUserEntity(s.store, tx.get(), teamId, userId);
  store::DeleteTeamUserEntity(s.store, tx.get(), teamId, userId);
  // After the delete, so that roles held only through this team disappear while the user's other
  // grants still count.
  store::RefreshProjectEffectiveUser(s.store, *tx, std::nullopt, userId);
  tx->Commit();
  return row.Fill();
}

}  // namespace quarvel::service
