// SQL_SCRIPT: the task's script, sent unchanged as one request, on every target database of the
// execution, at most maxWorkers databases at once, with one log file per database named by its
// id that receives the server's messages, each database retried on its own while it fails.
// Task parameters and project constants are not bound into scripts.
#include <memory>
#include <vector>

#include "internal/service/execution.h"
#include "internal/service/executor_targets.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/sql_database.h"

namespace quarvel::service {
namespace {

// "prefix: cause" for the error in flight, or ErrAborted when the run's context has ended.
Error AbortedOr(const tool::Context& ctx, std::string_view prefix) {
  if (ctx.Done()) return Error(serviceerror::ErrAborted);
  return Wrap(prefix);
}

Attempt RunScript(Service& s, const tool::Context& ctx, const model::DatabaseWithCredential& database,
                  const std::string& content, logline::LogFile* file) {
  try {
    std::unique_ptr<GenericDatabase> db;
    try {
      db = NewDatabase(s, ctx, database, file);
    } catch (const std::exception&) {
      throw AbortedOr(ctx, "Unable to open database");
    }
    try {
      db->Handle().Ping(db->Ctx());
    } catch (const std::exception&) {
      throw AbortedOr(ctx, "Failed to connect to database");
    }
    try {
      db->Handle().Execute(db->Ctx(), content);
    } catch (const std::exception&) {
      db->FlushOutput();
      if (ctx.Done()) throw Error(serviceerror::ErrAborted);
      throw;
    }
    db->FlushOutput();
  } catch (const std::exception& e) {
    return FailedAttempt(s, ctx, file, e);
  }
  EngineLine(file, "Done");
  return {};
}

}  // namespace

ExecutorResult runSqlScriptExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  if (!active.task.sqlScriptTask) return {model::ExecutionStatus::Failed, serviceerror::ErrUnknownTaskType.Text()};
  const model::SqlScriptTask& task = *active.task.sqlScriptTask;
  std::vector<std::string> databaseIds;
  for (const model::DatabaseWithCredential& database : active.databaseWithCredentials) databaseIds.push_back(database.databaseId);
  return RunTargets(s, ctx, active.executionId, log, {task.maxWorkers, task.logOutput, task.maxRetries, task.retryDelay},
                    databaseIds, [&](std::size_t i, logline::LogFile* file) {
                      return RunScript(s, ctx, active.databaseWithCredentials[i], task.content, file);
                    });
}

}  // namespace quarvel::service
