#pragma once
#include "apiV1/modelV1/json.h"
#include "internal/http/response.h"

namespace quarvel::http {

// Answers status with value as JSON: "Content-Type: application/json", '<', '>' and '&' escaped
// as \u003c, \u003e and \u0026, and a line break at the end.
void WriteJsonResponse(ResponseWriter& w, int status, const model::Json& value);

}  // namespace quarvel::http
