// COMMAND, BASH_SCRIPT and POWERSHELL_SCRIPT: the task on every node of the execution, at most
// maxWorkers nodes at once, over SSH, with one log file per node named by its id, each node
// retried on its own while it fails.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/logline/logline.h"
#include "internal/service/execution.h"
#include "internal/service/execution_log.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/executor_retry.h"
#include "internal/service/node.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/sub_execution.h"
#include "internal/tool/pool.h"

namespace quarvel::service {
namespace {

using model::ExecutionStatus;

// The settings that the three task sections share.
struct ShellSettings {
  // Without a value the limit is the number of nodes, so all of them run at once.
  std::optional<std::int64_t> maxWorkers;
  model::LogOutput logOutput = model::LogOutput::Never;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
  std::string commandLine;  // COMMAND
  std::string content;      // the scripts
};

// Works for any section with these four fields. The last two members stay empty here, and
// ShellSettingsOf fills the one its kind uses.
template <class Section>
ShellSettings SettingsOf(const Section& section) {
  return {section.maxWorkers, section.logOutput, section.maxRetries, section.retryDelay, {}, {}};
}

// The settings of the task's kind; none when its section is missing.
std::optional<ShellSettings> ShellSettingsOf(const model::Task& task) {
  // The type and its section must both match: a BASH_SCRIPT task that carries only a commandTask
  // gives no settings, and the run then fails as an unknown task type.
  std::optional<ShellSettings> settings;
  if (task.taskType == model::TaskType::Command && task.commandTask) {
    settings = SettingsOf(*task.commandTask);
    settings->commandLine = task.commandTask->commandLine;
  } else if (task.taskType == model::TaskType::BashScript && task.bashScriptTask) {
    settings = SettingsOf(*task.bashScriptTask);
    settings->content = task.bashScriptTask->content;
  } else if (task.taskType == model::TaskType::PowershellScript && task.powershellScriptTask) {
    settings = SettingsOf(*task.powershellScriptTask);
    settings->content = task.powershellScriptTask->content;
  }
  return settings;
}

// The run of one execution: what every node's worker shares.
struct ShellRun {
  Service& s;
  const tool::Context& ctx;
  const ActiveExecution& active;
  const tool::Logger& log;
  const ShellSettings& settings;
  // Borrowed from runShellExecution, as are the references above; it joins every worker before
  // they go out of scope.
  const std::map<std::string, std::string>& env;
  std::string folder;  // empty with logOutput NEVER

  // Guards the two flags below, which several workers may set at the same time.
  std::mutex flagLock;
  bool nodeFailed = false;
  bool nodeAborted = false;

  // One try on one node. Every std::exception is turned into an Attempt here, so RunWithRetries
  // sees a result and decides from its flags whether to try again.
  Attempt RunAttempt(const model::NodeWithCredential& node, logline::LogFile* file) {
    try {
      const model::TaskType type = active.task.taskType;
      const bool unix = node.osFamily == model::OsFamily::Unix;
      const bool supported = node.connectionProtocolType == model::ConnectionProtocolType::Ssh &&
                             (type == model::TaskType::Command || (type == model::TaskType::BashScript && unix) ||
                              (type == model::TaskType::PowershellScript && !unix));
      // A command suits either OS family, a Bash script needs Unix, and a PowerShell script a node
      // that is not Unix. The throw lands in the catch below, so a refused node is a failed
      // attempt with its reason in the log.
      if (!supported) throw Error("Unsupported node for this task type");
      // Opened anew for each attempt, so a retry does not depend on the connection of the attempt
      // that failed. Opening is inside the try, so an abort during it is handled like one during
      // the command.
      const std::unique_ptr<sshManager::SshClient> client = OpenSshClient(s, ctx, node);
      if (type == model::TaskType::Command) client->RunCommand(ctx, settings.commandLine, file);
      else if (unix) client->RunUnixScript(ctx, active.executionId + "-" + node.nodeId, settings.content, env, file);
      else client->RunWindowsScript(ctx, settings.content, env, file);
      client->Close();
    } catch (const std::exception& e) {
      s.log.Debug(e.what());
      // An abort is told by the error that was thrown, not by the state of ctx.
      if (Is(e, serviceerror::ErrAborted)) {
        EngineLine(file, "Aborted");
        return {false, true, AbortedEndReport(ctx)};
      }
      if (file) logline::AddLogLines(logline::kEngine, std::string("Failed: ") + e.what(), *file);
      return {true, false, ""};
    }
    EngineLine(file, "Done");
    return {};
  }

