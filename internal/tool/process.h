#pragma once
// Runs a local process to its end on the calling thread.
//
// The process starts in a process group of its own, with standard input from /dev/null,
// none of the server's other descriptors, default signal handling, and the server's
// environment without the server's own variables (every "QUARVEL_" name, where its
// secrets live) plus the command's env entries. Its standard output and error reach
// `output` on the calling thread as lines of the streams 'O' and 'E' (LineSplitter:
// long lines in pieces, carriage returns dropped); without `output` they go to /dev/null.
// The run ends when the process has exited and both streams are closed.
// When the context ends first, the whole group gets SIGTERM, and SIGKILL killGrace later
// if a member is left; the run then ends as soon as no member is left (output still held
// open by a process that left the group is dropped), and gives up waitDelay after the
// SIGTERM at the latest.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/tool/command.h"
#include "internal/tool/context.h"

namespace quarvel::tool {

struct ProcessEnd {
  int exitCode = -1;  // the exit code, when the process exited by itself
  int signal = 0;     // the signal that ended it
  // Set when the context ended while the process ran, and its group was killed.
  std::optional<Context::Cause> cause;
  // Empty after exit code 0; else "exit status 3", "signal: killed", or why the wait gave up.
  std::string error;
  // Why reading standard output or error stopped before the stream's end; empty when it ended.
  std::string stdoutError;
  std::string stderrError;
};

using OutputLine = std::function<void(char stream, std::string_view line)>;

// Throws when the process cannot be started, also when the context has already ended.
// An exception from `output` kills the group and is passed on.
ProcessEnd RunCommand(const Context& ctx, const Command& command, const OutputLine& output);

}  // namespace quarvel::tool
