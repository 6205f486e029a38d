#pragma once
// The description of a local process to start: program and arguments.
#include <string>
#include <string_view>
#include <vector>

#include "internal/tool/log.h"

namespace quarvel::tool {

struct Command {
  std::string program;
  std::vector<std::string> args;
};

// With useShell, the command line runs in PowerShell 7 ("pwsh") as an encoded command;
// otherwise the program runs with its arguments unchanged. The execution engine binds
// the process to its cancellation context when it starts it.
Command CommandContext(const Logger& logger, bool useShell, std::string_view cmdline, std::string program,
                       std::vector<std::string> args);

// The command line as UTF-16 little-endian bytes (no byte-order mark) in base64; throws on invalid UTF-8.
std::string EncodePowerShellScript(std::string_view cmdline);

}  // namespace quarvel::tool
