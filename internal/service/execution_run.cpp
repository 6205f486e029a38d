// The run of an execution: the wait behind a chained predecessor, RUNNING, the start
// notifications, the deadline, the executor of the task's kind, and the end.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "internal/service/execution.h"
#include "internal/service/execution_log.h"
#include "internal/service/execution_notify.h"
#include "internal/service/global.h"
#include "internal/service/project_cache.h"
#include "internal/service/serviceerror/common.h"
#include "internal/store/execution.h"
#include "internal/store/sub_execution.h"
#include "internal/store/task.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// Timeout and retention of a task, its project or the global settings; a value may be absent.
struct RunSettings {
  std::optional<std::int64_t> timeout;
  std::optional<model::DurationUnit> timeoutDurationUnit;
  std::optional<std::int64_t> executionRetentionPeriod;
};

// A project without cache entry gives nothing, so that the global settings apply.
RunSettings ProjectRunSettings(Service& s, const model::ProjectId& projectId) {
  const auto project = ReadProjectCache(s, projectId);
  if (!project) return {};
  return {project->timeout, project->timeoutDurationUnit, project->executionRetentionPeriod};
}

RunSettings GlobalRunSettings(Service& s) {
  const auto global = ReadGlobalReport(s);
  return {global->timeout, global->timeoutDurationUnit, global->executionRetentionPeriod};
}

// The time limit of a run: the timeout of the first source that has both an amount and a unit
// (the task, its project, the global settings). None when that amount is 0 or less.
std::optional<std::chrono::seconds> ExecutionTimeout(Service& s, const model::Task& task) {
  RunSettings source{task.timeout, task.timeoutDurationUnit, std::nullopt};
  if (!source.timeout || !source.timeoutDurationUnit) source = ProjectRunSettings(s, task.projectId);
  if (!source.timeout || !source.timeoutDurationUnit) source = GlobalRunSettings(s);
  const std::int64_t amount = source.timeout.value_or(0);
  if (amount <= 0) return std::nullopt;
  std::int64_t unit = 1;
  switch (source.timeoutDurationUnit.value_or(model::DurationUnit::Second)) {
    case model::DurationUnit::Day:
      unit = 86'400;
      break;
    case model::DurationUnit::Hour:
      unit = 3'600;
      break;
    case model::DurationUnit::Minute:
      unit = 60;
      break;
    case model::DurationUnit::Second:
    case model::DurationUnit::Unknown:
      break;
  }
  return std::chrono::seconds(std::min(amount, kLongestTaskWait / unit) * unit);
}

// The retention of the task's executions in days: the task's, else its project's, else the global one.
std::int64_t RetentionDays(Service& s, const model::Task& task) {
  if (task.executionRetentionPeriod) return *task.executionRetentionPeriod;
  if (const auto project = ProjectRunSettings(s, task.projectId).executionRetentionPeriod) return *project;
  return GlobalRunSettings(s).executionRetentionPeriod.value_or(0);
}

// Waits until the predecessor's context or the execution's own has ended.
void WaitForPredecessor(const ActiveExecution& active) {
  std::mutex mutex;
  std::condition_variable_any changed;
  const tool::Context& previous = *active.previousChainedExecutionCtx;
  const tool::Context::Callback wake(previous.Token(), std::function<void()>([&] {
                                       std::lock_guard lock(mutex);
                                       changed.notify_all();
                                     }));
  std::unique_lock lock(mutex);
  active.ctx.Wait(changed, lock, [&] { return previous.Done(); });
}

// Sends the notifications whose flags pass; a failure is logged and the run goes on.
template <class Pass>
void Notify(Service& s, const ActiveExecution& active, const model::Execution& execution, Pass&& pass,
            std::string_view failureMessage, const tool::Logger& log) {
  for (const auto& [notifierId, flags] : active.task.taskNotifierMap) {
    if (!pass(flags)) continue;
    try {
      ExecutionNotify(s, notifierId, execution);
    } catch (const std::exception& e) {
      log.Error(failureMessage, {{"notifierId", notifierId}, {"error", e}});
    }
  }
}

