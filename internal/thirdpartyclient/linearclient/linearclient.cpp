/*
 * Talks to Linear through one GraphQL endpoint: reading teams and labels, creating an issue and
 * checking the token. Every operation goes through Post, and the answer then through ParseAnswer
 * and ReadErrors, because GraphQL can report a failure inside a well-formed answer. The two reads
 * share ReadNodes, which turns the nodes into Items. CreateIssue handles its answer itself, since
 * it also logs rejections and checks the status and the success flag.
 */
#include "internal/thirdpartyclient/linearclient/linearclient.h"

#include <nlohmann/json.hpp>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/http_client.h"
#include "internal/tool/json_parse.h"

namespace quarvel::linearclient {
namespace {

// The fields asked for are not read back; the credential check looks only at whether the answer
// has errors.
const char* const kViewerQuery =
    "\n        query {\n            viewer {\n                id\n                name\n                email\n            }\n\t\t}\n    ";

// A GraphQL answer; throws when it is not a JSON object.
nlohmann::json ParseAnswer(const std::string& answer) {
  nlohmann::json parsed = tool::ParseJson(answer);
  if (!parsed.is_object()) throw Error("Unable to read the GraphQL answer: not a JSON object");
  return parsed;
}

// The "errors" of a GraphQL answer.
nlohmann::json ReadErrors(const nlohmann::json& parsed) {
  const auto errors = parsed.find("errors");
  if (errors == parsed.end() || errors->is_null()) return nlohmann::json::array();
  if (!errors->is_array()) throw Error("Unable to read the GraphQL answer: \"errors\" is not a list");
  return *errors;
}

// Gives extensions.userPresentableMessage when it is a string, and an empty text when any step on
// the way is missing or of another type, so building an error message never fails on an odd
// answer.
std::string UserPresentableMessage(const nlohmann::json& error) {
  if (!error.is_object()) return "";
  const auto extensions = error.find("extensions");
  if (extensions == error.end() || !extensions->is_object()) return "";
  const auto message = extensions->find("userPresentableMessage");
  return message != extensions->end() && message->is_string() ? message->get<std::string>() : "";
}

const char* const kTeamsQuery = R"(
  query Teams {
    teams {
      nodes {
        id
        name
        key
        color
      }
    }
  })";

const char* const kIssueLabelsQuery = R"(
  query IssueLabels {
    issueLabels {
      nodes {
        id
        name
        color
      }
    }
  })";

// The errors of the answer, thrown as their first user-presentable message.
void ThrowErrors(const nlohmann::json& errors) {
  // Only the first error is reported, even when the list holds more.
  if (!errors.empty()) throw Error("GraphQL errors: " + UserPresentableMessage(errors.front()));
}

std::string Text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// The nodes of data.<list>.nodes; a missing member gives none.
std::vector<Item> ReadNodes(const std::string& answer, const char* list) {
  const nlohmann::json parsed = ParseAnswer(answer);
  // Errors are looked at before the data, so an answer that carries both counts as failed and its
  // partial nodes are dropped.
  ThrowErrors(ReadErrors(parsed));
  std::vector<Item> items;
  const auto data = parsed.find("data");
  // Missing levels are read as an empty list, whereas "nodes" of a wrong type, or a node that is
  // not an object, throws. {"data":{}} thus gives no items, but {"data":{"teams":{"nodes":5}}} is
  // an error.
  if (data == parsed.end() || !data->is_object()) return items;
  const auto found = data->find(list);
  if (found == data->end() || !found->is_object()) return items;
  const auto nodes = found->find("nodes");
  if (nodes == found->end() || nodes->is_null()) return items;
  if (!nodes->is_array()) throw Error("Unable to read the GraphQL answer: \"nodes\" is not a list");
  for (const nlohmann::json& node : *nodes) {
    if (!node.is_object()) throw Error("Unable to read the GraphQL answer: a node is not an object");
    // The label query does not ask for "key", so labels get an empty one.
    items.push_back({Text(node, "id"), Text(node, "name"), Text(node, "key")});
  }
  return items;
}

std::string QueryBody(const char* query) {
  return nlohmann::ordered_json{{"query", query}, {"variables", nullptr}}.dump();
}

}  // namespace

// Returns the response whatever its status. The reads and the credential check use only the body,
// so a failure page that is not JSON surfaces in ParseAnswer.
tool::HttpResponse Client::Post(const tool::Context& ctx, std::string body, std::chrono::milliseconds timeout) const {
  tool::HttpRequest request;
  request.method = "POST";
  request.url = graphqlUrl_;
  // The token is sent as it stands, with no "Bearer" in front.
  request.headers = {{"Authorization", apiToken_}, thirdpartyclient::kContentTypeJson};
  request.body = std::move(body);
  return thirdpartyclient::Send(ctx, std::move(request), timeout);
}

std::vector<Item> Client::ReadTeams(const tool::Context& ctx) const {
  return ReadNodes(Post(ctx, QueryBody(kTeamsQuery)).body, "teams");
}

std::vector<Item> Client::ReadIssueLabels(const tool::Context& ctx) const {
  return ReadNodes(Post(ctx, QueryBody(kIssueLabelsQuery)).body, "issueLabels");
}

void Client::CreateIssue(const tool::Context& ctx, const tool::Logger& log, const IssueInput& input) const {
  static const char* const kMutation =
      "mutation IssueCreate($input: IssueCreateInput!) {\n  issueCreate(input: $input) {\n    success\n    issue {\n"
      "      id\n      title\n      url\n    }\n  }\n}\n";
  nlohmann::ordered_json fields = {{"title", input.title}};
  // Optional fields are left out rather than sent empty; a priority of 0 counts as not set.
  if (!input.description.empty()) fields["description"] = input.description;
  fields["teamId"] = input.teamId;
  if (input.priority != 0) fields["priority"] = input.priority;
  if (!input.labelIds.empty()) fields["labelIds"] = input.labelIds;
  const nlohmann::ordered_json body = {{"query", kMutation}, {"variables", {{"input", fields}}}};
  const tool::HttpResponse response = Post(ctx, body.dump(), std::chrono::seconds(30));
  // The status comes first because the body of a refused request need not be JSON, and parsing it
  // would hide the status behind a parse error.
  if (response.status != 200) {
    log.Warn("Linear notification rejected", {{"http_status_code", response.status}, {"body", response.body}});
    throw Error(thirdpartyclient::StatusText(response.status));
  }
  const nlohmann::json parsed = ParseAnswer(response.body);
  const nlohmann::json errors = ReadErrors(parsed);
  if (!errors.empty()) {
    log.Warn("Linear notification rejected", {{"graphql_response", response.body}});
    throw Error("Linear API returned errors: " + UserPresentableMessage(errors.front()));
  }
  // A missing path, such as a null "issueCreate", falls back to false. An answer without errors
  // still fails unless it states success as a true boolean.
  const nlohmann::json success = parsed.value("/data/issueCreate/success"_json_pointer, nlohmann::json(false));
  if (!success.is_boolean() || !success.get<bool>()) throw Error("Failed to create Linear issue");
}

Client NewClient(const tool::Logger& logger, const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints) {
  return Client(logger.With({"tp_client", "linear"}), apiToken, endpoints.linearGraphqlUrl);
}

void Client::CheckCredential(const tool::Context& ctx) const {
  ThrowErrors(ReadErrors(ParseAnswer(Post(ctx, QueryBody(kViewerQuery)).body)));
}

}  // namespace quarvel::linearclient
