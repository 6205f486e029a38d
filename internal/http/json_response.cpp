#include "internal/http/json_response.h"

#include "internal/tool/tool.h"

namespace quarvel::http {

void WriteJsonResponse(ResponseWriter& w, int status, const model::Json& value) {
  w.headers.Set("Content-Type", "application/json");
  w.status = status;
  // Invalid UTF-8 in a text is replaced rather than failing the answer.
  w.body = tool::EscapeJsonHtml(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  w.body += '\n';
}

}  // namespace quarvel::http