// The waits between two writes of a run's end while the database is away: doubling up to the longest.
constexpr std::chrono::milliseconds kEndRetryFirstWait{100};
constexpr std::chrono::milliseconds kEndRetryLongestWait{2000};

bool IsFinal(model::ExecutionStatus status) {
  return status == model::ExecutionStatus::Done || status == model::ExecutionStatus::Failed ||
         status == model::ExecutionStatus::Aborted;
}

}  // namespace

// RUNNING, stored and announced. An execution aborted while PENDING is left ABORTING: it ends
// ABORTED without running.
struct RunningChange {
  RunningChange(Service& s, ActiveExecution& active) {
    change.write = [this, &s, &active](store::Tx& tx, const ActiveExecutions::Lock&) REQUIRES(s.activeExecutions->Capability()) {
      abortedFirst = active.executionStatus == model::ExecutionStatus::Aborting;
      if (!abortedFirst) running = store::StartExecutionEntity(s.store, &tx, active.executionId, tool::NowNs()).Fill();
    };
    change.apply = [this, &s, &active](const ActiveExecutions::Lock&) REQUIRES(s.activeExecutions->Capability()) {
      if (change.error) {
        s.log.Error(ErrorText(change.error), {{"execution_id", active.executionId}});
        running.reset();
      } else if (running) {
        active.executionStatus = model::ExecutionStatus::Running;
        SubmitExecutionStatusEvent(s, active);
      }
    };
  }
  RunningChange(const RunningChange&) = delete;
  RunningChange& operator=(const RunningChange&) = delete;

  ExecutionChange change;
  std::optional<model::Execution> running;  // none when it could not be stored, or was aborted first
  bool abortedFirst = false;
};

void QueueRunningChange(Service& s, ActiveExecution& active) {
  active.runningChange = std::make_shared<RunningChange>(s, active);
  s.executionChanges->Queue(active.runningChange->change);
}

void WithdrawRunningChange(Service& s, ActiveExecution& active) {
  if (active.runningChange && !s.executionChanges->Withdraw(active.runningChange->change))
    s.executionChanges->Await(active.runningChange->change);
}

namespace {

// The run's RUNNING change, queued at its creation or now.
const RunningChange& MarkRunning(Service& s, ActiveExecution& active) {
  if (active.runningChange) {
    s.executionChanges->Await(active.runningChange->change);
  } else {
    active.runningChange = std::make_shared<RunningChange>(s, active);
    s.executionChanges->Change(active.runningChange->change);
  }
  return *active.runningChange;
}

}  // namespace

model::ExecutionStatus runExecution(Service& s, const std::shared_ptr<ActiveExecution>& activePtr) {
  ActiveExecution& active = *activePtr;
  const tool::Logger log = s.log.With({"execution_id", active.executionId});
  if (active.previousChainedExecutionCtx) WaitForPredecessor(active);

  const RunningChange& marked = MarkRunning(s, active);
  const std::optional<model::Execution>& running = marked.running;
  if (!running) {
    const ExecutorResult end = marked.abortedFirst
                                   ? ExecutorResult{model::ExecutionStatus::Aborted, ""}
                                   : ExecutorResult{model::ExecutionStatus::Failed, "Unable to start the execution"};
    endActiveExecution(s, active, end.executionStatus, end.endReport, log);
    return end.executionStatus;
  }
  Notify(s, active, *running, [](const model::TaskNotifier& f) { return f.notifyAtStartupFg; },
         "Unable to send start notification", log);

  ExecutorResult result{model::ExecutionStatus::Failed, "Unknown task type"};
  try {
    const auto timeout = ExecutionTimeout(s, active.task);
    const tool::Context ctx = timeout ? tool::Context::WithTimeout(active.ctx, *timeout) : tool::Context::WithCancel(active.ctx);
    if (const Executor* executor = ExecutorOf(s.executors, active.task.taskType)) result = (*executor)(s, ctx, active, log);
    ctx.Cancel();
    if (!IsFinal(result.executionStatus)) result = {model::ExecutionStatus::Failed, result.endReport};
  } catch (const std::exception& e) {
    log.Error("Execution failed", {{"error", e}});
    result = {model::ExecutionStatus::Failed, e.what()};
  }
  endActiveExecution(s, active, result.executionStatus, result.endReport, log);
  return result.executionStatus;
}

