/*
 * Starts streamed answers and fills in plain-text errors. The starter given to the writer makes
 * the stream, which the writer keeps for later calls.
 */
#include "internal/http/response.h"

#include <string>

#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

std::shared_ptr<Stream> ResponseWriter::StartStream(std::optional<std::size_t> length) {
  if (!stream_) {
    if (!starter_) throw Error("This response cannot be streamed");
    if (length) headers.Set("Content-Length", std::to_string(*length));
    else headers.Del("Content-Length");
    // The length header is settled first, because the starter is handed this writer.
    stream_ = starter_(*this);
  }
  return stream_;
}

void WriteTextError(ResponseWriter& w, int status, std::string_view text) {
  w.status = status;
  w.headers.Set("Content-Type", "text/plain; charset=utf-8");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.body.assign(text);
  w.body += '\n';
}

}  // namespace quarvel::http
