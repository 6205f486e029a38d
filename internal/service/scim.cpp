/*
 * Carries out the user and team operations of SCIM clients, each bound to one provider id. Reads
 * pass that id to the store beside the filter; the two listings open a read-only transaction,
 * single reads open none. Creations and changes take userWriteLock, open a write transaction, run
 * the uniqueness checks, store the row, commit and convert it to its model. Users and teams share
 * that one lock, and it is taken before the transaction. Deletions and memberships go to the
 * general user and team functions with the provider id added.
 */
#include "internal/service/scim.h"

#include <mutex>

#include "internal/service/limits.h"
#include "internal/service/personal_access_token.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/team.h"
#include "internal/service/user.h"
#include "internal/store/auth_provider.h"
#include "internal/store/scim.h"
#include "internal/store/team.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using serviceerror::ErrItemNotFound;

// Looks up by provider and user id together, so an id that belongs elsewhere finds no row here. A
// null tx reads outside a transaction; a write passes its own, so that it sees the rows it has
// just stored.
entity::ScimUserEntity ReadOwnedUser(Service& s, const tool::Context& ctx, store::Tx* tx, const model::AuthProviderId& providerId,
                                     const model::UserId& userId) {
  model::ScimUserFilter f;
  f.userId = userId;
  return store::ReadScimUserEntity(s.store, ctx, tx, providerId, f);
}

// The team side of ReadOwnedUser. UpdateScimTeam reads through it under the lock, so the row it
// edits belongs to the provider and holds the last committed values.
entity::TeamEntity ReadOwnedTeam(Service& s, const tool::Context& ctx, store::Tx* tx, const model::AuthProviderId& providerId, const model::TeamId& teamId) {
  model::ScimTeamFilter f;
  f.teamId = teamId;
  return store::ReadScimTeamEntity(s.store, ctx, tx, providerId, f);
}

// True when a user of the provider other than `self` matches the filter.
bool OtherUserMatches(Service& s, store::Tx& tx, const model::AuthProviderId& providerId, const model::ScimUserFilter& f,
                      const model::UserId& self) {
  // The row's own match is skipped here, not in the filter. When Ann changes "ann" to "ANN", the
  // query that ignores case finds her row, its id equals `self`, and the result is false; a second
  // row would make it true.
  for (const auto& row : store::ReadScimUserEntities(s.store, tool::Context::Background(), &tx, providerId, f))
    if (row.UserId != self) return true;
  return false;
}

// With an empty `self` no row is skipped, as created teams carry a generated id; CreateScimTeam
// relies on this.
bool OtherTeamMatches(Service& s, store::Tx& tx, const model::AuthProviderId& providerId, const model::ScimTeamFilter& f,
                      const model::TeamId& self) {
  for (const auto& row : store::ReadScimTeamEntities(s.store, tool::Context::Background(), &tx, providerId, f))
    if (row.TeamId != self) return true;
  return false;
}

// Must run inside the caller's write transaction with userWriteLock held, or the answer may be out
// of date by the time the row is written. The size is checked first, so an oversized id costs no
// query.
void CheckUserExternalIdAvailable(Service& s, store::Tx& tx, const model::AuthProviderId& providerId,
                                  const model::ExternalUserId& externalUserId, const model::UserId& self) {
  CheckNameSize("externalId", externalUserId);
  model::ScimUserFilter f;
  f.externalUserId = externalUserId;
  if (OtherUserMatches(s, tx, providerId, f, self)) throw Error(serviceerror::ErrUserExternalIdTaken);
}

// Ignoring case.
void CheckUserNameAvailable(Service& s, store::Tx& tx, const model::AuthProviderId& providerId, const std::string& userName,
                            const model::UserId& self) {
  CheckNameSize("userName", userName);
  model::ScimUserFilter f;
  f.userName = userName;
  if (OtherUserMatches(s, tx, providerId, f, self)) throw Error(serviceerror::ErrUserNameTakenInProvider);
}

// Ignoring case; `self` is the team left out, empty for none.
void checkScimTeamNameAvailable(Service& s, store::Tx& tx, const model::AuthProviderId& providerId, const std::string& name,
                                const model::TeamId& self) {
  // This is the one place where this code measures a team name, and UpdateScimTeam comes here just
  // for a changed name. A stored name sent back unchanged is therefore not measured again.
  CheckNameSize("displayName", name);
  model::ScimTeamFilter f;
  f.name = name;
  if (OtherTeamMatches(s, tx, providerId, f, self)) throw Error(serviceerror::ErrTeamNameAlreadyExists);
}

// Callers skip this for an empty id, so many teams without an external id can stand side by side
// in one provider.
void CheckTeamExternalIdAvailable(Service& s, store::Tx& tx, const model::AuthProviderId& providerId,
                                  const model::ExternalTeamId& externalTeamId, const model::TeamId& self) {
  CheckNameSize("externalId", externalTeamId);
  model::ScimTeamFilter f;
  f.externalTeamId = externalTeamId;
  if (OtherTeamMatches(s, tx, providerId, f, self)) throw Error(serviceerror::ErrTeamExternalIdTaken);
}

}  // namespace

