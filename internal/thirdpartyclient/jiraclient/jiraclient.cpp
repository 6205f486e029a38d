#include "internal/thirdpartyclient/jiraclient/jiraclient.h"

#include "internal/tool/http_client.h"
#include "internal/tool/tool.h"

namespace quarvel::jiraclient {

Client NewClient(const tool::Logger& logger, const std::string& domain, const std::string& email,
                 const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints) {
  return Client(logger.With({"tp_client", "jira"}),
                endpoints.jiraCloudScheme + "://" + domain + "." + endpoints.jiraCloudDomain + "/rest/api/3", email,
                apiToken);
}

void Client::CheckCredential(const tool::Context& ctx) const {
  tool::HttpRequest request;
  request.url = apiUrl_ + "/myself";
  request.headers = {{"Authorization", "Basic " + tool::Base64Encode(email_ + ":" + apiToken_)},
                     thirdpartyclient::kAcceptJson, thirdpartyclient::kContentTypeJson};
  thirdpartyclient::CheckCredential(ctx, std::move(request), "Unable to check Jira Credential");
}

}  // namespace quarvel::jiraclient