  // Records a node's outcome for the run and for its sub-execution. The lock covers the flags
  // alone, so a slow store write does not hold up other workers.
  void End(const model::NodeId& nodeId, ExecutionStatus status, const std::string& endReport) {
    {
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
        // The sub-execution has not been started at this point, yet it is ended as failed, so the
        // node does not go unreported.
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
    Attempt attempt = RunWithRetries(
        ctx, settings.maxRetries, settings.retryDelay, file.get(), log,
        [&] { IncrementSubExecutionRetryCount(s, active.executionId, node.nodeId); },
        [&] { return RunAttempt(node, file.get()); });
    // Must come before the status is worked out, since a log that could not be written turns a
    // successful attempt into a failed one. It also closes the log before the sub-execution is
    // reported as ended.
    if (file) EndLog(*file, attempt, log);
    const ExecutionStatus status = attempt.aborted  ? ExecutionStatus::Aborted
                                   : attempt.failed ? ExecutionStatus::Failed
                                                    : ExecutionStatus::Done;
    End(node.nodeId, status, attempt.endReport);
    if (!file) return;
    // Under OnFailureOrAbort the log of a Done node is removed; a failed or aborted node keeps its
    // file.
    if (settings.logOutput != model::LogOutput::OnFailureOrAbort || status != ExecutionStatus::Done) return;
    // The error_code overload reports a failure instead of throwing, and an exception leaving a
    // thread's function would end the process.
    std::error_code error;
    if (!std::filesystem::remove(file->Path(), error))
      log.Error("Can't delete sub execution log file", {{"file", file->Path()}, {"error", error.message()}});
  }
};

}  // namespace

ExecutorResult runShellExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  const std::optional<ShellSettings> settings = ShellSettingsOf(active.task);
  if (!settings) return {ExecutionStatus::Failed, serviceerror::ErrUnknownTaskType.Text()};
  const std::map<std::string, std::string> env =
      active.task.taskType == model::TaskType::Command ? std::map<std::string, std::string>{} : getEnvMap(active);
  // Filled by position, so the order must follow the members of ShellRun. The folder starts empty
  // and is set below when logs are wanted, before any worker reads it.
  ShellRun run{s, ctx, active, log, *settings, env, {}, {}, false, false};
  if (settings->logOutput != model::LogOutput::Never) {
    try {
      run.folder = createExecutionLogFolder(s, active.executionId);
    } catch (const std::exception& e) {
      log.Error(e.what());
      // Returns before any node has started, so no sub-execution has been touched yet.
      return {ExecutionStatus::Failed, "Unable to create execution log folder"};
    }
  }

  const std::int64_t nodes = static_cast<std::int64_t>(active.nodeWithCredentials.size());
  // With 5 nodes, a maxWorkers of 2 gives 2, of 8 gives 5, and 0 is raised to 1 so that the loop
  // below can go on.
  const std::int64_t workers = std::max<std::int64_t>(1, std::min(nodes, settings->maxWorkers.value_or(nodes)));
  // Nodes start in their order, each as soon as a slot is free.
  tool::Pool slots(workers);
  std::vector<std::thread> threads;
  threads.reserve(active.nodeWithCredentials.size());
  for (const model::NodeWithCredential& node : active.nodeWithCredentials) {
    // Waits here for a free slot. A thread exists only once it has its slot, which keeps the list
    // order and the limit.
    slots.ReserveTicket();
    // The node reference points into active's list, not at a loop copy, so it stays valid after
    // the iteration ends.
    threads.emplace_back([&run, &slots, &node] {
      run.Worker(node);
      slots.ReleaseTicket();
    });
  }
  // After the joins no worker can write the flags, so they are read without the lock.
  for (std::thread& t : threads) t.join();

  // One aborted node makes the run Aborted even when others failed.
  if (run.nodeAborted) return {ExecutionStatus::Aborted, AbortedEndReport(ctx)};
  if (run.nodeFailed) return {ExecutionStatus::Failed, ""};
  return {ExecutionStatus::Done, ""};
}

}  // namespace quarvel::service
