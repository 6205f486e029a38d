#pragma once
// Cross-origin resource sharing for browsers on other origins.
//
// Any origin; the headers Authorization, Content-Type, x-http-method-override, Cache-Control,
// Connection and x-quarvel-cli-version; the methods GET, POST, PUT, DELETE and OPTIONS; no
// credentials and no exposed headers.
// A preflight (OPTIONS with Access-Control-Request-Method) is answered here with 204 and never
// reaches next. When its method and every header it asks for are allowed, the answer carries
// Access-Control-Allow-Origin "*", Access-Control-Allow-Methods and Access-Control-Allow-Headers;
// otherwise it carries none of them, which the browser takes as a refusal.
// Every other request gets Access-Control-Allow-Origin "*" and "Vary: Origin" before next runs.
#include "internal/http/response.h"

namespace quarvel::http {

Handler Cors(Handler next);

}  // namespace quarvel::http
