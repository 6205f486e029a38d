#pragma once
// The central service object: the state of the application logic, built once after the store has
// opened and the only caller of the store. It holds what the operations share (managers,
// broadcaster, housekeeping cron, active executions, locks); the operations themselves are free
// functions taking the Service, one header per area (service/user.h, service/execution.h, ...).
//
// Life: New (built; the cron holds the daily jobs but is not running) -> Start (cron running,
// executions left active by an earlier process marked ABORTED, then the task scheduler running)
// -> Close (the scheduler stopped first, new executions refused, active ones aborted and awaited,
// broadcaster and cron stopped).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "apiV1/modelV1/ids.h"
#include "internal/service/broadcaster.h"
#include "internal/service/calendar_cache.h"
#include "internal/service/cron.h"
#include "internal/service/executor.h"
#include "internal/service/failed_login_map.h"
#include "internal/service/global.h"
#include "internal/service/last_release.h"
#include "internal/service/oidc_id_token.h"
#include "internal/service/notification_executor.h"
#include "internal/service/project_cache.h"
#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/http_client.h"
#include "internal/tool/log.h"
#include "internal/tool/mutex.h"
#include "internal/tool/thread_group.h"

// What only some operations use is declared here and included by them.
namespace quarvel::config {
class ServerConfig;
}
namespace quarvel::store {
class Store;
}
namespace quarvel::sshManager {
class SshManager;
}
namespace quarvel::winrmManager {
class WinrmManager;
}

namespace quarvel::service {

class ActiveExecutions;      // active_executions.h
class ExecutionChangeQueue;  // execution_change.h
class RunSlots;              // run_slots.h
class Scheduler;             // scheduler.h
class TokenCallerCache;      // token_caller_cache.h

class Service {
 public:
  // Builds the service, fully, before it returns; a failed required step ends the process.
  static std::unique_ptr<Service> New(const config::ServerConfig& config, store::Store& store);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void Start();
  // Stops everything the service runs and waits for the active executions; throws when
  // something cannot be stopped.
  void Close();

  tool::Logger log;  // origin=service
  const config::ServerConfig& serverConfig;
  store::Store& store;

  // The housekeeping cron (five fields) and the lock held around every change of its entries.
  Cron cron;
  tool::Mutex cronLock;

  // The shared outbound HTTP client (15 s per exchange): OIDC discovery, node-source and calendar URLs.
  const tool::HttpClient httpClient{.timeout = std::chrono::seconds(15)};

  // The active executions and their lock, held across the database transaction of each change
  // of an execution's state (active_executions.h).
  std::unique_ptr<ActiveExecutions> activeExecutions;
  // The changes of executions waiting to be stored, and the thread that stores them (execution_change.h).
  std::unique_ptr<ExecutionChangeQueue> executionChanges;
  // The threads of the runs; joined by Close.
  tool::ThreadGroup executionThreads;
  // The cap on runs at once (the server configuration's maxRunningExecutions) and the runs waiting for a slot.
  std::unique_ptr<RunSlots> runSlots;
  // The executor of each task kind (service/executor.h).
  Executors executors;

  Broadcaster executorBroadcaster;
  std::unique_ptr<sshManager::SshManager> sshManager;
  std::unique_ptr<winrmManager::WinrmManager> winrmManager;

  // Held by the identity writes whose checks or effective-role rebuilds span several rows (the
  // last enabled internal administrator, team names, team memberships, project grants), so that
  // two of them never pass their checks at the same time nor rebuild the effective roles from
  // each other's uncommitted rows (PostgreSQL). Taken before the write transaction begins.
  std::mutex userWriteLock;

  GlobalSettingsCache globalSettings;  // global.h
  ProjectCacheMap projectCache;        // project_cache.h
  CalendarCacheMap calendarCache;      // calendar_cache.h
  CronEntryId cronBackupEntryId GUARDED_BY(cronLock) = 0;  // backup.h: the backup job on cron, 0 when none
  LastRelease lastRelease;             // last_release.h

  FailedLoginMap failedLoginMap;  // failed_login_map.h
  std::unique_ptr<TokenCallerCache> tokenCallers;  // token_caller_cache.h, login.h
  OidcKeySetCache oidcKeySets;                     // oidc_id_token.h: the signing keys of the OIDC providers

  // The task scheduler (scheduler.h); built by New, started last by Start, stopped first by Close.
  std::unique_ptr<Scheduler> scheduler;

  // The public addresses of the hosted issue trackers (GitHub, Jira Cloud, Linear).
  thirdpartyclient::Endpoints issueTrackerEndpoints;

  // The sends of execution notifications (notification_executor.h); declared last, so that it
  // stops before the state its jobs use goes.
  NotificationExecutor notifications{4, 1024};

 private:
  Service(const config::ServerConfig& config, store::Store& store);
  void CreateDefaultAdminUser();
};

// Adds a job to the housekeeping cron under cronLock. A failed run is logged at ERROR with the
// message and waits for its next firing. Throws the refusal of the expression.
CronEntryId AddHousekeepingJob(Service& s, std::string_view expression, std::function<void()> work,
                               std::string_view failureMessage);

// The daily ANALYZE of the database ("30 2 * * *"); throws the registration failure.
void scheduleDbAnalyze(Service& s);

}  // namespace quarvel::service
