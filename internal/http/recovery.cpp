#include "internal/http/recovery.h"

#include "internal/service/serviceerror/error.h"

namespace quarvel::http {

void WriteInternalError(ResponseWriter& w) { WriteTextError(w, 500, "Internal error"); }

Handler Recovery(Handler next, tool::Logger logger) {
  return [next = std::move(next), logger = std::move(logger)](Request& r, ResponseWriter& w) {
    try {
      next(r, w);
    } catch (...) {
      logger.Warn("Recovering: " + ErrorText(std::current_exception()));
      // A stream has already sent its status line: all that is left is to end it.
      if (w.Streaming()) w.GetStream()->Close();
      else WriteInternalError(w);
    }
  };
}

}  // namespace quarvel::http