// Only a hash of the secret is stored, so the presented secret is hashed the same way and the two
// hashes are compared.
model::AuthProvider ReadAuthProviderFromScimToken(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, std::string_view secret) {
  const auto row = store::ReadAuthProviderEntity(s.store, ctx, nullptr, providerId);
  // The hash must be known to be present before the next line dereferences it. An empty hash
  // counts as no token at all.
  if (!row.ScimEnabledFg || !row.EnabledFg || !row.ScimTokenHash || row.ScimTokenHash->empty()) throw Error(ErrItemNotFound);
  // The comparison takes the same time wherever the hashes differ, so response times do not tell
  // how much of a guess matched.
  if (!tool::ConstantTimeEquals(hashPersonalAccessToken(secret), *row.ScimTokenHash)) throw Error(ErrItemNotFound);
  return row.Fill();
}

ScimUserPage ReadScimUsers(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::ScimUserFilter& filter) {
  tool::TimeTrack track("ReadScimUsers", s.log);
  // One transaction serves both the page and the count. With two, a write in between could give a
  // total that does not fit the rows.
  const auto tx = s.store.BeginRoTxn();
  ScimUserPage page;
  for (const auto& row : store::ReadScimUserEntities(s.store, ctx, tx.get(), providerId, filter)) page.users.push_back(row.FillScimUser());
  // Takes the same filter as the page: with three matching users and a limit of 2, the page holds
  // two users and totalCount is 3.
  page.totalCount = store::ReadScimUserEntityCount(s.store, ctx, tx.get(), providerId, filter);
  return page;
}

model::ScimUser ReadScimUser(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::UserId& userId) {
  tool::TimeTrack track("ReadScimUser", s.log);
  return ReadOwnedUser(s, ctx, nullptr, providerId, userId).FillScimUser();
}

// The checks that need no database come first, so a bad full name is refused before the lock is
// taken. The new id is made early as well, because the uniqueness checks take it as `self`; no
// stored row has it yet, so no match is skipped.
model::ScimUser CreateScimUser(Service& s, const model::AuthProviderId& providerId, const model::ExternalUserId& externalUserId,
                               const std::string& userName, const std::string& fullName, bool enabledFg) {
  tool::TimeTrack track("CreateScimUser", s.log);
  if (fullName.empty()) throw Error(serviceerror::ErrUserFullNameEmpty);
  CheckNameSize("fullName", fullName);
  entity::UserEntity row;
  row.UserId = tool::CreateUlid();
  // One clock reading fills both fields, so a row that was never changed has equal creation and
  // update times.
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.AuthProviderId = providerId;
  row.EnabledFg = enabledFg;
  row.FullName = fullName;
  row.OidcUserExternalUserId = externalUserId;
  // Left unset rather than stored as empty text, which keeps users without a name out of the name
  // check.
  if (!userName.empty()) row.ScimUserName = userName;

  // Declared before the transaction, so it is destroyed after it: the lock is still held while a
  // transaction left by an exception is being ended.
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  CheckUserExternalIdAvailable(s, *tx, providerId, externalUserId, row.UserId);
  if (!userName.empty()) CheckUserNameAvailable(s, *tx, providerId, userName, row.UserId);
  store::CreateUserEntity(s.store, tx.get(), row);
  // FillScimUser is called on the entity that the SCIM query returns, not on the plain row built
  // above, so the new user is read back. This happens in the same transaction, before the commit,
  // where the uncommitted row is visible.
  auto created = ReadOwnedUser(s, tool::Context::Background(), tx.get(), providerId, row.UserId);
  tx->Commit();
  return created.FillScimUser();
}

// Each text is checked only when it is given and differs from the stored one. A check that throws
// leaves before UpdateUserEntity and Commit, so a refused change stores none of its fields, not
// even those already set in `row`.
model::ScimUser UpdateScimUser(Service& s, const model::AuthProviderId& providerId, const model::UserId& userId,
                               const model::ExternalUserId& externalUserId, const std::string& userName,
                               const std::string& fullName, bool enabledFg) {
  tool::TimeTrack track("UpdateScimUser", s.log);
  if (!fullName.empty()) CheckNameSize("fullName", fullName);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  // Read under the lock, so no other SCIM write can change the row between this read and the
  // update below, which writes the edited row back.
  auto row = ReadOwnedUser(s, tool::Context::Background(), tx.get(), providerId, userId);
  // An absent id compares as empty text: with none stored, "ext-1" differs from "" and is checked.
  // As an empty argument means "keep", no call can clear a stored id.
  if (!externalUserId.empty() && externalUserId != row.OidcUserExternalUserId.value_or("")) {
    CheckUserExternalIdAvailable(s, *tx, providerId, externalUserId, userId);
    row.OidcUserExternalUserId = externalUserId;
  }
  // This comparison is exact, unlike the uniqueness check. "ANN" over a stored "ann" counts as a
  // change, passes because the only match is the user's own row, and is stored.
  if (!userName.empty() && userName != row.ScimUserName.value_or("")) {
    CheckUserNameAvailable(s, *tx, providerId, userName, userId);
    row.ScimUserName = userName;
  }
  if (!fullName.empty()) row.FullName = fullName;
  // A boolean has no value that means "keep", so a caller who only renames a user must pass the
  // current flag.
  row.EnabledFg = enabledFg;
  row.UpdateTs = tool::NowNs();
  store::UpdateUserEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.FillScimUser();
}

