#pragma once
// The folders of execution files: "logs/<execution id>" in the configuration folder, mode 0750
// (before the umask). Log files inside are written through logline::LogFile.
#include <string>
#include <vector>

#include "apiV1/modelV1/ids.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Creates the folder of one execution and gives its path. Throws when it exists already, when the
// logs folder is missing, or for an id that is not a plain file name.
std::string createExecutionLogFolder(Service& s, const model::ExecutionId& executionId);

// Removes the folders of the executions with everything in them; a missing folder is no failure.
// A failure is logged ("Can't delete execution folder") and the next id goes on. Call it only
// after the deletion of the execution rows has committed, so that a failed commit loses no file.
void deleteExecutionLogs(Service& s, const std::vector<model::ExecutionId>& executionIds);

}  // namespace quarvel::service
