#include <pthread.h>

#include <csignal>

#include "cmd/quarvel/commands.h"
#include "cmd/quarvel/os_service.h"
#include "internal/srv/server_app.h"
#include "internal/tool/log.h"

namespace quarvel::cmd {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGABRT, SIGHUP}) sigaddset(&set, s);
  return set;
}

const char* SignalName(int s) {
  switch (s) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    case SIGQUIT: return "quit";
    case SIGABRT: return "aborted";
    case SIGHUP: return "hangup";
  }
  return "unknown";
}

// The server application as the service manager starts and stops it.
class AppRunner final : public Startable {
 public:
  explicit AppRunner(config::ServerConfig& config) : config_(config) {}
  void Start() override {
    app_ = srv::ServerApp::New(config_);
    app_->Start();
  }
  void Stop() override { app_->Stop(); }

 private:
  config::ServerConfig& config_;
  std::unique_ptr<srv::ServerApp> app_;
};

}  // namespace

void WaitForTerminationSignal() {
  const sigset_t set = TerminationSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  tool::DefaultLogger().Info("Received signal", {{"signal", SignalName(signal)}});
}

void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunServer(config::ServerConfig& config, const RunOptions& options) {
  config.SetInitialAdminPassword(config::TakeInitialAdminPasswordFromEnvironment());
  if (options.port > 0) config.SetForcedPort(options.port);
  if (!options.externalUrl.empty()) config.SetExternalUrl(options.externalUrl);
  if (!options.oidcName.empty()) config.SetMainOidcAuthProviderName(options.oidcName);
  if (!options.oidcClientId.empty()) config.SetMainOidcAuthProviderClientId(options.oidcClientId);
  if (!options.oidcClientSecret.empty()) config.SetMainOidcAuthProviderClientSecret(options.oidcClientSecret);
  if (!options.oidcDiscoveryEndpoint.empty()) config.SetMainOidcAuthProviderDiscoveryEndpoint(options.oidcDiscoveryEndpoint);
  config.SetDisableLocalCommandTasks(options.disableLocalCommandTasks);
#ifdef _WIN32
  config.SetDisableAnsiblePlaybookTasks(true);
#else
  config.SetDisableAnsiblePlaybookTasks(options.disableAnsiblePlaybookTasks);
#endif
  ServiceManager& manager = PlatformServiceManager();
  if (!manager.Interactive()) return StartAsAWindowsService(manager, [&config] { return std::make_unique<AppRunner>(config); });
  auto app = srv::ServerApp::New(config);
  app->Start();
  WaitForTerminationSignal();
  app->Stop();
  return 0;
}

}  // namespace quarvel::cmd
