// WORKFLOW: each enabled child task runs as a child execution of the workflow's, inside the
// workflow's run: one after another (stopping at the first failure unless told to go on), or
// several at once up to the workflow's maximum of workers.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "internal/service/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/tool/thread_group.h"

namespace quarvel::service {
namespace {

// Workflows that start workflows stop here: a deeper one fails without starting children.
constexpr std::size_t kMaxWorkflowDepth = 10;

// The number of workflow runs above this one (they are active while their children run).
std::size_t WorkflowDepth(Service& s, const ActiveExecution& active) {
  const ActiveExecutions::Lock held(*s.activeExecutions);
  std::size_t depth = 0;
  std::optional<model::ExecutionId> parent = active.parentExecutionId;
  while (parent && depth <= kMaxWorkflowDepth) {
    const std::shared_ptr<ActiveExecution> found = s.activeExecutions->Find(held, *parent);
    if (!found) break;
    parent = found->parentExecutionId;
    ++depth;
  }
  return depth;
}

// The run of one workflow: its failed flag and end report, shared by its child runs.
class WorkflowRun {
 public:
  WorkflowRun(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log)
      : s_(s), ctx_(ctx), active_(active), log_(log) {}

  // Creates the child execution and runs it to its end; false when it could not be created or
  // did not end DONE.
  bool RunChild(const model::WorkflowTaskChildTask& child) {
    model::InternalExecutionNew request;
    request.taskId = child.childTaskId;
    request.parameterMap = child.executionParameterMap;
    CreatedExecution created;
    try {
      created = createActiveExecution(s_, request, &active_, &ctx_, active_.userId, active_.webhookId);
    } catch (const std::exception& e) {
      log_.Error(e.what());
      std::lock_guard lock(mutex_);
      failed_ = true;
      endReport_ += "Task " + child.childTaskId + ": " + e.what() + " ";
      return false;
    }
    const model::ExecutionStatus status = runExecution(s_, created.active);
    if (status == model::ExecutionStatus::Done) return true;
    std::lock_guard lock(mutex_);
    failed_ = true;
    return false;
  }

  void RunSequentially(const std::vector<const model::WorkflowTaskChildTask*>& children, bool continueOnFailure) {
    for (const auto* child : children) {
      if (ctx_.Done()) break;
      if (!RunChild(*child) && !continueOnFailure) break;
    }
  }

  void RunConcurrently(const std::vector<const model::WorkflowTaskChildTask*>& children, std::int64_t workers) {
    tool::ThreadGroup threads;
    std::int64_t running = 0;
    for (const auto* child : children) {
      {
        std::unique_lock lock(mutex_);
        if (!ctx_.Wait(slotFreed_, lock, [&] { return running < workers; }) || ctx_.Done()) break;
        ++running;
      }
      const auto release = [this, &running] {
        std::lock_guard lock(mutex_);
        --running;
        slotFreed_.notify_all();
      };
      try {
        threads.Start([this, child, release] {
          RunChild(*child);
          release();
        });
      } catch (const std::exception& e) {
        log_.Error(e.what());
        release();
        std::lock_guard lock(mutex_);
        failed_ = true;
        endReport_ += "Task " + child->childTaskId + ": " + e.what() + " ";
      }
    }
    threads.JoinAll();
  }

  ExecutorResult Result() {
    std::lock_guard lock(mutex_);
    // Ended by an abort or the deadline: no further child was created.
    if (ctx_.Done()) return {model::ExecutionStatus::Aborted, endReport_ + (AbortedEndReport(ctx_).empty() ? "" : "Timeout ")};
    if (failed_) return {model::ExecutionStatus::Failed, endReport_};
    return {model::ExecutionStatus::Done, endReport_};
  }

 private:
  Service& s_;
  const tool::Context& ctx_;
  ActiveExecution& active_;
  const tool::Logger& log_;
  std::mutex mutex_;
  std::condition_variable_any slotFreed_;
  bool failed_ = false;
  std::string endReport_;
};

}  // namespace

ExecutorResult runWorkflowExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  if (!active.task.workflowTask) return {model::ExecutionStatus::Failed, serviceerror::ErrMissingWorkflowTaskDetails.Text()};
  const model::WorkflowTask& task = *active.task.workflowTask;
  if (WorkflowDepth(s, active) >= kMaxWorkflowDepth)
    return {model::ExecutionStatus::Failed, "Workflows nested more than " + std::to_string(kMaxWorkflowDepth) + " deep"};

  std::vector<const model::WorkflowTaskChildTask*> children;
  for (const auto& child : task.childTasks)
    if (!child.disabled) children.push_back(&child);
  WorkflowRun run(s, ctx, active, log);
  if (task.concurrentChildTasksFg) {
    const auto all = static_cast<std::int64_t>(task.childTasks.size());
    run.RunConcurrently(children, std::max<std::int64_t>(1, std::min(all, task.maxWorkers.value_or(all))));
  } else {
    run.RunSequentially(children, task.continueOnFailedChildTasksFg);
  }
  return run.Result();
}

}  // namespace quarvel::service
