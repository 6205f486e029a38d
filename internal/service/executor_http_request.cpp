// HTTP_REQUEST: one request, judged by the response status; the response, when the task records
// it, goes to "data.json" (status, type, headers, size, a preview) and "responseBody.bin" (the
// body as received, written while it arrives).
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "internal/service/execution.h"
#include "internal/service/execution_data.h"
#include "internal/service/execution_log.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/tool/http_client.h"
#include "internal/tool/json_indent.h"

namespace quarvel::service {
namespace {

constexpr std::size_t kMaxPreviewSize = 100'000;
// The indented preview of a JSON body may grow by its indentation, within reason.
constexpr std::size_t kMaxIndentedPreviewSize = 16 * kMaxPreviewSize;

// The canonical form of a header name: "content-type" gives "Content-Type".
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    upper = c == '-';
  }
  return out;
}

// The failure's own text, without the method and URL that the client puts in front.
std::string CauseText(const std::exception& e) {
  const auto* error = dynamic_cast<const Error*>(&e);
  return error && error->Cause() ? ErrorText(error->Cause()) : e.what();
}

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

bool RecordsResponse(model::LogHttpResponse logHttpResponse, int status) {
  return logHttpResponse == model::LogHttpResponse::Always ||
         (logHttpResponse == model::LogHttpResponse::OnFailure && !IsSuccess(status));
}

// The preview of a body of at most kMaxPreviewSize bytes, by the start of its content type.
std::optional<std::string> Preview(const std::string& contentType, const std::string& body) {
  if (contentType.starts_with("application/json")) {
    std::string indented;
    if (tool::IndentJson(body, indented, kMaxIndentedPreviewSize)) return indented;
    return body;
  }
  for (const char* type : {"text/html", "text/xml", "application/xml", "text/plain"})
    if (contentType.starts_with(type)) return body;
  return std::nullopt;
}

// Thrown by the body sink to end a transfer whose body is not wanted.
struct StopReading {};

// The recorded response: its summary, and the body written to its file as it arrives.
class ResponseRecorder {
 public:
  ResponseRecorder(Service& s, const model::ExecutionId& executionId, const tool::Logger& log)
      : s_(s), executionId_(executionId), log_(log) {}
  ~ResponseRecorder() {
    if (bodyFd_ >= 0) ::close(bodyFd_);
  }
  ResponseRecorder(const ResponseRecorder&) = delete;
  ResponseRecorder& operator=(const ResponseRecorder&) = delete;

