// Execution logs: downloads with byte ranges, the sub-execution log as JSON lines, and the live
// tails (see logtail::StartLogTail).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "internal/http/file_response.h"
#include "internal/http/server.h"
#include "internal/logline/logline.h"
#include "internal/logtail/log_tail.h"
#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/sub_execution.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/srv/apisrvV1/event_stream.h"

namespace quarvel::apisrvV1 {
namespace {

// Collects the engine line of a missing log.
struct TextWriter final : logline::Writer {
  std::string text;
  // Appends, so a line handed over in several pieces still comes out whole.
  void Write(std::string_view bytes) override { text.append(bytes); }
};

// Both ids name files: letters and digits only (404 otherwise), then the read check of the
// execution; gives the caller's scope.
std::optional<model::UserId> CheckLogRead(ApiServer& api, const http::Request& r, bool withSubExecution) {
  // The form of the ids is checked before the caller is looked up, so an id that cannot name a
  // file gives 404 whatever the caller's role: "a%5Cb" in the URL stands for a\b and is refused.
  const std::string_view executionId = r.Var("executionId");
  // subExecutionId is looked at only when the route has one; the /executionLogs routes carry no
  // such variable.
  if (!IsFileNameId(executionId) || (withSubExecution && !IsFileNameId(r.Var("subExecutionId"))))
    throw Error(serviceerror::ErrItemNotFound);
  const auto scope = api.CallerUnlessAdmin(r);
  // Called for what it throws: the result is dropped, and a caller who may not read the execution
  // gets no further.
  service::ReadExecution(api.service, r.ctx, std::string(executionId), scope);
  return scope;
}

// The path is built only after the check has passed, so Download and Tail get no path for a run
// the caller may not read.
std::string ExecutionLogPath(ApiServer& api, const http::Request& r) {
  CheckLogRead(api, r, false);
  return service::executionFilePath(api.service, std::string(r.Var("executionId")), "output.log");
}

std::string SubExecutionLogPath(ApiServer& api, const http::Request& r) {
  CheckLogRead(api, r, true);
  return service::subExecutionFilePath(api.service, r.ctx, std::string(r.Var("executionId")), std::string(r.Var("subExecutionId")),
                                       ".log", std::nullopt);
}

// Opening the file is itself the test for existence, so nothing can remove it between a check and
// the open. A missing file becomes a 404; any other failure keeps its errno in a system_error.
void Download(const std::string& path, http::Request& r, http::ResponseWriter& w) {
  const http::OpenFile file(path);
  if (!file.IsOpen() && file.Errno() == ENOENT) throw Error(serviceerror::ErrItemNotFound);
  if (!file.IsOpen()) throw std::system_error(file.Errno(), std::generic_category(), "open " + path);
  http::ServeFile(r, w, file.Fd(), "text/plain", std::chrono::system_clock::now());
}

// Follows a log as an event stream. The file is opened before the stream begins, so an open error
// is still thrown as an ordinary error. Unlike in Download, a missing file is no error here: the
// stream opens, says so and ends. Until StartLogTail takes the descriptor, this function must
// close it on each way out.
void Tail(ApiServer& api, const std::string& path, const http::Request& r, http::ResponseWriter& w, std::string failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) throw std::system_error(errno, std::generic_category(), "open " + path);
  std::shared_ptr<http::Stream> stream;
  // StartEventStream can refuse, for example when the user holds too many streams; without the
  // catch the open descriptor would leak.
  try {
    stream = StartEventStream(api, r, w);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
  if (fd < 0) {
    TextWriter line;
    logline::AddLogLine(logline::kEngine, "No log file", line);
    // AddLogLine ends its text with a newline, so the one added here makes the blank line that
    // ends the first event. The close event follows in the same push.
    stream->Push("data: " + line.text + "\nevent: close\ndata: \n\n");
    return stream->Close();
  }
  // The tail owns fd from here on; nothing below closes it.
  logtail::StartLogTail(stream, path, fd, api.log, std::move(failure));
}

void downloadExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  Download(ExecutionLogPath(api, r), r, w);
}

void streamExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  Tail(api, ExecutionLogPath(api, r), r, w, "Unable to stream execution log: ");
}

void readSubExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The service call below gets no scope, so this check is what keeps out callers who may not read
  // the run.
  CheckLogRead(api, r, true);
  WriteJsonResponse(w, 200,
                          service::ReadSubExecutionLog(api.service, r.ctx, std::string(r.Var("executionId")),
                                                       std::string(r.Var("subExecutionId")), std::nullopt));
}

void downloadSubExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  Download(SubExecutionLogPath(api, r), r, w);
}

void streamSubExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  Tail(api, SubExecutionLogPath(api, r), r, w, "Unable to stream sub execution log: ");
}

}  // namespace

std::vector<ApiRoute> ExecutionLogRoutes() {
  using namespace serviceerror;
  // The names in braces must match those passed to r.Var above. The stream routes also list the
  // two refusals for too many streams, since they go through StartEventStream.
  return {
      {.method = "GET", .path = "/executionLogs/{executionId}/download", .operation = "download execution log",
       .handler = downloadExecutionLog, .errors = {&ErrItemNotFound}, .answer = "text/plain"},
      {.method = "GET", .path = "/executionLogs/{executionId}/stream", .operation = "stream execution log",
       .handler = streamExecutionLog, .errors = {&ErrItemNotFound, &ErrTooManyUserStreams, &http::ErrStreamSlotsFull}, .answer = "text/event-stream"},
      {.method = "GET", .path = "/subExecutionLogs/{executionId}/{subExecutionId}", .operation = "read sub execution log",
       .handler = readSubExecutionLog, .errors = {&ErrItemNotFound}, .answer = "SubExecutionLog"},
      {.method = "GET", .path = "/subExecutionLogs/{executionId}/{subExecutionId}/download",
       .operation = "download sub execution log", .handler = downloadSubExecutionLog, .errors = {&ErrItemNotFound}, .answer = "text/plain"},
      {.method = "GET", .path = "/subExecutionLogs/{executionId}/{subExecutionId}/stream",
       .operation = "stream sub execution log", .handler = streamSubExecutionLog,
       .errors = {&ErrItemNotFound, &ErrTooManyUserStreams, &http::ErrStreamSlotsFull}, .answer = "text/event-stream"},
  };
}

}  // namespace quarvel::apisrvV1
