#pragma once
#include <string>

#include "internal/http/response.h"

namespace quarvel::http {

// Answers status with a JSON text: "Content-Type: application/json", '<', '>' and '&' escaped
// as \u003c, \u003e and \u0026, and a line break at the end.
void WriteJsonText(ResponseWriter& w, int status, std::string json);

}  // namespace quarvel::http
