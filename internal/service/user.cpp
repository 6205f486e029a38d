/*
 * Reads, creates, changes and deletes users, both internal ones with a password and those of an
 * OIDC provider. A user is handled together with its provider row, which decides the rules that
 * apply and which Fill needs for the answer. UpdateUser, DisableUser and deleteUser hold
 * s.userWriteLock from their checks to the commit, because the last-administrator rule depends on
 * a count over other rows. Their checks use the stored user, so they run before the entity is
 * changed or deleted.
 */
#include "internal/service/user.h"

#include "internal/service/bundle.h"
#include "internal/service/limits.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/auth_provider.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using serviceerror::ErrItemNotFound;

// A user with the provider it belongs to, read through the same transaction.
struct UserAndProvider {
  entity::UserEntity user;
  entity::AuthProviderEntity provider;
};

UserAndProvider Read(Service& s, const tool::Context& ctx, store::Tx& tx, const model::UserId& userId) {
  // The user comes first, since its AuthProviderId selects the provider to read.
  UserAndProvider r{store::ReadUserEntity(s.store, ctx, &tx, userId), {}};
  r.provider = store::ReadAuthProviderEntity(s.store, ctx, &tx, r.user.AuthProviderId);
  return r;
}

bool IsInternal(const entity::UserEntity& user) { return user.AuthProviderId == entity::kInternalAuthProviderId; }

// The last-administrator rule: true when another enabled internal administrator remains
// once this one (an enabled internal administrator) is gone.
bool AnotherEnabledInternalAdminRemains(Service& s, store::Tx& tx) {
  model::UserFilter f;
  f.enabledFg = true;
  f.adminFg = true;
  f.authProviderId = std::string(entity::kInternalAuthProviderId);
  // The count includes the user about to go, hence 2 and not 1: a result of 1 means that this user
  // is the only one.
  return store::ReadUserReportEntityCount(s.store, tool::Context::Background(), &tx, f) >= 2;
}

void CheckNotLastEnabledInternalAdmin(Service& s, store::Tx& tx, const entity::UserEntity& user) {
  // A user who is disabled, not an administrator or not internal is not part of that count, so
  // losing them cannot break the rule and no query is made.
  if (IsInternal(user) && user.EnabledFg && user.AdminFg && !AnotherEnabledInternalAdminRemains(s, tx))
    throw Error(serviceerror::ErrLastEnabledAdmin);
}

// True when another user of the provider "internal" holds the login name.
bool InternalUserNameTaken(Service& s, store::Tx& tx, const std::string& name) {
  try {
    store::ReadUserEntityFromUserName(s.store, tool::Context::Background(), &tx, name);
    return true;
  } catch (const Error& e) {
    // Only "not found" means the name is free. Any other failure is passed on, so that a store
    // error is not mistaken for a free name.
    if (!Is(e, ErrItemNotFound)) throw;
    return false;
  }
}

void CheckFullName(const std::string& fullName) {
  if (fullName.empty()) throw Error(serviceerror::ErrUserFullNameEmpty);
  CheckNameSize("fullName", fullName);
}

void CheckInternalUserEdit(const model::UserEdit& edit) {
  // Must come first, as the following lines dereference the optional.
  if (!edit.internalUser) throw Error(serviceerror::ErrMissingInternalUserDetails);
  if (edit.internalUser->name.empty()) throw Error(serviceerror::ErrUserNameEmpty);
  CheckNameSize("internalUser.name", edit.internalUser->name);
}

}  // namespace

