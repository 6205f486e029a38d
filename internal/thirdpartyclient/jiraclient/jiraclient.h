#pragma once
// A client of the REST API (version 3) of a Jira Cloud site, made for one operation and dropped.
// Every request carries basic authorisation of the e-mail and the token; the rules of
// thirdpartyclient.h apply.
#include <string>

#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/context.h"
#include "internal/tool/http_client.h"
#include "internal/tool/log.h"

namespace quarvel::jiraclient {

class Client {
 public:
  Client(tool::Logger logger, std::string apiUrl, std::string email, std::string apiToken)
      : logger_(std::move(logger)), apiUrl_(std::move(apiUrl)), email_(std::move(email)), apiToken_(std::move(apiToken)) {}

  // GET "/myself": 200 is success; otherwise "Unable to check Jira Credential, HTTP status code = %d".
  void CheckCredential(const tool::Context& ctx) const;
  // POST "/issue" of the JSON body within 30 s; the answer as it is.
  tool::HttpResponse CreateIssue(const tool::Context& ctx, std::string body) const;

  const std::string& ApiUrl() const { return apiUrl_; }

 private:
  // The request to the path, with the authorisation and JSON headers.
  tool::HttpRequest Request(const std::string& path) const;

  tool::Logger logger_;
  std::string apiUrl_;
  std::string email_;
  std::string apiToken_;
};

// apiUrl: "<scheme>://<domain>.<Jira Cloud domain>/rest/api/3" (HTTPS on the public cloud). No traffic.
Client NewClient(const tool::Logger& logger, const std::string& domain, const std::string& email,
                 const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints = {});

}  // namespace quarvel::jiraclient
