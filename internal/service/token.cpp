#include "internal/service/token.h"

#include "internal/store/execution.h"
#include "internal/store/user.h"

namespace quarvel::service {

void scheduleOldTokensCleaning(Service& s) {
  s.log.Debug("scheduleOldTokensCleaning");
  AddHousekeepingJob(
      s, "50 1 * * *", [&s] { store::DeleteOldTokens(s.store, store::NowNanos() - kLoginTokenRetentionNs); },
      "Unable to clean old tokens");
}

}  // namespace quarvel::service
