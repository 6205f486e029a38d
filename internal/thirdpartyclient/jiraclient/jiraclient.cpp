/*
 * Prepares authorised requests to a Jira Cloud site for the token check and for new issues.
 * Request supplies the URL and headers to both, and CreateIssue adds the method and the caller's
 * ready JSON.
 */
#include "internal/thirdpartyclient/jiraclient/jiraclient.h"

#include "internal/tool/http_client.h"
#include "internal/tool/tool.h"

namespace quarvel::jiraclient {

Client NewClient(const tool::Logger& logger, const std::string& domain, const std::string& email,
                 const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints) {
  // The domain is the short site name, such as "acme", which is joined in front of the cloud
  // domain.
  return Client(logger.With({"tp_client", "jira"}),
                endpoints.jiraCloudScheme + "://" + domain + "." + endpoints.jiraCloudDomain + "/rest/api/3", email,
                apiToken);
}

tool::HttpRequest Client::Request(const std::string& path) const {
  tool::HttpRequest request;
  request.url = apiUrl_ + path;
  request.headers = {{"Authorization", "Basic " + tool::Base64Encode(email_ + ":" + apiToken_)},
                     thirdpartyclient::kAcceptJson, thirdpartyclient::kContentTypeJson};
  return request;
}

void Client::CheckCredential(const tool::Context& ctx) const {
  thirdpartyclient::CheckCredential(ctx, Request("/myself"), "Unable to check Jira Credential");
}

// No status is examined here: a refused issue comes back as an ordinary response that the caller
// has to judge.
tool::HttpResponse Client::CreateIssue(const tool::Context& ctx, std::string body) const {
  tool::HttpRequest request = Request("/issue");
  request.method = "POST";
  request.body = std::move(body);
  return thirdpartyclient::Send(ctx, std::move(request), std::chrono::seconds(30));
}

}  // namespace quarvel::jiraclient