void endActiveExecution(Service& s, ActiveExecution& active, model::ExecutionStatus status, const std::string& endReport,
                        const tool::Logger& log) {
  // The settings are cached: read before the lock.
  bool deleteFg = false;
  try {
    deleteFg = RetentionDays(s, active.task) == 0;
  } catch (const std::exception& e) {
    log.Error("Unable to read the execution retention, the execution is kept", {{"error", e}});
  }
  std::optional<EndedExecution> ended;
  ExecutionChange change;
  // While the database is away (a restart, a full disk) the run stays active and its end is
  // written again until it is stored, so that it is not left RUNNING; once the service closes,
  // the next start ends it instead.
  bool again = false;
  change.write = [&](store::Tx& tx, const ActiveExecutions::Lock&) { ended = storeExecutionEnd(s, tx, active.task.taskId, active.executionId, status, endReport, deleteFg); };
  change.apply = [&](const ActiveExecutions::Lock& held) REQUIRES(s.activeExecutions->Capability()) {
    again = change.error && Is(change.error, serviceerror::ErrDatabaseUnavailable) && !s.activeExecutions->NoMore();
    if (again) return;
    active.executionStatus = status;
    s.activeExecutions->Unregister(held, active);
    active.ctx.Cancel();
    if (change.error) {
      ended.reset();
      log.Error("Unable to end execution", {{"error", ErrorText(change.error)}});
    } else {
      SubmitExecutionStatusEvent(s, active);
    }
  };
  s.executionChanges->Change(change);
  if (again) log.Warn("Unable to store the end of the execution, trying again", {{"error", ErrorText(change.error)}});
  // again is set by the change's callback, on the thread that stores it.
  auto wait = kEndRetryFirstWait;
  while (again) {
    s.activeExecutions->Closing().SleepFor(wait);
    wait = std::min(2 * wait, kEndRetryLongestWait);
    change.error = nullptr;
    change.done = false;
    s.executionChanges->Change(change);
  }
  if (ended && deleteFg) deleteExecutionLogs(s, {active.executionId});
  if (ended) {
    const bool failedOrAborted = status == model::ExecutionStatus::Failed || status == model::ExecutionStatus::Aborted;
    const bool differs = ended->previousEndedStatus && *ended->previousEndedStatus != status;
    Notify(
        s, active, ended->execution,
        [&](const model::TaskNotifier& f) {
          return f.notifyAtEndFg || (f.notifyOnFailureFg && failedOrAborted) || (f.notifyDifferentEndFg && differs);
        },
        "Unable to send end notification", log);
  }
  s.activeExecutions->Ended();
}

EndedExecution storeExecutionEnd(Service& s, store::Tx& tx, const model::TaskId& taskId, const model::ExecutionId& executionId,
                                 model::ExecutionStatus status, const std::string& endReport, bool deleteFg) {
  const entity::ExecutionEntity row = store::EndExecutionEntity(s.store, &tx, executionId, status, endReport, tool::NowNs());
  // Targets the executor never ended do not stay active: they share the run's failure or abort.
  store::EndUnfinishedSubExecutionEntities(
      s.store, &tx, executionId,
      status == model::ExecutionStatus::Aborted ? model::ExecutionStatus::Aborted : model::ExecutionStatus::Failed, row.UpdateTs);
  EndedExecution ended{row.Fill(), std::nullopt};
  try {
    ended.previousEndedStatus = store::ReadTaskLastEndedExecutionStatus(s.store, &tx, taskId);
  } catch (const std::exception& e) {
    if (!Is(e, serviceerror::ErrItemNotFound)) throw Wrap("Unable to retrieve previous ended execution status");
  }
  store::UpdateTaskLastEndedExecution(s.store, &tx, taskId, executionId, status, *row.EndTs);
  if (deleteFg) store::DeleteExecutionEntity(s.store, &tx, executionId);
  return ended;
}

}  // namespace quarvel::service
