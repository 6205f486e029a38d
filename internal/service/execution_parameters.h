#pragma once
// The values a run hands to what it runs: each project constant as "QPC_" + its name, then each
// parameter that has a value as "QVP_" + its name. Scripts and commands get them as environment
// variables (texts), SQL report queries as named arguments (integers and booleans typed).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apiV1/modelV1/executions.h"
#include "apiV1/modelV1/tasks.h"
#include "internal/store/entity/column_encodings.h"

namespace quarvel::service {

struct ActiveExecution;

using SqlQueryArg = std::variant<std::string, std::int64_t, bool>;

std::map<std::string, std::string> getEnvMap(const ActiveExecution& active);
std::map<std::string, SqlQueryArg> getSqlQueryArgs(const ActiveExecution& active);
// Refuses a run whose environment would not fit a process started on the server (see
// service/limits.h): an entry "NAME=value" over kMaxProcessStringBytes, or all of them together
// (with their terminating zero bytes) over kMaxRunEnvironmentBytes. A repeated constant name
// counts each time.
void checkRunEnvironmentSize(const ActiveExecution& active);

// The values of a new execution, in the task's parameter order: the given value (for a TEXT
// parameter filled from webhook payloads, the payload of a webhook call, even empty) checked and converted by
// the parameter's type, else the parameter's default; a DATE parameter without either has no value.
// Throws the first value error.
std::vector<entity::ExecutionParameterEntity> convertExecutionParameters(const std::vector<model::Parameter>& parameters,
                                                                          const model::ParameterValueMap& parameterMap,
                                                                          const std::optional<std::string>& webhookPayload);

}  // namespace quarvel::service
