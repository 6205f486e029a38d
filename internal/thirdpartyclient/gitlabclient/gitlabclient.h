#pragma once
// A client of the GitLab REST API (version 4), made for one operation and dropped.
// Every request carries the token in "PRIVATE-TOKEN"; the rules of thirdpartyclient.h apply.
#include <string>
#include <vector>

#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::gitlabclient {

struct Issue {
  std::string title;
  std::string description;
  std::vector<std::string> labels;  // sent joined by ","; left out when there is none
};

class Client {
 public:
  Client(tool::Logger logger, std::string apiUrl, std::string apiToken)
      : logger_(std::move(logger)), apiUrl_(std::move(apiUrl)), apiToken_(std::move(apiToken)) {}

  // GET "/user": 200 is success; otherwise "Unable to check Gitlab Credential, HTTP status code = %d".
  void CheckCredential(const tool::Context& ctx) const;
  // POST "/projects/<id>/issues", the project named by its numeric id or its full path: 201 is
  // success; otherwise "HTTP status code = %d" (the answer is logged).
  void CreateIssue(const tool::Context& ctx, const std::string& projectId, const Issue& issue) const;

  const std::string& ApiUrl() const { return apiUrl_; }

 private:
  tool::Logger logger_;
  std::string apiUrl_;
  std::string apiToken_;
};

// apiUrl: the instance URL without its trailing "/"s, then "/api/v4". No traffic.
Client NewClient(const tool::Logger& logger, const std::string& instanceUrl, const std::string& apiToken);

}  // namespace quarvel::gitlabclient
