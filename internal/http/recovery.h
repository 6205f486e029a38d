#pragma once
// Turns an exception escaping a handler into a 500 "Internal error" answer, so that one faulty
// request never takes the server down. Logs WARN "Recovering: <text>".
#include "internal/http/response.h"
#include "internal/tool/log.h"

namespace quarvel::http {

Handler Recovery(Handler next, tool::Logger logger);

// The 500 answer: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", "Internal error\n".
// Headers set before the failure (CORS) are kept.
void WriteInternalError(ResponseWriter& w);

}  // namespace quarvel::http
