/*
 * Makes login tokens and removes old ones. CreateToken stores the token and the login time in one
 * transaction and returns the clear value, while a daily job deletes tokens by age.
 */
#include "internal/service/token.h"

#include "internal/store/execution.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {

std::string NewTokenValue() {
  // 32 bytes fill 11 groups of 4 characters, 44 in all, the last ending in one "=" that the loop
  // below leaves in place.
  std::string text = tool::Base64Encode(tool::RandomBytes(32));
  for (char& c : text) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return text;
}

std::string CreateToken(Service& s, const model::UserId& userId) {
  const std::string token = NewTokenValue();
  const auto tx = s.store.BeginTxn();
  store::CreateTokenEntity(s.store, tx.get(), {token, userId, tool::NowNs()});
  store::UpdateUserLastLoginTs(s.store, tx.get(), userId, tool::NowNs());
  tx->Commit();
  return token;
}

void CleanOldTokens(Service& s) {
  tool::TimeTrack track("CleanOldTokens", s.log);
  store::DeleteOldTokens(s.store, tool::NowNs() - kLoginTokenRetentionNs);
}

void scheduleOldTokensCleaning(Service& s) {
  s.log.Debug("scheduleOldTokensCleaning");
  // Runs daily at 01:50; the job keeps a reference, so the service must outlive it.
  AddHousekeepingJob(s, "50 1 * * *", [&s] { CleanOldTokens(s); }, "Unable to clean old tokens");
}

void convertClearTokens(Service& s) { store::ConvertClearTokenIds(s.store); }

}  // namespace quarvel::service
