/*
 * Runs a given attempt on every node of an execution, one thread per node, and folds the outcomes
 * into a single result. RunOnNodes takes a slot before it creates each thread, so the loop itself
 * keeps both the start order and the worker limit. A thread goes through NodeRun::Worker, which
 * opens the node's log, starts its sub-execution, retries the attempt and ends the sub-execution.
 * Outcomes come back through two flags, set under flagLock and read after the joins. The folder
 * comes from NodeRunLogFolder, called beforehand; an empty one means no log files.
 */
#include "internal/service/executor_nodes.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/service/execution.h"
#include "internal/service/execution_log.h"
#include "internal/service/sub_execution.h"
#include "internal/tool/pool.h"

namespace quarvel::service {
namespace {

using model::ExecutionStatus;

// What every node's worker shares.
struct NodeRun {
  Service& s;
  const tool::Context& ctx;
  const ActiveExecution& active;
  const tool::Logger& log;
  const NodeRunSettings& settings;
  const std::string& folder;
  const NodeAttempt& attempt;

  std::mutex flagLock;
  bool nodeFailed = false;
  bool nodeAborted = false;

  void End(const model::NodeId& nodeId, ExecutionStatus status, const std::string& endReport) {
    {
      // The flag is set before the sub-execution is ended, so a node whose end cannot be stored
      // still counts in the run's result.
      std::lock_guard lock(flagLock);
      if (status == ExecutionStatus::Aborted) nodeAborted = true;
      if (status == ExecutionStatus::Failed) nodeFailed = true;
    }
    try {
      EndSubExecution(s, active.executionId, nodeId, status, endReport);
    } catch (const std::exception& e) {
      log.Error("Unable to end the sub execution", {{"error", e}});
    }
  }

  void Worker(const model::NodeWithCredential& node) {
    std::unique_ptr<logline::LogFile> file;
    if (!folder.empty()) {
      try {
        file = logline::LogFile::Create(folder + "/" + node.nodeId + ".log");
      } catch (const std::exception& e) {
        log.Error(e.what());
        return End(node.nodeId, ExecutionStatus::Failed, "Unable to create log file");
      }
    }
    try {
      StartSubExecution(s, active.executionId, node.nodeId);
    } catch (const std::exception& e) {
      log.Error(e.what());
      if (file) file->End();
      return End(node.nodeId, ExecutionStatus::Failed, "Unable to start the sub execution");
    }
    const Attempt last = RunWithRetries(
        ctx, settings.maxRetries, settings.retryDelay, file.get(), log,
        [&] { IncrementSubExecutionRetryCount(s, active.executionId, node.nodeId); },
        [&] { return attempt(node, file.get()); });
    // Aborted is tested first, so it wins should an attempt ever carry both flags.
    const ExecutionStatus status = last.aborted  ? ExecutionStatus::Aborted
                                   : last.failed ? ExecutionStatus::Failed
                                                 : ExecutionStatus::Done;
    End(node.nodeId, status, last.endReport);
    if (!file) return;
    file->End();
    if (settings.logOutput != model::LogOutput::OnFailureOrAbort || status != ExecutionStatus::Done) return;
    std::error_code error;
    if (!std::filesystem::remove(file->Path(), error))
      log.Error("Can't delete sub execution log file", {{"file", file->Path()}, {"error", error.message()}});
  }
};

}  // namespace

std::string NodeRunLogFolder(Service& s, const ActiveExecution& active, const NodeRunSettings& settings) {
  if (settings.logOutput == model::LogOutput::Never) return "";
  return createExecutionLogFolder(s, active.executionId);
}

ExecutorResult RunOnNodes(Service& s, const tool::Context& ctx, const ActiveExecution& active, const tool::Logger& log,
                          const NodeRunSettings& settings, const std::string& folder, const NodeAttempt& attempt) {
  NodeRun run{s, ctx, active, log, settings, folder, attempt, {}, false, false};
  const std::int64_t nodes = static_cast<std::int64_t>(active.nodeWithCredentials.size());
  // With 3 nodes, a maxWorkers of 2 gives 2, of 10 gives 3, and none gives 3; with no nodes the
  // outer max still gives 1.
  const std::int64_t workers = std::max<std::int64_t>(1, std::min(nodes, settings.maxWorkers.value_or(nodes)));
  // Nodes start in their order, each as soon as a slot is free.
  tool::Pool slots(workers);
  std::vector<std::thread> threads;
  threads.reserve(active.nodeWithCredentials.size());
  for (const model::NodeWithCredential& node : active.nodeWithCredentials) {
    // Blocks this loop, not the new thread, while all slots are taken; reserving inside the thread
    // would lose the start order.
    slots.ReserveTicket();
    threads.emplace_back([&run, &slots, &node] {
      run.Worker(node);
      slots.ReleaseTicket();
    });
  }
  // The threads hold references to run and slots, which live on this stack, so all must end before
  // the function returns.
  for (std::thread& t : threads) t.join();

  if (run.nodeAborted) return {ExecutionStatus::Aborted, AbortedEndReport(ctx)};
  if (run.nodeFailed) return {ExecutionStatus::Failed, ""};
  return {ExecutionStatus::Done, ""};
}

}  // namespace quarvel::service
