#pragma once
// A client of the Linear GraphQL API, made for one operation and dropped. Every request goes to
// the GraphQL endpoint with the bare API key in "Authorization"; the rules of
// thirdpartyclient.h apply.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/context.h"
#include "internal/tool/log.h"

namespace quarvel::linearclient {

// A team or an issue label (a label has no key).
struct Item {
  std::string id;
  std::string name;
  std::string key;
};

// The input of an issue creation; priority 0 and no label ids are left out.
struct IssueInput {
  std::string title;
  std::string description;
  std::string teamId;
  std::int64_t priority = 0;
  std::vector<std::string> labelIds;
};

class Client {
 public:
  Client(tool::Logger logger, std::string apiToken, std::string graphqlUrl)
      : logger_(std::move(logger)), apiToken_(std::move(apiToken)), graphqlUrl_(std::move(graphqlUrl)) {}

  // Asks for the viewer; an answer without GraphQL errors is success whatever its status.
  // An answer that is not such a JSON object throws the reading error; GraphQL errors throw
  // "GraphQL errors: <the first error's user-presentable message>".
  void CheckCredential(const tool::Context& ctx) const;
  // The teams and the issue labels, in the answer's order, whatever the status; GraphQL errors
  // throw "GraphQL errors: <the first error's user-presentable message>".
  std::vector<Item> ReadTeams(const tool::Context& ctx) const;
  std::vector<Item> ReadIssueLabels(const tool::Context& ctx) const;
  // Creates the issue within 30 s. A status other than 200 logs "Linear notification rejected"
  // (WARN, on log) and throws "HTTP status code = %d"; GraphQL errors log it with the whole answer
  // and throw "Linear API returned errors: <first user-presentable message>"; an unsuccessful
  // creation throws "Failed to create Linear issue".
  void CreateIssue(const tool::Context& ctx, const tool::Logger& log, const IssueInput& input) const;
  // POSTs a GraphQL request body (JSON) and gives the answer as it is.
  tool::HttpResponse Post(const tool::Context& ctx, std::string body,
                          std::chrono::milliseconds timeout = thirdpartyclient::kHttpTimeout) const;

 private:
  tool::Logger logger_;
  std::string apiToken_;
  std::string graphqlUrl_;  // the Linear GraphQL endpoint
};

// No traffic.
Client NewClient(const tool::Logger& logger, const std::string& apiToken,
                 const thirdpartyclient::Endpoints& endpoints = {});

}  // namespace quarvel::linearclient