// The provider id makes deleteUser refuse users from outside the provider. This wrapper does not
// take userWriteLock before the call.
model::User DeleteScimUser(Service& s, const model::AuthProviderId& providerId, const model::UserId& userId) {
  tool::TimeTrack track("DeleteScimUser", s.log);
  return deleteUser(s, userId, providerId);
}

ScimTeamPage ReadScimTeams(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::ScimTeamFilter& filter) {
  tool::TimeTrack track("ReadScimTeams", s.log);
  // Shared by the page and the count for the same reason as in ReadScimUsers.
  const auto tx = s.store.BeginRoTxn();
  ScimTeamPage page;
  for (const auto& row : store::ReadScimTeamEntities(s.store, ctx, tx.get(), providerId, filter)) page.teams.push_back(row.FillScimTeam());
  page.totalCount = store::ReadScimTeamEntityCount(s.store, ctx, tx.get(), providerId, filter);
  return page;
}

model::ScimTeam ReadScimTeam(Service& s, const tool::Context& ctx, const model::AuthProviderId& providerId, const model::TeamId& teamId) {
  tool::TimeTrack track("ReadScimTeam", s.log);
  return ReadOwnedTeam(s, ctx, nullptr, providerId, teamId).FillScimTeam();
}

// Unlike CreateScimUser this needs no read-back: the row built here already holds all that
// FillScimTeam uses, so it is converted directly after the commit.
model::ScimTeam CreateScimTeam(Service& s, const model::AuthProviderId& providerId, const std::string& name,
                               const model::ExternalTeamId& externalTeamId) {
  tool::TimeTrack track("CreateScimTeam", s.log);
  if (name.empty()) throw Error(serviceerror::ErrTeamNameEmpty);
  entity::TeamEntity row;
  row.TeamId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.Name = name;
  // Unset when none is given; FillScimTeam turns that back into empty text.
  if (!externalTeamId.empty()) row.ExternalTeamId = externalTeamId;
  row.AuthProviderId = providerId;

  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  // The empty `self` makes any team of the provider with this name a conflict.
  checkScimTeamNameAvailable(s, *tx, providerId, name, {});
  if (!externalTeamId.empty()) CheckTeamExternalIdAvailable(s, *tx, providerId, externalTeamId, {});
  store::CreateTeamEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.FillScimTeam();
}

// Works as UpdateScimUser does: read under the lock, check only what changes, then write the whole
// row.
model::ScimTeam UpdateScimTeam(Service& s, const model::AuthProviderId& providerId, const model::TeamId& teamId,
                               const std::string& name, const model::ExternalTeamId& externalTeamId) {
  tool::TimeTrack track("UpdateScimTeam", s.log);
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  auto row = ReadOwnedTeam(s, tool::Context::Background(), tx.get(), providerId, teamId);
  if (!name.empty() && name != row.Name) {
    checkScimTeamNameAvailable(s, *tx, providerId, name, teamId);
    row.Name = name;
  }
  if (!externalTeamId.empty() && externalTeamId != row.ExternalTeamId.value_or("")) {
    CheckTeamExternalIdAvailable(s, *tx, providerId, externalTeamId, teamId);
    row.ExternalTeamId = externalTeamId;
  }
  // Moves forward even when both texts were empty or equal to the stored ones, so a new update
  // time does not prove that a value changed.
  row.UpdateTs = tool::NowNs();
  store::UpdateTeamEntity(s.store, tx.get(), row);
  tx->Commit();
  return row.FillScimTeam();
}

model::Team DeleteScimTeam(Service& s, const model::AuthProviderId& providerId, const model::TeamId& teamId) {
  tool::TimeTrack track("DeleteScimTeam", s.log);
  return deleteTeam(s, teamId, providerId);
}

// The provider id restricts both halves of the record. A team of another provider reads as
// missing, while another provider's user is refused with an error of its own,
// ErrTeamAcceptsOnlyProviderUsers.
model::TeamUser CreateScimTeamUser(Service& s, const model::AuthProviderId& providerId, const model::TeamUserNew& record) {
  tool::TimeTrack track("CreateScimTeamUser", s.log);
  return createTeamUser(s, record, providerId);
}

// Removing a user who is no longer a member fails as a missing item, so a repeated removal does
// not pass silently.
model::TeamUser DeleteScimTeamUser(Service& s, const model::AuthProviderId& providerId, const model::TeamId& teamId,
                                   const model::UserId& userId) {
  tool::TimeTrack track("DeleteScimTeamUser", s.log);
  return deleteTeamUser(s, teamId, userId, providerId);
}

}  // namespace quarvel::service
