#pragma once
// The attempts of one target (an execution of its own, or one node): the first, then one more
// while the last failed (not aborted), up to maxRetries. Before each retry: the engine line
// "Retry #n, waiting d seconds", the retry count raised (a failure ends the attempts, failed with
// "Unable to increment the retry count"), then the delay, which an abort or the deadline ends at
// once (the target is then aborted).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/logline/logline.h"
#include "internal/tool/command.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::service {

struct Attempt {
  bool failed = false;
  bool aborted = false;
  std::string endReport;
};

// An engine line, when there is a log file.
void EngineLine(logline::LogFile* file, std::string_view text);

// One run of a process on the server: its output as "O" and "E" lines, then "Done", "Aborted"
// (the context ended) or "Failed: <error>" with the error as the end report ("exit status 2",
// or why it could not start).
Attempt RunProcessAttempt(const tool::Context& ctx, const tool::Command& command, logline::LogFile* file,
                          const tool::Logger& log);

// Ends the target's log file. A log that could not be written whole fails the target (unless it
// was aborted), its end report saying why.
void EndLog(logline::LogFile& file, Attempt& attempt, const tool::Logger& log);

Attempt RunWithRetries(const tool::Context& ctx, std::int64_t maxRetries, std::int64_t retryDelay, logline::LogFile* file,
                       const tool::Logger& log, const std::function<void()>& incrementRetryCount,
                       const std::function<Attempt()>& attempt);

}  // namespace quarvel::service
