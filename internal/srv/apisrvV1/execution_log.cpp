// Execution logs: downloads with byte ranges, the sub-execution log as JSON lines, and the live
// tails. A tail sends the new whole lines of its file once a second as one message of "data:"
// lines, turns the empty line that ends a finished log into a "close" event, and keeps the stream
// open with a keep-alive each second the file does not grow. It holds back a last line without
// its line end until the line is complete, and starts again from the beginning, at the path,
// when the file shrinks or is replaced. A timer drives the polls; no thread waits for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "internal/http/file_response.h"
#include "internal/http/server.h"
#include "internal/logline/logline.h"
#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/sub_execution.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/srv/apisrvV1/event_stream.h"

namespace quarvel::apisrvV1 {
namespace {

constexpr std::chrono::seconds kPollPeriod{1};
// Bytes read from the file per turn; what is left is read at once while the client keeps up, so
// that a long log reaches a slow reader without piling up in memory: a tail whose client stops
// reading holds about twice this (queued, and being written).
constexpr std::size_t kReadBudget = 64 << 10;

class LogTail : public std::enable_shared_from_this<LogTail> {
 public:
  LogTail(std::shared_ptr<http::Stream> stream, std::string path, int fd, tool::Logger log, std::string failure)
      : stream_(std::move(stream)), path_(std::move(path)), fd_(fd), log_(std::move(log)), failure_(std::move(failure)) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) identity_ = {st.st_dev, st.st_ino};
  }
  ~LogTail() { ::close(fd_); }
  LogTail(const LogTail&) = delete;
  LogTail& operator=(const LogTail&) = delete;

  // One turn, on a worker thread; the first runs in the request's handler.
  void Turn() {
    std::lock_guard lock(mutex_);
    if (stream_->Closed()) return;
    try {
      ReopenWhenReplaced();
      struct stat st {};
      if (::fstat(fd_, &st) != 0) throw Error(std::string("Unable to read the log size: ") + std::strerror(errno));
      const auto size = static_cast<std::size_t>(st.st_size);
      if (size < size_) Restart();  // truncated: everything again
      size_ = size;
      if (position_ == size) {
        if (!stream_->Push(kKeepAlive)) return;
        return Arm(kPollPeriod);
      }
      if (stream_->QueuedBytes() >= kReadBudget) return Arm(std::chrono::milliseconds(100));
      ReadLines(size);
      Arm(position_ < size ? std::chrono::steady_clock::duration::zero() : kPollPeriod);
    } catch (const std::exception& e) {
      log_.Error(failure_ + e.what());
      stream_->Close();
    }
  }

 private:
  void Arm(std::chrono::steady_clock::duration delay) {
    stream_->After(delay, [self = shared_from_this()] { self->Turn(); });
  }

  void Restart() {
    position_ = 0;
    fragment_.clear();
  }

  // The path names another file now (rotated, rewritten): follow the path.
  void ReopenWhenReplaced() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || std::pair{st.st_dev, st.st_ino} == identity_) return;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::close(fd_);
    fd_ = fd;
    identity_ = {st.st_dev, st.st_ino};
    size_ = 0;
    Restart();
  }

  // Reads up to the size (within the budget) and sends the whole lines as one message; a line
  // longer than the limit ends the stream after the lines before it.
  void ReadLines(std::size_t size) {
    const std::size_t want = std::min(size - position_, kReadBudget);
    std::string block(want, '\0');
    const ssize_t n = ::pread(fd_, block.data(), want, static_cast<off_t>(position_));
    if (n < 0) throw Error(std::string("Unable to read the log: ") + std::strerror(errno));
    block.resize(static_cast<std::size_t>(n));
    position_ += block.size();
    std::string message;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    bool overlong = false;
    for (std::size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1) {
      fragment_.append(block, start, end - start);
      if (fragment_.size() >= logline::kMaxLineSize) {
        overlong = true;
        break;
      }
      if (!fragment_.empty() && fragment_.back() == '\r') fragment_.pop_back();
      if (fragment_.empty()) {
        if (lineNumber > 0) message += '\n';
        message += "event: close\ndata: \n";
      } else {
        message += "data: " + fragment_ + "\n";
      }
      fragment_.clear();
      ++lineNumber;
    }
    if (!overlong) fragment_.append(block, start);
    if (lineNumber > 0) message += '\n';
    if (!message.empty()) stream_->Push(std::move(message));
    if (overlong || fragment_.size() >= logline::kMaxLineSize)
      throw Error("a line is longer than " + std::to_string(logline::kMaxLineSize) + " bytes");
  }

  std::mutex mutex_;  // one turn at a time
  const std::shared_ptr<http::Stream> stream_;
  const std::string path_;
  int fd_;
  const tool::Logger log_;
  const std::string failure_;
  std::pair<dev_t, ino_t> identity_{};
  std::size_t size_ = 0;      // at the last turn
  std::size_t position_ = 0;  // read up to here
  std::string fragment_;      // the start of a line whose end has not been written yet
};

