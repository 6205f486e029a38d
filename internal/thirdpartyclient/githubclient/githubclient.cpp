/*
 * Sends two kinds of request to the GitHub REST API: a check of the token and the creation of an
 * issue. NewClient binds the base URL and token, and both operations build on them and on the
 * common Headers. The credential check leaves judging the answer to the shared helper, while
 * CreateIssue reads the status itself so that it can report GitHub's own message.
 */
#include "internal/thirdpartyclient/githubclient/githubclient.h"

#include <nlohmann/json.hpp>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/http_client.h"
#include "internal/tool/json_parse.h"

namespace quarvel::githubclient {

Client NewClient(const tool::Logger& logger, const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints) {
  return Client(logger.With({"tp_client", "github"}), endpoints.githubApiUrl, apiToken);
}

std::vector<tool::HttpHeader> Client::Headers() const {
  // GitHub refuses requests without a User-Agent.
  return {{"Authorization", "Bearer " + apiToken_},
          {"Accept", "application/vnd.github+json"},
          {"X-GitHub-Api-Version", "2022-11-28"},
          {"User-Agent", "quarvel"}};
}

void Client::CheckCredential(const tool::Context& ctx) const {
  tool::HttpRequest request;
  request.url = apiUrl_ + "/user";
  request.headers = Headers();
  thirdpartyclient::CheckCredential(ctx, std::move(request), "Unable to check Github Credential");
}

void Client::CreateIssue(const tool::Context& ctx, const tool::Logger& log, const std::string& owner,
                         const std::string& repo, const Issue& issue) const {
  nlohmann::ordered_json body = {{"title", issue.title}, {"body", issue.body}};
  if (!issue.labels.empty()) body["labels"] = issue.labels;
  tool::HttpRequest request;
  request.method = "POST";
  // Owner and repository are escaped one by one, so a "/" inside either cannot add a path segment.
  request.url = apiUrl_ + "/repos/" + tool::UrlPathEscape(owner) + "/" + tool::UrlPathEscape(repo) + "/issues";
  request.headers = Headers();
  request.headers.push_back(thirdpartyclient::kContentTypeJson);
  request.body = body.dump();
  const tool::HttpResponse response = thirdpartyclient::Send(ctx, std::move(request), std::chrono::seconds(30));
  if (response.status >= 200 && response.status <= 299) return;
  log.Warn("Notification rejected", {{"error", response.body}});
  // The status text is the fallback. An object with a string "message" replaces it, so
  // {"message":"Not Found"} throws "Not Found"; a body of another shape keeps the status text.
  std::string message = thirdpartyclient::StatusText(response.status);
  try {
    const nlohmann::json answer = tool::ParseJson(response.body);
    if (answer.is_object() && answer.contains("message") && answer["message"].is_string()) message = answer["message"];
  } catch (const std::exception&) {
    // not a GitHub error answer: the status says it
  }
  throw Error(message);
}

}  // namespace quarvel::githubclient
