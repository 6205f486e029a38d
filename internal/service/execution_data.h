#pragma once
// The result files an execution leaves in its folder: its data ("data.json", with the response of
// an HTTP request task) and the chart data of each SQL report item ("<sub-execution id>.json").
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/executions.h"
#include "internal/service/service.h"

namespace quarvel::service {

// The path of a file in the execution's folder; "Unable to find the item" unless the execution id
// is a ULID, so that no id reaches outside the logs folder.
std::string executionFilePath(Service& s, const model::ExecutionId& executionId, std::string_view fileName);

// The execution's data; with a user id, only for an ADVANCED_EXECUTOR of its project or better.
// No file gives empty data (with an empty "httpRequest" part for an HTTP request task); a file that
// cannot be read or decoded gives that failure.
model::ExecutionData ReadExecutionData(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                       const std::optional<model::UserId>& userId);

// The decoded chart file of one SQL report item; a missing or invalid file gives that failure.
// No role check: the caller checks the execution read first.
model::SubExecutionChartData ReadSubExecutionChartData(Service& s, const tool::Context& ctx, const model::ExecutionId& executionId,
                                                       const model::SubExecutionId& subExecutionId);

// Writes "data.json" (one JSON object, no line end) into the execution's folder; failures are ignored.
void writeExecutionDataFile(const std::string& folder, const model::ExecutionData& data);

// Writes "<sub-execution id>.json" into the execution's folder the same way.
void writeSubExecutionChartDataFile(const std::string& folder, const model::SubExecutionId& subExecutionId,
                                    const model::SubExecutionChartData& data);

}  // namespace quarvel::service
