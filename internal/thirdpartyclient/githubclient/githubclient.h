#pragma once
// A client of the GitHub REST API, made for one operation and dropped. Every request carries
// "Bearer <token>" authorisation; the rules of thirdpartyclient.h apply.
#include <string>
#include <vector>

#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::githubclient {

struct Issue {
  std::string title;
  std::string body;
  std::vector<std::string> labels;  // left out when there is none
};

class Client {
 public:
  Client(tool::Logger logger, std::string apiUrl, std::string apiToken)
      : logger_(std::move(logger)), apiUrl_(std::move(apiUrl)), apiToken_(std::move(apiToken)) {}

  // GET "/user" (the token's own user): 200 is success; otherwise "Unable to check Github
  // Credential, HTTP status code = %d".
  void CheckCredential(const tool::Context& ctx) const;
  // POST "/repos/<owner>/<repo>/issues" within 30 s; a status from 200 to 299 is success. An error
  // answer logs "Notification rejected" (WARN, on log) with the answer and throws the answer's
  // "message" alone.
  void CreateIssue(const tool::Context& ctx, const tool::Logger& log, const std::string& owner, const std::string& repo,
                   const Issue& issue) const;

 private:
  std::vector<tool::HttpHeader> Headers() const;

  tool::Logger logger_;
  std::string apiUrl_;
  std::string apiToken_;
};

// apiUrl: the GitHub API of the endpoints. No traffic.
Client NewClient(const tool::Logger& logger, const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints = {});

}  // namespace quarvel::githubclient
