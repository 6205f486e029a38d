// COMMAND, BASH_SCRIPT and POWERSHELL_SCRIPT: the task on every node of the execution, at most
// maxWorkers nodes at once, each over its own protocol (SSH or WinRM, mixed in one run), with one
// log file per node named by its id, each node retried on its own while it fails.
#include <memory>
#include <vector>

#include "internal/logline/logline.h"
#include "internal/service/execution.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/executor_targets.h"
#include "internal/service/node.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/winrmManager/winrm_manager.h"

namespace quarvel::service {
namespace {

using model::ExecutionStatus;

// The settings that the three task sections share.
struct ShellSettings {
  TargetSettings targets;
  std::string commandLine;  // COMMAND
  std::string content;      // the scripts
};

template <class Section>
ShellSettings SettingsOf(const Section& section) {
  return {{section.maxWorkers, section.logOutput, section.maxRetries, section.retryDelay}, {}, {}};
}

// The settings of the task's kind; none when its section is missing.
std::optional<ShellSettings> ShellSettingsOf(const model::Task& task) {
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

// The run of one execution: what every node's attempt uses.
struct ShellRun {
  Service& s;
  const tool::Context& ctx;
  const ActiveExecution& active;
  const ShellSettings& settings;
  const std::map<std::string, std::string>& env;

  Attempt RunAttempt(const model::NodeWithCredential& node, logline::LogFile* file) {
    try {
      const model::TaskType type = active.task.taskType;
      const bool unix = node.osFamily == model::OsFamily::Unix;
      const bool ssh = node.connectionProtocolType == model::ConnectionProtocolType::Ssh;
      const bool winrm = node.connectionProtocolType == model::ConnectionProtocolType::Winrm;
      // COMMAND on any node, Bash on UNIX nodes over SSH, PowerShell on WINDOWS nodes; every
      // command over WinRM runs as PowerShell.
      const bool supported = (ssh || winrm) && (type == model::TaskType::Command ||
                                                (type == model::TaskType::BashScript && unix && ssh) ||
                                                (type == model::TaskType::PowershellScript && !unix));
      if (!supported) throw Error("Unsupported node for this task type");
      if (winrm) {
        const std::unique_ptr<winrmManager::WinrmClient> client = s.winrmManager->NewWinrmClient(ctx, node);
        if (type == model::TaskType::Command) client->RunCommand(ctx, settings.commandLine, file);
        else client->RunWindowsScript(ctx, settings.content, env, file);
        client->Close();
      } else {
        const std::unique_ptr<sshManager::SshClient> client = OpenSshClient(s, ctx, node);
        if (type == model::TaskType::Command) client->RunCommand(ctx, settings.commandLine, file);
        else if (unix) client->RunUnixScript(ctx, active.executionId + "-" + node.nodeId, settings.content, env, file);
        else client->RunWindowsScript(ctx, settings.content, env, file);
        client->Close();
      }
    } catch (const std::exception& e) {
      return FailedAttempt(s, ctx, file, e);
    }
    EngineLine(file, "Done");
    return {};
  }
};

}  // namespace

ExecutorResult runShellExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  const std::optional<ShellSettings> settings = ShellSettingsOf(active.task);
  if (!settings) return {ExecutionStatus::Failed, serviceerror::ErrUnknownTaskType.Text()};
  const std::map<std::string, std::string> env =
      active.task.taskType == model::TaskType::Command ? std::map<std::string, std::string>{} : getEnvMap(active);
  ShellRun run{s, ctx, active, *settings, env};
  std::vector<std::string> nodeIds;
  for (const model::NodeWithCredential& node : active.nodeWithCredentials) nodeIds.push_back(node.nodeId);
  return RunTargets(s, ctx, active.executionId, log, settings->targets, nodeIds,
                    [&](std::size_t i, logline::LogFile* file) { return run.RunAttempt(active.nodeWithCredentials[i], file); });
}

}  // namespace quarvel::service
