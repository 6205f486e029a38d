// LOCAL_COMMAND: one process on the server (a program with its arguments, or a command line run
// by PowerShell), its output in "output.log", retried as a whole while it fails.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "internal/logline/logline.h"
#include "internal/service/execution.h"
#include "internal/service/execution_log.h"
#include "internal/service/execution_parameters.h"
#include "internal/service/executor_retry.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/config/server_config.h"
#include "internal/tool/command.h"

namespace quarvel::service {

// Runs a task's command as a server process and turns the outcome of its last attempt into the
// execution's status and end report. The switch, the task details and the log file are checked or
// prepared first, and a failure there ends the execution before a process starts. Attempts share
// one command and one log file, and the retry helper decides when to stop.
ExecutorResult runLocalCommandExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  using model::ExecutionStatus;
  if (s.serverConfig.DisableLocalCommandTasks())
    return {ExecutionStatus::Failed, serviceerror::ErrLocalCommandTasksAreNotSupportedInstance.Text()};
  if (!active.task.localCommandTask)
    return {ExecutionStatus::Failed, serviceerror::ErrMissingLocalCommandTaskDetails.Text()};
  const model::LocalCommandTask& task = *active.task.localCommandTask;

  std::unique_ptr<logline::LogFile> file;
  // With Never, the file stays null and no folder is created; the attempts then run without a log.
  if (task.logOutput != model::LogOutput::Never) {
    std::string folder;
    try {
      folder = createExecutionLogFolder(s, active.executionId);
    } catch (const std::exception& e) {
      log.Error(e.what());
      return {ExecutionStatus::Failed, "Unable to create execution log folder"};
    }
    try {
      file = logline::LogFile::Create(folder + "/output.log");
    } catch (const std::exception& e) {
      log.Error(e.what());
      return {ExecutionStatus::Failed, "Unable to create log file"};
    }
  }

  tool::Command command = tool::CommandContext(log, task.useShellFg, task.commandLine.value_or(""), task.program.value_or(""),
                                               task.args);
  command.env = getEnvMap(active);

  ExecutorResult result;
  Attempt attempt = RunWithRetries(
      ctx, task.maxRetries, task.retryDelay, file.get(), log, [&] { IncrementExecutionRetryCount(s, active.executionId); },
      [&] { return RunProcessAttempt(ctx, command, file.get(), log); });
  if (file) EndLog(*file, attempt, log);
  // Abort is tested first, so an attempt marked both aborted and failed ends as Aborted.
  result.executionStatus = attempt.aborted ? ExecutionStatus::Aborted
                           : attempt.failed ? ExecutionStatus::Failed
                                            : ExecutionStatus::Done;
  result.endReport = attempt.endReport;

  // Whether the log is wanted is known only at the end, so it is written during the run and
  // deleted after success.
  if (file && task.logOutput == model::LogOutput::OnFailureOrAbort && result.executionStatus == ExecutionStatus::Done)
    deleteExecutionLogs(s, {active.executionId});
  return result;
}

}  // namespace quarvel::service
