#include "internal/thirdpartyclient/githubclient/githubclient.h"

#include "internal/tool/http_client.h"

namespace quarvel::githubclient {

Client NewClient(const tool::Logger& logger, const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints) {
  return Client(logger.With({"tp_client", "github"}), endpoints.githubApiUrl, apiToken);
}

void Client::CheckCredential(const tool::Context& ctx) const {
  tool::HttpRequest request;
  request.url = apiUrl_ + "/user";
  // GitHub refuses requests without a User-Agent.
  request.headers = {{"Authorization", "Bearer " + apiToken_},
                     {"Accept", "application/vnd.github+json"},
                     {"X-GitHub-Api-Version", "2022-11-28"},
                     {"User-Agent", "quarvel"}};
  thirdpartyclient::CheckCredential(ctx, std::move(request), "Unable to check Github Credential");
}

}  // namespace quarvel::githubclient
