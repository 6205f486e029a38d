#pragma once
// The executor contract. An executor runs one execution of the task kinds it serves and returns
// its final status with an end report:
//   - it receives the run's deadline context, which ends on an abort (cause Canceled) or when the
//     deadline passes (DeadlineExceeded), and passes it to every wait, process, connection and
//     query, so that either ends the run promptly;
//   - it works only on the ActiveExecution (the task as read at creation, the sub-execution
//     headers, the nodes or databases with their credentials, the constants and parameters) and
//     never writes the execution row;
//   - when it writes files it creates the execution folder once (createExecutionLogFolder) and
//     gives FAILED with "Unable to create execution log folder" when that fails;
//   - it starts (StartSubExecution) and ends (EndSubExecution) each sub-execution it runs; those it
//     never starts or ends take the execution's final status when the run ends;
//   - a retry delay waits with ctx.SleepFor, so that an abort or the deadline ends it at once (the
//     target then ends ABORTED) and a stopping server never waits out a long delay;
//   - it returns after all its workers have finished: ABORTED when any target was aborted (end
//     report "Timeout" when the deadline passed, else empty: AbortedEndReport), else FAILED when
//     any target failed, else DONE. A kind may set its own end report.
// The run picks the executor with a switch over the task kind (runExecution); a kind whose
// executor is not set ends FAILED with "Unknown task type".
#include <functional>
#include <string>

#include "apiV1/modelV1/enums.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::service {

class Service;
struct ActiveExecution;

struct ExecutorResult {
  model::ExecutionStatus executionStatus = model::ExecutionStatus::Failed;
  std::string endReport;
};

using Executor = std::function<ExecutorResult(Service& s, const tool::Context& ctx, ActiveExecution& active,
                                              const tool::Logger& log)>;

// One executor per group of task kinds.
struct Executors {
  Executor localCommand;      // LOCAL_COMMAND
  Executor shell;             // COMMAND, BASH_SCRIPT, POWERSHELL_SCRIPT
  Executor ansiblePlaybook;   // ANSIBLE_PLAYBOOK
  Executor sqlScript;         // SQL_SCRIPT
  Executor sqlReport;         // SQL_REPORT
  Executor httpRequest;       // HTTP_REQUEST
  Executor workflow;          // WORKFLOW
};

// The executor of a task kind; null for an unknown kind or one whose executor is not set.
const Executor* ExecutorOf(const Executors& executors, model::TaskType taskType);

// The executors of the kinds that need no remote target; Service installs them at construction.
ExecutorResult runLocalCommandExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);
ExecutorResult runHttpRequestExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);
// COMMAND, BASH_SCRIPT and POWERSHELL_SCRIPT on the nodes of the execution (executor_shell.cpp).
ExecutorResult runShellExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);
// ANSIBLE_PLAYBOOK on the nodes of the execution (executor_ansible.cpp).
ExecutorResult runAnsiblePlaybookExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);
// SQL_SCRIPT and SQL_REPORT on the databases of the execution (executor_sql_script.cpp, executor_sql_report.cpp).
ExecutorResult runSqlScriptExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);
ExecutorResult runSqlReportExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);
ExecutorResult runWorkflowExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log);

// The end report of a run whose context has ended: "Timeout" when its deadline passed, else empty.
std::string AbortedEndReport(const tool::Context& ctx);

}  // namespace quarvel::service
