#pragma once
// The run of a task on every node of its execution (shell kinds, Ansible playbooks): at most
// maxWorkers nodes at once (never fewer than one, never more than the nodes), each started in
// list order as soon as a slot is free, with one log file per node named by its id (none under
// NEVER; deleted after a DONE node under ON_FAILURE_OR_ABORT), its sub-execution started and
// ended, and its attempts retried on their own while they fail (executor_retry.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/nodes.h"
#include "internal/logline/logline.h"
#include "internal/service/executor.h"
#include "internal/service/executor_retry.h"

namespace quarvel::service {

struct NodeRunSettings {
  std::optional<std::int64_t> maxWorkers;
  model::LogOutput logOutput = model::LogOutput::Never;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
};

// One attempt on one node; file is null under NEVER.
using NodeAttempt = std::function<Attempt(const model::NodeWithCredential& node, logline::LogFile* file)>;

// The execution's log folder, or empty under NEVER; throws when it cannot be made (the caller
// logs and ends FAILED "Unable to create execution log folder").
std::string NodeRunLogFolder(Service& s, const ActiveExecution& active, const NodeRunSettings& settings);

// Runs the attempts on every node and gives the run's result: ABORTED when a node was (end report
// "Timeout" after the deadline), else FAILED when a node failed, else DONE.
ExecutorResult RunOnNodes(Service& s, const tool::Context& ctx, const ActiveExecution& active, const tool::Logger& log,
                          const NodeRunSettings& settings, const std::string& folder, const NodeAttempt& attempt);

}  // namespace quarvel::service
