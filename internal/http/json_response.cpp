/*
 * Overwrites the writer's status, Content-Type and body with a JSON answer; other headers already
 * set stay.
 */
#include "internal/http/json_response.h"

#include "internal/tool/tool.h"

namespace quarvel::http {

void WriteJsonText(ResponseWriter& w, int status, std::string json) {
  w.headers.Set("Content-Type", "application/json");
  w.status = status;
  w.body = tool::EscapeJsonHtml(std::move(json));
  w.body += '\n';
}

}  // namespace quarvel::http
