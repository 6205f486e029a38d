#pragma once
#include <string_view>

#include "apiV1/modelV1/json.h"
#include "internal/http/response.h"

namespace quarvel::http {

// Answers status with a JSON text: "Content-Type: application/json", '<', '>' and '&' escaped
// as \u003c, \u003e and \u0026, and a line break at the end.
void WriteJsonText(ResponseWriter& w, int status, std::string json);

// Answers status with value written as JSON; invalid UTF-8 in a text is replaced rather than
// failing the answer.
template <class T>
void WriteJsonResponse(ResponseWriter& w, int status, const T& value) {
  WriteJsonText(w, status, model::ToJsonReplacingInvalidUtf8(value));
}

}  // namespace quarvel::http
