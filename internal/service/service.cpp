/*
 * Builds the service, brings it up and takes it down. New constructs the object, fills its caches,
 * applies the server configuration, makes sure an enabled administrator exists and registers the
 * daily jobs; Start then sets cron and the scheduler going. Close stops the sources of new work
 * first, then waits for running executions, then for what those still send out. The destructor
 * repeats most of these steps, so they must bear being called twice.
 */
#include "internal/service/service.h"

#include <exception>

#include "internal/service/active_executions.h"
#include "internal/service/auth_provider.h"
#include "internal/service/backup.h"
#include "internal/service/demo_workspace.h"
#include "internal/service/execution.h"
#include "internal/service/execution_change.h"
#include "internal/service/run_slots.h"
#include "internal/service/scheduler.h"
#include "internal/service/token_caller_cache.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/srv/config/server_config.h"
#include "internal/store/store.h"
#include "internal/winrmManager/winrm_manager.h"
#include "internal/service/token.h"
#include "internal/service/user.h"
#include "internal/store/execution.h"
#include "internal/store/global.h"
#include "internal/store/user.h"

namespace quarvel::service {

// How long a stop lets the notifications in flight finish: their own time-out.
constexpr std::chrono::seconds kNotificationGrace{30};

// Members are initialised in the order the class declares them, not the order written here.
// executionChanges takes activeExecutions and log, so both must be declared before it.
Service::Service(const config::ServerConfig& config, store::Store& store)
    : log(tool::DefaultLogger().With({"origin", "service"})),
      serverConfig(config),
      store(store),
      cron(entity::ParseStandardCron),
      activeExecutions(std::make_unique<ActiveExecutions>()),
      executionChanges(std::make_unique<ExecutionChangeQueue>(store, *activeExecutions, log)),
      runSlots(std::make_unique<RunSlots>(config.MaxRunningExecutions())),
      tokenCallers(std::make_unique<TokenCallerCache>()) {
  // Each kind of execution is reached through a replaceable function, set here to the real one.
  executors.localCommand = runLocalCommandExecution;
  executors.httpRequest = runHttpRequestExecution;
  executors.workflow = runWorkflowExecution;
  executors.shell = runShellExecution;
  executors.ansiblePlaybook = runAnsiblePlaybookExecution;
  executors.sqlScript = runSqlScriptExecution;
  executors.sqlReport = runSqlReportExecution;
}

// Without Close (a failed start, a test): the background threads still end before the state they use.
Service::~Service() {
  // Null when New was left by an exception before it made the scheduler, for example from
  // ReadGlobalReport.
  if (scheduler) scheduler->Stop();
  // New executions are refused before the running ones are aborted; the other way round, one could
  // start in between and escape the abort.
  activeExecutions->RefuseNew();
  AbortAllActiveExecutions(*this);
  executionThreads.JoinAll();
  notifications.Stop(kNotificationGrace);
  executionChanges->Stop();
  StopLastReleaseChecker(*this);
  cron.Stop();
  executorBroadcaster.Close();
}

// Failures are handled in two grades. The caches, the configuration, and the administrator count
// and account go to Fatal; converting tokens, cleaning and scheduling only log an error, and the
// start goes on.
std::unique_ptr<Service> Service::New(const config::ServerConfig& config, store::Store& store) {
  tool::DefaultLogger().Info("Create service");
  // Owned from the first moment, so an exception further down runs the destructor and ends the
  // threads.
  std::unique_ptr<Service> s(new Service(config, store));

  // Both pools take the one setting, each in a pool of its own.
  const std::int64_t maxConnections = ReadGlobalReport(*s)->maxConcurrentSshConnection;
  // With a setting of 10, for example, each manager is given 10, so SSH and WinRM do not take
  // connections from each other.
  s->sshManager = std::make_unique<sshManager::SshManager>(maxConnections);
  s->winrmManager = std::make_unique<winrmManager::WinrmManager>(maxConnections);

  try {
    initProjectCache(*s);
  } catch (const std::exception& e) {
    tool::Fatal(s->log, "Unable to init project cache", {{"error", e}});
  }
  try {
    initCalendarCache(*s);
  } catch (const std::exception& e) {
    tool::Fatal(s->log, "Unable to init calendar cache", {{"error", e}});
  }
  try {
    UpdateGlobalExternalUrlFromServerConfig(*s);
  } catch (const std::exception& e) {
    tool::Fatal(s->log, "Unable to update external URL", {{"error", e}});
  }
  try {
    UpdateMainOidcAuthProviderFromServerConfig(*s);
  } catch (const std::exception& e) {
    tool::Fatal(s->log, "Unable to setup main OIDC auth provider", {{"error", e}});
  }
  s->scheduler = std::make_unique<Scheduler>(*s);

  std::int64_t adminCount = 0;
  try {
    // Only administrators who are enabled count. A database whose administrators are all disabled
    // gives 0 and gets the default one, as nobody could manage it otherwise.
    model::UserFilter enabledAdmins;
    enabledAdmins.enabledFg = true;
    enabledAdmins.adminFg = true;
    adminCount = store::ReadUserReportEntityCount(store, tool::Context::Background(), nullptr, enabledAdmins);
  } catch (const std::exception& e) {
    tool::Fatal(s->log, "Unable to retrieve user count", {{"error", e}});
  }
  if (adminCount == 0) s->CreateDefaultAdminUser();

  try {
    convertClearTokens(*s);
  } catch (const std::exception& e) {
    s->log.Error("Unable to convert clear login tokens", {{"error", e}});
  }

  try {
    cleanOldExecutions(*s);
  } catch (const std::exception& e) {
    s->log.Error("Unable to clean old executions", {{"error", e}});
  }

  // Each job is paired with its own message, so that one loop can register them all. The try block
  // sits inside the loop: if one job cannot be scheduled, the ones after it still are.
  const struct {
    void (*schedule)(Service&);
    const char* failure;
  } dailyJobs[] = {
      {scheduleOldTokensCleaning, "Unable to schedule old tokens cleaning"},
      {scheduleOldExecutionsCleaning, "Unable to schedule old executions cleaning"},
      {scheduleDbAnalyze, "Unable to schedule db analyze"},
      {scheduleBackup, "Unable to schedule backup"},
  };
  for (const auto& job : dailyJobs) {
    try {
      job.schedule(*s);
    } catch (const std::exception& e) {
      s->log.Error(job.failure, {{"error", e}});
    }
  }
  return s;
}

// A database made by this start then gets the demo workspace, in the administrator's name; an
// older one never does.
void Service::CreateDefaultAdminUser() {
  model::UserEdit admin;
  admin.enabledFg = true;
  admin.fullName = "Admin";
  admin.adminFg = true;
  const auto& configured = serverConfig.InitialAdminPassword();
  // A configured password takes precedence over the built-in one; the warning below appears only
  // when none was configured.
  admin.internalUser = model::InternalUserEdit{"admin", configured.value_or(config::kDefaultAdminPassword)};
  model::UserId adminId;
  try {
    adminId = CreateInternalUser(*this, admin).userId;
  } catch (const std::exception& e) {
    tool::Fatal(log, "Unable to create default admin user", {{"error", e}});
  }
  log.Info("No enabled admin user found: default admin user created", {{"userName", "admin"}});
  if (!configured) {
    log.Warn("The default admin user has the built-in default password: change it at once, or set " +
             std::string(config::kAdminPasswordVariable) + " before the first start");
  }
  if (store.IsNew()) CreateDemoWorkspace(*this, adminId);
}

// Expects an object from New, which has made the scheduler used at the end.
void Service::Start() {
  log.Info("Start service");
  log.Info("Start cron");
  cron.Start();
  log.Info("Start last release checker");
  StartLastReleaseChecker(*this);
  log.Info("Mark remaining active executions as aborted");
  // Done before the scheduler starts, so that the executions found active are leftovers and not
  // ones it has just launched. A failure here is logged and does not hold up the start.
  try {
    MarkActiveExecutionsAsAborted(*this);
  } catch (const std::exception& e) {
    log.Error("Unable to mark remaining active executions as aborted", {{"error", e}});
  }
  scheduler->Start();
}

// The order follows the flow of work. The scheduler and new executions stop first, because an
// execution begun later would not be aborted; notifications and execution changes stop only after
// the execution threads have ended, since those can still produce both.
void Service::Close() {
  log.Info("Close service");
  scheduler->Stop();
  log.Info("Forbid new executions");
  activeExecutions->RefuseNew();
  log.Info("Abort remaining active executions");
  AbortAllActiveExecutions(*this);
  log.Info("Wait end of aborted executions");
  // An abort only asks executions to end, so their end is awaited before the threads are joined.
  activeExecutions->WaitAllEnded();
  executionThreads.JoinAll();
  log.Info("Wait for notifications being sent");
  notifications.Stop(kNotificationGrace);
  executionChanges->Stop();
  log.Info("Stop broadcasting execution events");
  executorBroadcaster.Close();
  log.Info("Stop last release checker");
  StopLastReleaseChecker(*this);
  log.Info("Stop cron");
  cron.Stop();
}

// Registers work that cron repeats by the given expression. An exception from the work is logged
// with the message and goes no further, so a failed run does not reach cron.
CronEntryId AddHousekeepingJob(Service& s, std::string_view expression, std::function<void()> work,
                               std::string_view failureMessage) {
  tool::MutexLock lock(s.cronLock);
  // The message is copied into a string because the job runs long after this call, when the text
  // behind the view may be gone. The service is held by reference, so cron has to stop before it
  // is destroyed, which Close and the destructor see to.
  return s.cron.AddFunc(expression, [&s, work = std::move(work), message = std::string(failureMessage)] {
    try {
      work();
    } catch (const std::exception& e) {
      s.log.Error(message, {{"error", e}});
    }
  });
}

// The expression reads minute 30, hour 2, any day: once a day at 02:30.
void scheduleDbAnalyze(Service& s) {
  s.log.Debug("scheduleDbAnalyse");
  AddHousekeepingJob(s, "30 2 * * *", [&s] { s.store.Analyze(); }, "Unable to analyze db");
}

}  // namespace quarvel::service
