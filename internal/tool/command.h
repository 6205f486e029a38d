#pragma once
// The description of a local process to start: program and arguments, the variables
// it gets on top of the server's environment, and how long its end is awaited once its
// run's context has ended (RunCommand in process.h).
#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tool/log.h"

namespace quarvel::tool {

struct Command {
  std::string program;
  std::vector<std::string> args;
  // Added to the server's environment, replacing a server variable of the same name.
  std::map<std::string, std::string> env;
  // The working folder of the process; empty: the server's own.
  std::string dir;
  // After SIGTERM to the process group, the time until SIGKILL to the members left.
  std::chrono::milliseconds killGrace = std::chrono::seconds(10);
  // After SIGTERM, the time after which the wait gives up on a group that is still there.
  std::chrono::milliseconds waitDelay = std::chrono::seconds(50);
};

// With useShell, the command line runs in PowerShell 7 ("pwsh") as an encoded command;
// otherwise the program runs with its arguments unchanged. The execution engine binds
// the process to its cancellation context when it starts it.
Command CommandContext(const Logger& logger, bool useShell, std::string_view cmdline, std::string program,
                       std::vector<std::string> args);

// The command line as UTF-16 little-endian bytes (no byte-order mark) in base64; throws on invalid UTF-8.
std::string EncodePowerShellScript(std::string_view cmdline);

}  // namespace quarvel::tool
