#pragma once
// A client of the Linear GraphQL API, made for one operation and dropped. Every request goes to
// the GraphQL endpoint with the bare API key in "Authorization"; the rules of
// thirdpartyclient.h apply.
#include <string>

#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::linearclient {

class Client {
 public:
  Client(tool::Logger logger, std::string apiToken, std::string graphqlUrl)
      : logger_(std::move(logger)), apiToken_(std::move(apiToken)), graphqlUrl_(std::move(graphqlUrl)) {}

  // Asks for the viewer; an answer without GraphQL errors is success whatever its status.
  // An answer that is not such a JSON object throws the reading error; GraphQL errors throw
  // "GraphQL errors: <the first error's user-presentable message>".
  void CheckCredential(const tool::Context& ctx) const;

 private:
  tool::Logger logger_;
  std::string apiToken_;
  std::string graphqlUrl_;  // the Linear GraphQL endpoint
};

// No traffic.
Client NewClient(const tool::Logger& logger, const std::string& apiToken,
                 const thirdpartyclient::Endpoints& endpoints = {});

}  // namespace quarvel::linearclient