// Collects the engine line of a missing log.
struct TextWriter final : logline::Writer {
  std::string text;
  void Write(std::string_view bytes) override { text.append(bytes); }
};

// Both ids name files: letters and digits only (404 otherwise), then the read check of the
// execution; gives the caller's scope.
std::optional<model::UserId> CheckLogRead(ApiServer& api, const http::Request& r, bool withSubExecution) {
  const std::string_view executionId = r.Var("executionId");
  if (!IsFileNameId(executionId) || (withSubExecution && !IsFileNameId(r.Var("subExecutionId"))))
    throw Error(serviceerror::ErrItemNotFound);
  const auto scope = api.CallerUnlessAdmin(r);
  service::ReadExecution(api.service, std::string(executionId), scope);
  return scope;
}

std::string ExecutionLogPath(ApiServer& api, const http::Request& r) {
  CheckLogRead(api, r, false);
  return service::executionFilePath(api.service, std::string(r.Var("executionId")), "output.log");
}

std::string SubExecutionLogPath(ApiServer& api, const http::Request& r) {
  CheckLogRead(api, r, true);
  return service::subExecutionFilePath(api.service, std::string(r.Var("executionId")), std::string(r.Var("subExecutionId")),
                                       ".log", std::nullopt);
}

void Download(const std::string& path, http::Request& r, http::ResponseWriter& w) {
  const http::OpenFile file(path);
  if (!file.IsOpen() && file.Errno() == ENOENT) throw Error(serviceerror::ErrItemNotFound);
  if (!file.IsOpen()) throw std::system_error(file.Errno(), std::generic_category(), "open " + path);
  http::ServeFile(r, w, file.Fd(), "text/plain", std::chrono::system_clock::now());
}

void Tail(ApiServer& api, const std::string& path, const http::Request& r, http::ResponseWriter& w, std::string failure) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) throw std::system_error(errno, std::generic_category(), "open " + path);
  std::shared_ptr<http::Stream> stream;
  try {
    stream = StartEventStream(api, r, w);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    throw;
  }
  if (fd < 0) {
    TextWriter line;
    logline::AddLogLine(logline::kEngine, "No log file", line);
    stream->Push("data: " + line.text + "\nevent: close\ndata: \n\n");
    return stream->Close();
  }
  std::make_shared<LogTail>(stream, path, fd, api.log, std::move(failure))->Turn();
}

void downloadExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  Download(ExecutionLogPath(api, r), r, w);
}

void streamExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  Tail(api, ExecutionLogPath(api, r), r, w, "Unable to stream execution log: ");
}

void readSubExecutionLog(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  CheckLogRead(api, r, true);
  http::WriteJsonResponse(w, 200,
                          service::ReadSubExecutionLog(api.service, std::string(r.Var("executionId")),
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
  return {
      {.method = "GET", .path = "/executionLogs/{executionId}/download", .operation = "download execution log",
       .handler = downloadExecutionLog, .errors = {&ErrItemNotFound}},
      {.method = "GET", .path = "/executionLogs/{executionId}/stream", .operation = "stream execution log",
       .handler = streamExecutionLog, .errors = {&ErrItemNotFound, &ErrTooManyUserStreams, &http::ErrStreamSlotsFull}},
      {.method = "GET", .path = "/subExecutionLogs/{executionId}/{subExecutionId}", .operation = "read sub execution log",
       .handler = readSubExecutionLog, .errors = {&ErrItemNotFound}},
      {.method = "GET", .path = "/subExecutionLogs/{executionId}/{subExecutionId}/download",
       .operation = "download sub execution log", .handler = downloadSubExecutionLog, .errors = {&ErrItemNotFound}},
      {.method = "GET", .path = "/subExecutionLogs/{executionId}/{subExecutionId}/stream",
       .operation = "stream sub execution log", .handler = streamSubExecutionLog,
       .errors = {&ErrItemNotFound, &ErrTooManyUserStreams, &http::ErrStreamSlotsFull}},
  };
}

}  // namespace quarvel::apisrvV1
