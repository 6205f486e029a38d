#pragma once
#include "apiV1/modelV1/json.h"
#include "internal/http/json_response.h"

namespace quarvel::apisrvV1 {

// Answers status with value written as JSON (see http::WriteJsonText); invalid UTF-8 in a text
// is replaced rather than failing the answer.
template <class T>
void WriteJsonResponse(http::ResponseWriter& w, int status, const T& value) {
  http::WriteJsonText(w, status, model::ToJsonReplacingInvalidUtf8(value));
}

}  // namespace quarvel::apisrvV1
