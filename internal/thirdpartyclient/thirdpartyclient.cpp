/*
 * Sends the trackers' HTTP requests under one timeout and turns unwanted statuses into Errors. The
 * credential check and the issue creation both go through Send, so both report transport failures
 * alike, and both build their status text with StatusText.
 */
#include "internal/thirdpartyclient/thirdpartyclient.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "internal/service/serviceerror/error.h"

namespace quarvel::thirdpartyclient {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

tool::HttpResponse Send(const tool::Context& ctx, tool::HttpRequest request, std::chrono::milliseconds timeout) {
  request.timeout = timeout;
  try {
    return tool::SendHttpRequest(ctx, request);
  } catch (const Error& e) {
    // An Error without a cause goes on to the caller unchanged.
    if (e.Cause()) std::rethrow_exception(e.Cause());
    throw;
  }
}

std::string StatusText(int status) { return "HTTP status code = " + std::to_string(status); }

void CheckCredential(const tool::Context& ctx, tool::HttpRequest request, const std::string& text) {
  const int status = Send(ctx, std::move(request)).status;
  // The prefix goes on answered requests only; a failure thrown by Send passes through without it.
  if (status != 200) throw Error(text + ", " + StatusText(status));
}

void CreateIssue(const tool::Logger& logger, const tool::Context& ctx, tool::HttpRequest request,
                 std::initializer_list<int> created) {
  request.method = "POST";
  // The caller's own headers stay in front; one that had already set Accept or Content-Type would
  // list it twice.
  request.headers.push_back(kAcceptJson);
  request.headers.push_back(kContentTypeJson);
  const tool::HttpResponse response = Send(ctx, std::move(request));
  if (std::find(created.begin(), created.end(), response.status) != created.end()) return;
  logger.Warn("Unable to create an issue", {{"http_status_code", response.status}, {"body", response.body}});
  throw Error(StatusText(response.status));
}

}  // namespace quarvel::thirdpartyclient