model::UserReportBundle ReadUserReportBundle(Service& s, const tool::Context& ctx, const model::UserFilter& filter) {
  tool::TimeTrack track("ReadUserReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  // Rows and count use the same transaction, like the team lists.
  const auto rows = store::ReadUserReportEntities(s.store, ctx, tx.get(), filter);
  return MakeBundle<model::UserReportBundle>(filter, rows,
                                             [&] { return store::ReadUserReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::UserReport ReadUserReport(Service& s, const tool::Context& ctx, const model::UserId& userId) {
  tool::TimeTrack track("ReadUserReport", s.log);
  model::UserFilter f;
  f.userId = userId;
  const auto rows = store::ReadUserReportEntities(s.store, ctx, nullptr, f);
  // An unknown id shows up as an empty list, not as an exception from the query.
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::User ReadUser(Service& s, const tool::Context& ctx, const model::UserId& userId) {
  const auto tx = s.store.BeginRoTxn();
  const auto r = Read(s, ctx, *tx, userId);
  return r.user.Fill(r.provider);
}

model::User CreateInternalUser(Service& s, const model::UserEdit& edit) {
  tool::TimeTrack track("CreateInternalUser", s.log);
  CheckFullName(edit.fullName);
  CheckInternalUserEdit(edit);
  // Creation needs a password, and a missing one and an empty one fail alike. UpdateUser has no
  // such check, which is why this one is not part of CheckInternalUserEdit.
  if (!edit.internalUser->password || edit.internalUser->password->empty()) throw Error(serviceerror::ErrPasswordEmpty);

  entity::UserEntity row;
  row.UserId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.AuthProviderId = std::string(entity::kInternalAuthProviderId);
  // Hashed before the write transaction opens: bcrypt is slow and the writer is shared.
  row.LoadEdit(&edit, model::AuthProviderType::Internal);

  const auto tx = s.store.BeginTxn();
  // Looked up in the transaction that inserts the row, so a taken name gets its own error instead
  // of the store's refusal.
  if (InternalUserNameTaken(s, *tx, edit.internalUser->name)) throw Error(serviceerror::ErrAnotherInternalUserSameName);
  store::CreateUserEntity(s.store, tx.get(), row);
  const auto provider = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), row.AuthProviderId);
  tx->Commit();
  return row.Fill(provider);
}

model::User CreateOidcUser(Service& s, const model::AuthProviderId& authProviderId, const model::ExternalUserId& externalUserId,
                           const std::string& fullName, const std::string& pictureUrl) {
  tool::TimeTrack track("CreateOidcUser", s.log);
  if (fullName.empty()) throw Error(serviceerror::ErrUserFullNameEmpty);
  entity::UserEntity row;
  row.UserId = tool::CreateUlid();
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.AuthProviderId = authProviderId;
  row.EnabledFg = true;
  row.FullName = fullName;
  row.OidcUserExternalUserId = externalUserId;
  // An empty URL means no picture: the field then stays unset instead of holding an empty text.
  if (!pictureUrl.empty()) row.OidcUserPictureUrl = pictureUrl;

  const auto tx = s.store.BeginTxn();
  store::CreateUserEntity(s.store, tx.get(), row);
  const auto provider = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), authProviderId);
  tx->Commit();
  return row.Fill(provider);
}

model::User UpdateOidcUser(Service& s, const model::UserId& userId, const std::string& fullName, const std::string& pictureUrl) {
  tool::TimeTrack track("UpdateOidcUser", s.log);
  const auto tx = s.store.BeginTxn();
  auto r = Read(s, tool::Context::Background(), *tx, userId);
  // Internal users have no OIDC fields to update, so they are refused before anything is changed.
  if (r.provider.AuthProviderType != model::AuthProviderType::Oidc) throw Error(serviceerror::ErrWrongProviderType);
  // For a provider that manages its users externally, the stored full name wins over the one
  // passed here. An empty name keeps the stored one too, so the full name never becomes empty
  // through this call.
  if (!entity::UserEntity::ExternallyManaged(r.provider) && !fullName.empty()) r.user.FullName = fullName;
  // Unlike the name, the picture is taken for externally managed users as well; an empty URL keeps
  // the old one.
  if (!pictureUrl.empty()) r.user.OidcUserPictureUrl = pictureUrl;
  r.user.UpdateTs = tool::NowNs();
  store::UpdateUserEntity(s.store, tx.get(), r.user);
  tx->Commit();
  return r.user.Fill(r.provider);
}

model::User ReadUserFromExternalUserId(Service& s, const model::AuthProviderId& authProviderId,
                                       const model::ExternalUserId& externalUserId) {
  // A writing transaction although this is a lookup: finding the user also records the login.
  const auto tx = s.store.BeginTxn();
  auto user = store::ReadUserEntityFromExternalUserId(s.store, tool::Context::Background(), tx.get(), authProviderId, externalUserId);
  // Set on the entity as well, so that the answer carries the same time as the stored row.
  user.LastLoginTs = tool::NowNs();
  store::UpdateUserLastLoginTs(s.store, tx.get(), user.UserId, user.LastLoginTs);
  const auto provider = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), authProviderId);
  tx->Commit();
  return user.Fill(provider);
}

