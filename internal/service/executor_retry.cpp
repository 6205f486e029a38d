/*
 * Runs the attempts of one target and reports each as an Attempt, whose failed flag asks for
 * another try and whose aborted flag stops the loop. RunWithRetries drives whatever attempt it is
 * given, and RunProcessAttempt is one for a process on the server. EndLog belongs after the last
 * attempt, because it closes the log and can still turn the outcome into a failure.
 */
#include "internal/service/executor_retry.h"

#include <algorithm>
#include <chrono>

#include "internal/service/execution.h"
#include "internal/service/executor.h"
#include "internal/tool/process.h"

namespace quarvel::service {

void EngineLine(logline::LogFile* file, std::string_view text) {
  if (file) logline::AddLogLine(logline::kEngine, text, *file);
}

void EndLog(logline::LogFile& file, Attempt& attempt, const tool::Logger& log) {
  const std::optional<std::string> failure = file.End();
  if (!failure) return;
  log.Error("Unable to write the execution log", {{"file", file.Path()}, {"error", *failure}});
  if (attempt.aborted) return;
  attempt.failed = true;
  attempt.endReport = "Unable to write the execution log: " + *failure;
}

Attempt RunWithRetries(const tool::Context& ctx, std::int64_t maxRetries, std::int64_t retryDelay, logline::LogFile* file,
                       const tool::Logger& log, const std::function<void()>& incrementRetryCount,
                       const std::function<Attempt()>& attempt) {
  Attempt last = attempt();
  // The first attempt is not counted: a maxRetries of 2 allows three attempts, and 0 allows one.
  for (std::int64_t retry = 1; last.failed && retry <= maxRetries; ++retry) {
    EngineLine(file, "Retry #" + std::to_string(retry) + ", waiting " + std::to_string(retryDelay) + " seconds");
    try {
      incrementRetryCount();
    } catch (const std::exception& e) {
      log.Error("Unable to increment the retry count", {{"error", e}});
      return {true, false, "Unable to increment the retry count"};
    }
    // A negative delay becomes 0 and a long one is cut to kLongestTaskWait, while the engine line
    // above shows the value as configured.
    if (!ctx.SleepFor(std::chrono::seconds(std::clamp<std::int64_t>(retryDelay, 0, kLongestTaskWait)))) {
      EngineLine(file, "Aborted");
      return {false, true, AbortedEndReport(ctx)};
    }
    last = attempt();
  }
  return last;
}

Attempt RunProcessAttempt(const tool::Context& ctx, const tool::Command& command, logline::LogFile* file, const tool::Logger& log) {
  const auto aborted = [&] {
    EngineLine(file, "Aborted");
    return Attempt{false, true, AbortedEndReport(ctx)};
  };
  const auto failed = [&](const std::string& error) {
    log.Debug(error);
    EngineLine(file, "Failed: " + error);
    return Attempt{true, false, error};
  };
  tool::OutputLine output;
  if (file) {
    output = [file](char stream, std::string_view line) {
      logline::AddLogLine(stream == 'O' ? logline::kOutput : logline::kError, line, *file);
    };
  }
  tool::ProcessEnd end;
  try {
    end = tool::RunCommand(ctx, command, output);
  } catch (const std::exception& e) {
    // The context is asked first, so an exception after an abort is not taken for a failure, which
    // would be retried.
    if (ctx.Done()) return aborted();
    return failed(e.what());
  }
  if (!end.stdoutError.empty()) EngineLine(file, "End of stdout stream: " + end.stdoutError);
  if (!end.stderrError.empty()) EngineLine(file, "End of stderr stream: " + end.stderrError);
  // Success is tested before the context: a process that finished without error is Done even if
  // the context has ended meanwhile.
  if (end.error.empty()) {
    EngineLine(file, "Done");
    return {};
  }
  if (ctx.Done()) return aborted();
  return failed(end.error);
}

}  // namespace quarvel::service
