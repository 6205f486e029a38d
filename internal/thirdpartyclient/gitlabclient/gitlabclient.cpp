/*
 * Builds the token check and the new-issue request for a GitLab instance and hands both to the
 * shared thirdpartyclient functions, which report a status other than the expected one.
 */
#include "internal/thirdpartyclient/gitlabclient/gitlabclient.h"

#include <nlohmann/json.hpp>

#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/http_client.h"

namespace quarvel::gitlabclient {

Client NewClient(const tool::Logger& logger, const std::string& instanceUrl, const std::string& apiToken) {
  std::string base = instanceUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return Client(logger.With({"tp_client", "gitlab"}), base + "/api/v4", apiToken);
}

void Client::CheckCredential(const tool::Context& ctx) const {
  tool::HttpRequest request;
  request.url = apiUrl_ + "/user";
  request.headers = {{"PRIVATE-TOKEN", apiToken_}, thirdpartyclient::kAcceptJson};
  thirdpartyclient::CheckCredential(ctx, std::move(request), "Unable to check Gitlab Credential");
}

void Client::CreateIssue(const tool::Context& ctx, const std::string& projectId, const Issue& issue) const {
  nlohmann::ordered_json body = {{"title", issue.title}, {"description", issue.description}};
  if (!issue.labels.empty()) {
    std::string labels;
    // The comma is added only once something has been gathered: "A" and "B" become "A,B".
    for (const std::string& label : issue.labels) labels += (labels.empty() ? "" : ",") + label;
    body["labels"] = labels;
  }
  tool::HttpRequest request;
  // A full path has to stay one segment, so "group/sub" goes out as "group%2Fsub".
  request.url = apiUrl_ + "/projects/" + tool::UrlPathEscape(projectId) + "/issues";
  request.headers = {{"PRIVATE-TOKEN", apiToken_}};
  // Invalid UTF-8 in a title, description or label is replaced; the default handler would throw
  // instead.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  thirdpartyclient::CreateIssue(logger_, ctx, std::move(request), {201});
}

}  // namespace quarvel::gitlabclient
