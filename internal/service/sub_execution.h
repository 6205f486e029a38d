#pragma once
// Sub-executions: the progress the executors record for each target (start, end, retries), and
// the reads of an execution's detail (the list of its sub-executions, the log of one).
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/executions.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// RUNNING from now. Never call these three holding a write transaction.
void StartSubExecution(Service& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId);
// Ends now with the status; an empty end report keeps the stored one; a target that never
// started gets its end time as start time.
void EndSubExecution(Service& s, const model::ExecutionId& executionId, const model::SubExecutionId& subExecutionId,
                     model::ExecutionStatus status, const std::string& endReport);
void IncrementSubExecutionRetryCount(Service& s, const model::ExecutionId& executionId,
                                     const model::SubExecutionId& subExecutionId);

// With a user id, only sub-executions of projects where that user holds a role.
model::SubExecutionReportBundle ReadSubExecutionReportBundle(Service& s, const tool::Context& ctx,
                                                             const model::SubExecutionFilter& filter,
                                                             const std::optional<model::UserId>& userId);

// The raw lines of the sub-execution's log file (kind, time, text), without line ends; a finished
// log ends with an empty entry. A line longer than the limit (64 KiB with its line end) or a read
// error ends the reading with a last engine line that says so. A missing file gives "Unable to
// find the item", one that cannot be opened the file system's error. With a user id: at least VIEWER of the execution's project.
model::SubExecutionLog ReadSubExecutionLog(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                           const model::SubExecutionId& subExecutionId,
                                           const std::optional<model::UserId>& userId);

// The path of a file of one sub-execution in the execution's folder (the sub-execution id followed
// by suffix), for the reads of its log and data files. The execution id must be a ULID and the
// sub-execution id a ULID or a decimal number, else "Unable to find the item"; with a user id the
// caller must be at least VIEWER of the execution's project.
std::string subExecutionFilePath(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                 const model::SubExecutionId& subExecutionId, std::string_view suffix,
                                 const std::optional<model::UserId>& userId);

}  // namespace quarvel::service
