/*
 * Collects the facts about a running instance into one report: usage counts from the store,
 * version and platform, settings from the server configuration and the number of dropped
 * notifications. The counts are read first, and a failure there ends the report with its own
 * message.
 */
#include "internal/service/support_report.h"

#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"
#include "internal/store/stat.h"
#include "internal/tool/tool.h"
#include "internal/version/version.h"

namespace quarvel::service {

model::SupportReport GetSupportReport(Service& s) {
  constexpr std::int64_t kHourNs = 3'600'000'000'000;
  const std::int64_t now = tool::NowNs();
  model::SupportReport r;
  try {
    // The two bounds lie 24 hours and 168 hours (7 days) before the same instant that becomes
    // generatedTs, so the counts and the report's time belong together.
    r.stat = store::ReadStat(s.store, nullptr, now - 24 * kHourNs, now - 168 * kHourNs).Fill();
  } catch (const std::exception&) {
    throw Wrap("Unable to retrieve stats");
  }
  r.generatedTs = now;
  r.version = version::Version();
  r.os = tool::OsName();
  r.arch = tool::ArchName();
  r.origin = "source";  // built from this source tree
  r.backendDatabaseType = s.serverConfig.BackendDatabaseType();
  r.secretEncryptionType = s.serverConfig.SecretEncryptionType();
  r.maxRunningExecutions = s.serverConfig.MaxRunningExecutions();
  r.droppedNotificationCount = s.notifications.Dropped();
  return r;
}

}  // namespace quarvel::service
