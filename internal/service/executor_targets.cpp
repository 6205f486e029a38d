/*
 * Runs one attempt function over a list of targets, each on its own thread with its own log file,
 * sub-execution and retries, and sums their ends up in one result. RunTargets makes the log folder
 * and limits the threads with a ticket pool; each thread runs Worker, which starts the
 * sub-execution, repeats the attempt, closes the log and stores the status. The threads share one
 * TargetRun that refers to the caller's objects, so RunTargets joins them all before it returns.
 * Attempt functions turn their exceptions into an Attempt through FailedAttempt.
 */
#include "internal/service/executor_targets.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/logline/logline.h"
#include "internal/service/execution_log.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/service.h"
#include "internal/service/sub_execution.h"
#include "internal/tool/pool.h"

namespace quarvel::service {
namespace {

using model::ExecutionStatus;

// What every target's worker shares.
struct TargetRun {
  Service& s;
  const tool::Context& ctx;
  const model::ExecutionId& executionId;
  const tool::Logger& log;
  const TargetSettings& settings;
  const std::function<Attempt(std::size_t, logline::LogFile*)>& attempt;
  std::string folder;  // empty with logOutput NEVER

  // Guards the two flags while workers run; RunTargets reads them without it, after the joins.
  std::mutex flagLock;
  bool targetFailed = false;
  bool targetAborted = false;

  void End(const std::string& targetId, ExecutionStatus status, const std::string& endReport) {
    {
      std::lock_guard lock(flagLock);
      if (status == ExecutionStatus::Aborted) targetAborted = true;
      if (status == ExecutionStatus::Failed) targetFailed = true;
    }
    try {
      // The flags are set before this, so a status that can't be stored still counts in the run's
      // result.
      EndSubExecution(s, executionId, targetId, status, endReport);
    } catch (const std::exception& e) {
      log.Error("Unable to end the sub execution", {{"error", e}});
    }
  }

  void Worker(std::size_t index, const std::string& targetId) {
    std::unique_ptr<logline::LogFile> file;
    if (!folder.empty()) {
      try {
        file = logline::LogFile::Create(folder + "/" + targetId + ".log");
      } catch (const std::exception& e) {
        log.Error(e.what());
        return End(targetId, ExecutionStatus::Failed, "Unable to create log file");
      }
    }
    try {
      StartSubExecution(s, executionId, targetId);
    } catch (const std::exception& e) {
      log.Error(e.what());
      if (file) file->End();
      return End(targetId, ExecutionStatus::Failed, "Unable to start the sub execution");
    }
    Attempt last = RunWithRetries(
        ctx, settings.maxRetries, settings.retryDelay, file.get(), log,
        [&] { IncrementSubExecutionRetryCount(s, executionId, targetId); }, [&] { return attempt(index, file.get()); });
    // The log is closed before the status is stored, so whoever sees the sub-execution ended finds
    // its log complete.
    if (file) EndLog(*file, last, log);
    const ExecutionStatus status = last.aborted  ? ExecutionStatus::Aborted
                                   : last.failed ? ExecutionStatus::Failed
                                                 : ExecutionStatus::Done;
    End(targetId, status, last.endReport);
    if (!file) return;
    if (settings.logOutput != model::LogOutput::OnFailureOrAbort || status != ExecutionStatus::Done) return;
    std::error_code error;
    if (!std::filesystem::remove(file->Path(), error))
      log.Error("Can't delete sub execution log file", {{"file", file->Path()}, {"error", error.message()}});
  }
};

}  // namespace

// Takes ErrAborted as an abort, which sets aborted and not failed; another error sets only failed
// and leaves its text in the log, not in the end report.
Attempt FailedAttempt(Service& s, const tool::Context& ctx, logline::LogFile* file, const std::exception& e) {
  s.log.Debug(e.what());
  if (Is(e, serviceerror::ErrAborted)) {
    EngineLine(file, "Aborted");
    return {false, true, AbortedEndReport(ctx)};
  }
  if (file) logline::AddLogLines(logline::kEngine, std::string("Failed: ") + e.what(), *file);
  return {true, false, ""};
}

ExecutorResult RunTargets(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                          const tool::Logger& log, const TargetSettings& settings, const std::vector<std::string>& targetIds,
                          const std::function<Attempt(std::size_t, logline::LogFile*)>& attempt) {
  TargetRun run{s, ctx, executionId, log, settings, attempt, {}, {}, false, false};
  if (settings.logOutput != model::LogOutput::Never) {
    try {
      run.folder = createExecutionLogFolder(s, executionId);
    } catch (const std::exception& e) {
      log.Error(e.what());
      return {ExecutionStatus::Failed, "Unable to create execution log folder"};
    }
  }

  const auto targets = static_cast<std::int64_t>(targetIds.size());
  // With 5 targets, maxWorkers 2 gives 2 slots, 9 gives 5, 0 gives 1 and no value gives 5. The
  // lower bound of 1 also covers an empty list.
  const std::int64_t workers = std::max<std::int64_t>(1, std::min(targets, settings.maxWorkers.value_or(targets)));
  // Targets start in their order, each as soon as a slot is free.
  tool::Pool slots(workers);
  std::vector<std::thread> threads;
  threads.reserve(targetIds.size());
  for (std::size_t i = 0; i < targetIds.size(); ++i) {
    // Taken here and not in the new thread: the loop blocks until a slot is free, which keeps the
    // order and the number of live workers.
    slots.ReserveTicket();
    threads.emplace_back([&run, &slots, &targetIds, i] {
      run.Worker(i, targetIds[i]);
      slots.ReleaseTicket();
    });
  }
  for (std::thread& t : threads) t.join();

  // An abort outranks a failure when targets ended both ways.
  if (run.targetAborted) return {ExecutionStatus::Aborted, AbortedEndReport(ctx)};
  if (run.targetFailed) return {ExecutionStatus::Failed, ""};
  return {ExecutionStatus::Done, ""};
}

}  // namespace quarvel::service
