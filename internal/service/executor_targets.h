#pragma once
// The run of a task over several targets (the nodes of a shell task, the databases of a SQL
// script): each target in a worker of its own, at most maxWorkers at once (at least 1), started in
// list order; one sub-execution per target, addressed by the target's id; unless logOutput is
// NEVER, one log file "<target id>.log" per target in the execution's folder, ended when its
// worker ends and deleted under ON_FAILURE_OR_ABORT when the target ended DONE. Each target's
// attempts are retried while they fail (RunWithRetries). The result: ABORTED when any target was
// aborted, else FAILED when any failed, else DONE.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "internal/service/executor.h"
#include "internal/service/executor_retry.h"

namespace quarvel::service {

struct TargetSettings {
  std::optional<std::int64_t> maxWorkers;
  model::LogOutput logOutput = model::LogOutput::Never;
  std::int64_t maxRetries = 0;
  std::int64_t retryDelay = 0;
};

// attempt(i, file): one attempt on target i, writing to its log file (null under NEVER).
ExecutorResult RunTargets(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                          const tool::Logger& log, const TargetSettings& settings, const std::vector<std::string>& targetIds,
                          const std::function<Attempt(std::size_t, logline::LogFile*)>& attempt);

// The end of an attempt that threw: "Aborted" (an engine line) when the error is ErrAborted,
// else "Failed: <error>" (one engine line per line of its text). Logged at DEBUG on the service log.
Attempt FailedAttempt(Service& s, const tool::Context& ctx, logline::LogFile* file, const std::exception& e);

}  // namespace quarvel::service
