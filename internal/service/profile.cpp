/*
 * Serves a user's own account: a summary report, an existence check that answers with an empty
 * record, and the edit that can change the password. The edit reads the user and its provider,
 * saves the row and ends other logins in a single transaction.
 */
#include "internal/service/profile.h"

#include "internal/store/auth_provider.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {

model::ProfileReport ReadProfileReport(Service& s, const tool::Context& ctx, const model::UserId& userId) {
  tool::TimeTrack track("ReadProfileReport", s.log);
  return store::ReadProfileReportEntity(s.store, ctx, nullptr, userId).Fill();
}

model::Profile ReadProfile(Service& s, const tool::Context& ctx, const model::UserId& userId) {
  const auto tx = s.store.BeginRoTxn();
  const auto user = store::ReadUserEntity(s.store, ctx, tx.get(), userId);
  // Read only so that a missing provider fails the call; the result is not used.
  store::ReadAuthProviderEntity(s.store, ctx, tx.get(), user.AuthProviderId);
  return {};
}

model::Profile UpdateProfile(Service& s, const model::UserId& userId, const model::ProfileEdit& edit,
                             std::string_view keptToken) {
  tool::TimeTrack track("UpdateProfile", s.log);
  const auto tx = s.store.BeginTxn();
  auto user = store::ReadUserEntity(s.store, tool::Context::Background(), tx.get(), userId);
  const auto provider = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), tx.get(), user.AuthProviderId);
  // Copied before LoadProfileEdit can overwrite it, for the comparison below.
  const auto previousHash = user.InternalHashedPassword;
  user.LoadProfileEdit(&edit, provider.AuthProviderType);
  user.UpdateTs = tool::NowNs();
  store::UpdateUserEntity(s.store, tx.get(), user);
  // In the same transaction as the new hash, so neither is committed without the other.
  if (user.InternalHashedPassword != previousHash) store::DeleteOtherTokenEntities(s.store, tx.get(), userId, keptToken);
  tx->Commit();
  return {};
}

}  // namespace quarvel::service