model::User UpdateUser(Service& s, const model::UserId& userId, const model::UserEdit& edit, std::string_view keptToken) {
  tool::TimeTrack track("UpdateUser", s.log);
  CheckFullName(edit.fullName);
  // Without the lock, two administrators could each remove the other at the same moment: both
  // requests would count 2, both would pass, and none would remain.
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  auto r = Read(s, tool::Context::Background(), *tx, userId);
  // Equal values pass, so an edit that repeats the name and the enabled flag can still change
  // other fields, such as adminFg.
  if (entity::UserEntity::ExternallyManaged(r.provider) &&
      (edit.fullName != r.user.FullName || edit.enabledFg != r.user.EnabledFg))
    throw Error(serviceerror::ErrUserManagedByScim);
  if (r.provider.AuthProviderType == model::AuthProviderType::Internal) {
    CheckInternalUserEdit(edit);
    // An unchanged name is not looked up, because the search would find this very user and report
    // a conflict.
    if (edit.internalUser->name != r.user.InternalUserName && InternalUserNameTaken(s, *tx, edit.internalUser->name))
      throw Error(serviceerror::ErrAnotherInternalUserSameName);
    // Only an edit that drops one of the two flags can cost an administrator. r.user still holds
    // the stored flags here, which the check relies on, so it has to precede LoadEdit.
    if (!edit.adminFg || !edit.enabledFg) CheckNotLastEnabledInternalAdmin(s, *tx, r.user);
  }
  // A copy, because LoadEdit may replace the hash and the comparison below needs the old one.
  const auto previousHash = r.user.InternalHashedPassword;
  r.user.LoadEdit(&edit, r.provider.AuthProviderType);
  r.user.UpdateTs = tool::NowNs();
  store::UpdateUserEntity(s.store, tx.get(), r.user);
  // A changed password ends the user's other logins in the same transaction, sparing keptToken;
  // with an equal hash, all tokens stay.
  if (r.user.InternalHashedPassword != previousHash) store::DeleteOtherTokenEntities(s.store, tx.get(), userId, keptToken);
  tx->Commit();
  return r.user.Fill(r.provider);
}

model::User DisableUser(Service& s, const model::UserId& userId) {
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  auto r = Read(s, tool::Context::Background(), *tx, userId);
  if (entity::UserEntity::ExternallyManaged(r.provider)) throw Error(serviceerror::ErrUserManagedByScim);
  // Must precede the change of EnabledFg: on a user already marked as disabled, the check would
  // pass without counting.
  CheckNotLastEnabledInternalAdmin(s, *tx, r.user);
  r.user.EnabledFg = false;
  r.user.UpdateTs = tool::NowNs();
  store::UpdateUserEntity(s.store, tx.get(), r.user);
  tx->Commit();
  return r.user.Fill(r.provider);
}

model::User DeleteUser(Service& s, const model::UserId& userId) {
  tool::TimeTrack track("DeleteUser", s.log);
  return deleteUser(s, userId, std::nullopt);
}

model::User deleteUser(Service& s, const model::UserId& userId, const std::optional<model::AuthProviderId>& authProviderId) {
  std::lock_guard lock(s.userWriteLock);
  const auto tx = s.store.BeginTxn();
  const auto r = Read(s, tool::Context::Background(), *tx, userId);
  // With a provider id, a user of another provider looks missing, just as a foreign team does.
  if (authProviderId && r.user.AuthProviderId != *authProviderId) throw Error(ErrItemNotFound);
  // Without a provider id, an externally managed user is refused openly, while other users, OIDC
  // ones included, may be deleted.
  if (!authProviderId && entity::UserEntity::ExternallyManaged(r.provider)) throw Error(serviceerror::ErrUserManagedByScim);
  // Counts before the delete, while this user's row is still among those counted.
  CheckNotLastEnabledInternalAdmin(s, *tx, r.user);
  store::DeleteUserEntity(s.store, tx.get(), userId);
  tx->Commit();
  // Both rows were read before the delete, so the answer shows the user as it was.
  return r.user.Fill(r.provider);
}

}  // namespace quarvel::service
