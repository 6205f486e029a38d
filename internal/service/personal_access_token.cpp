/*
 * Creates, lists and deletes personal access tokens. Creation checks the request, draws a fresh
 * value and stores its digest only, so the clear text survives nowhere but in the returned record.
 * Listing and deletion take an optional user that narrows them to that user's tokens. Each
 * operation runs in one transaction of its own, and the writes take effect at Commit.
 */
#include "internal/service/personal_access_token.h"

#include "internal/service/bundle.h"
#include "internal/service/limits.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/token.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {

// Equal texts give equal digests, which is what lets a presented token be matched with its stored
// row.
std::string hashPersonalAccessToken(std::string_view token) { return store::TokenDigest(token); }

model::PersonalAccessTokenCreated CreatePersonalAccessToken(Service& s, const model::PersonalAccessTokenNew& pat,
                                                            const model::UserId& ownerId) {
  if (pat.name.empty()) throw Error(serviceerror::ErrPatNameEmpty);
  CheckNameSize("name", pat.name);
  const std::int64_t now = tool::NowNs();
  // A time equal to now is refused as well: with now at 1000, 1000 throws and 1001 passes. No time
  // at all means that the token does not expire.
  if (pat.expirationTs && now >= *pat.expirationTs) throw Error(serviceerror::ErrPatExpirationInPast);

  const std::string value = std::string(kPersonalAccessTokenPrefix) + NewTokenValue();
  entity::PersonalAccessTokenEntity row;
  row.PersonalAccessTokenId = tool::CreateUlid();
  row.CreationTs = now;
  row.UserId = ownerId;
  row.Name = pat.name;
  // The digest covers the prefix too, so a token has to be hashed exactly as it was handed out.
  row.PersonalAccessTokenHash = hashPersonalAccessToken(value);
  row.ExpirationTs = pat.expirationTs;
  const auto tx = s.store.BeginTxn();
  store::CreatePersonalAccessTokenEntity(s.store, tx.get(), row);
  tx->Commit();
  // The row holds no clear value, so it is passed in separately here.
  return row.FillCreated(value);
}

model::PersonalAccessTokenReportBundle ReadPersonalAccessTokenReportBundle(Service& s, const tool::Context& ctx,
                                                                           const model::PersonalAccessTokenFilter& filter,
                                                                           const std::optional<model::UserId>& userId) {
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadPersonalAccessTokenReportEntities(s.store, ctx, tx.get(), filter, userId);
  // The count is handed over as a callable and reads in the same transaction as the rows, with the
  // same filter and user.
  return MakeBundle<model::PersonalAccessTokenReportBundle>(
      filter, rows, [&] { return store::ReadPersonalAccessTokenReportEntityCount(s.store, ctx, tx.get(), filter, userId); });
}

model::PersonalAccessToken DeletePersonalAccessToken(Service& s, const model::PersonalAccessTokenId& id,
                                                     const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("DeletePersonalAccessToken", s.log);
  const auto tx = s.store.BeginTxn();
  const auto row = store::ReadPersonalAccessTokenEntity(s.store, tx.get(), id);
  // Thrown before anything is written. Without a user the owner is not compared, and the token of
  // anyone can be deleted.
  if (userId && *userId != row.UserId) throw Error(serviceerror::ErrNotAllowed);
  store::DeletePersonalAccessTokenEntity(s.store, tx.get(), id);
  tx->Commit();
  return row.Fill();
}

}  // namespace quarvel::service
