/*
 * Maps a task kind to the executor slot that serves it, and a context's end cause to the report
 * text of an aborted run.
 */
#include "internal/service/executor.h"

namespace quarvel::service {

// The result points into the caller's Executors, so it must not outlive that object.
const Executor* ExecutorOf(const Executors& executors, model::TaskType taskType) {
  const Executor* executor = nullptr;
  switch (taskType) {
    case model::TaskType::LocalCommand:
      executor = &executors.localCommand;
      break;
    case model::TaskType::Command:
    case model::TaskType::BashScript:
    case model::TaskType::PowershellScript:
      executor = &executors.shell;
      break;
    case model::TaskType::AnsiblePlaybook:
      executor = &executors.ansiblePlaybook;
      break;
    case model::TaskType::SqlScript:
      executor = &executors.sqlScript;
      break;
    case model::TaskType::SqlReport:
      executor = &executors.sqlReport;
      break;
    case model::TaskType::HttpRequest:
      executor = &executors.httpRequest;
      break;
    case model::TaskType::Workflow:
      executor = &executors.workflow;
      break;
    // With no default label, a value not listed also leaves the pointer null.
    case model::TaskType::Unknown:
      break;
  }
  // An empty std::function tests false, so an unset slot becomes null here instead of throwing
  // std::bad_function_call when invoked.
  return executor != nullptr && *executor ? executor : nullptr;
}

std::string AbortedEndReport(const tool::Context& ctx) {
  return ctx.EndCause() == tool::Context::Cause::DeadlineExceeded ? "Timeout" : "";
}

}  // namespace quarvel::service
