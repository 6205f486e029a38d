#include "internal/http/response.h"

#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

std::shared_ptr<Stream> ResponseWriter::StartStream() {
  if (!stream_) {
    if (!starter_) throw Error("This response cannot be streamed");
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