  // Takes the status and headers; false when the folder cannot be created.
  bool Begin(const tool::HttpResponse& response) {
    data_.status = response.status;
    for (const tool::HttpHeader& header : response.headers) data_.headers[CanonicalHeaderName(header.name)].push_back(header.value);
    data_.contentType = response.Header("Content-Type");
    for (char& c : data_.contentType) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    try {
      folder_ = createExecutionLogFolder(s_, executionId_);
    } catch (const std::exception& e) {
      log_.Error(e.what());
      return false;
    }
    bodyFd_ = ::open((folder_ + "/responseBody.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (bodyFd_ < 0) storeError_ = std::strerror(errno);
    return true;
  }

  // A piece of the body. A body file that cannot be written is noted; the body is still read.
  void Take(std::string_view chunk) {
    size_ += chunk.size();
    if (head_.size() <= kMaxPreviewSize) head_.append(chunk.substr(0, kMaxPreviewSize + 1 - head_.size()));
    while (bodyFd_ >= 0 && !chunk.empty()) {
      const ssize_t n = ::write(bodyFd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        storeError_ = std::strerror(n < 0 ? errno : EIO);
        ::close(bodyFd_);
        bodyFd_ = -1;
        break;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Writes "data.json" (its own failures are ignored) and gives the failure of the body, if any.
  std::optional<std::string> Finish(const std::optional<std::string>& readError) {
    if (bodyFd_ >= 0 && ::close(bodyFd_) != 0 && !storeError_) storeError_ = std::strerror(errno);
    bodyFd_ = -1;
    std::optional<std::string> failure;
    if (readError) {
      failure = "Unable to read response body: " + *readError;
    } else {
      data_.bodySize = static_cast<std::int64_t>(size_);
      if (size_ <= kMaxPreviewSize) data_.bodyPreview = Preview(data_.contentType, head_);
      if (storeError_) failure = "Unable to store response body: " + *storeError_;
    }
    if (failure) ::unlink((folder_ + "/responseBody.bin").c_str());
    writeExecutionDataFile(folder_, model::ExecutionData{model::HttpRequestExecutionData{data_}});
    return failure;
  }

 private:
  Service& s_;
  const model::ExecutionId& executionId_;
  const tool::Logger& log_;
  model::ResponseHttpRequestExecutionData data_;
  std::string folder_;
  int bodyFd_ = -1;
  std::optional<std::string> storeError_;
  std::size_t size_ = 0;
  std::string head_;  // the first bytes of the body, one more than a preview takes
};

}  // namespace

ExecutorResult runHttpRequestExecution(Service& s, const tool::Context& ctx, ActiveExecution& active, const tool::Logger& log) {
  using model::ExecutionStatus;
  if (!active.task.httpRequestTask) return {ExecutionStatus::Failed, serviceerror::ErrMissingHttpRequestTaskDetails.Text()};
  const model::HttpRequestTask& task = *active.task.httpRequestTask;

  tool::HttpRequest request;
  request.method = model::ToString(task.method);
  request.url = task.url;
  request.body = task.body;
  request.ignoreSslCert = task.ignoreSslCert;
  for (const auto& [name, value] : task.headers) request.headers.push_back({CanonicalHeaderName(name), value});
  try {
    tool::CheckHttpRequest(request);
  } catch (const std::exception& e) {
    log.Error(e.what());
    return {ExecutionStatus::Failed, "Invalid request"};
  }

  // The status and headers are known at the first piece of the body, or at the end for an empty one.
  ResponseRecorder recorder(s, active.executionId, log);
  enum class Body { Unknown, Recorded, Skipped, NoFolder };
  Body body = Body::Unknown;
  int status = 0;
  const auto begin = [&](const tool::HttpResponse& response) {
    status = response.status;
    if (!RecordsResponse(task.logHttpResponse, status)) body = Body::Skipped;
    else body = recorder.Begin(response) ? Body::Recorded : Body::NoFolder;
  };
  request.bodySink = [&](const tool::HttpResponse& response, std::string_view chunk) {
    if (body == Body::Unknown) begin(response);
    if (body != Body::Recorded) throw StopReading{};
    recorder.Take(chunk);
  };

  try {
    const tool::HttpResponse response = tool::SendHttpRequest(ctx, request);
    if (body == Body::Unknown) begin(response);
  } catch (const StopReading&) {
  } catch (const std::exception& e) {
    if (body == Body::Recorded) return {ExecutionStatus::Failed, *recorder.Finish(CauseText(e))};
    if (ctx.Done()) return {ExecutionStatus::Aborted, AbortedEndReport(ctx)};
    log.Debug(e.what());
    const auto* error = dynamic_cast<const Error*>(&e);
    if (error && error->Cause()) return {ExecutionStatus::Failed, CauseText(e)};
    return {ExecutionStatus::Failed, std::string("Unable to launch request: ") + e.what()};
  }
  if (body == Body::NoFolder) return {ExecutionStatus::Failed, "Unable to create execution log folder"};
  if (body == Body::Recorded) {
    if (const auto failure = recorder.Finish(std::nullopt)) return {ExecutionStatus::Failed, *failure};
  }
  if (IsSuccess(status)) return {ExecutionStatus::Done, ""};
  return {ExecutionStatus::Failed, "HTTP Status code: " + std::to_string(status)};
}

}  // namespace quarvel::service
