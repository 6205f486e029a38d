#pragma once
// The execution data file "data.json" in an execution's folder: the recorded response of an
// HTTP_REQUEST run, written by its executor and read back for the API.
#include <optional>
#include <string>

#include "apiV1/modelV1/executions.h"
#include "internal/service/service.h"

namespace quarvel::service {

// The data of the execution; without a data file, an empty record (with an empty "httpRequest"
// for an HTTP_REQUEST task). With a user id: an administrator or at least ADVANCED_EXECUTOR of the
// task's project.
model::ExecutionData ReadExecutionData(Service& s, const model::ExecutionId& executionId,
                                       const std::optional<model::UserId>& userId);

// Writes "data.json" (one JSON object, no line end) into the execution's folder; failures are ignored.
void writeExecutionDataFile(const std::string& folder, const model::ExecutionData& data);

}  // namespace quarvel::service
