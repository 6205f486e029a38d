#pragma once
#include <cstdint>
#include <string>

#include "internal/srv/config/server_config.h"

namespace quarvel::cmd {

struct RunOptions {
  std::int64_t port = 0;
  std::string externalUrl;
  std::string oidcName;
  std::string oidcClientId;
  std::string oidcClientSecret;
  std::string oidcDiscoveryEndpoint;
  bool disableAnsiblePlaybookTasks = false;
  bool disableLocalCommandTasks = false;
};

// Termination signals are blocked in every thread and taken by WaitForTerminationSignal.
void BlockTerminationSignals();
// Waits for interrupt, SIGTERM, SIGQUIT, SIGABRT or SIGHUP and logs "Received signal".
void WaitForTerminationSignal();

// `run`: applies the overrides, then serves until a termination signal. Gives the exit code.
int RunServer(config::ServerConfig& config, const RunOptions& options);

// `encrypt`: re-encrypts every stored secret with the target type. Gives the exit code.
int RunEncrypt(config::ServerConfig& config, const std::string& target);

}  // namespace quarvel::cmd
