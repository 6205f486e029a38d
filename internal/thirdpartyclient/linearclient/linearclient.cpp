#include "internal/thirdpartyclient/linearclient/linearclient.h"

#include <nlohmann/json.hpp>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/http_client.h"
#include "internal/tool/json_parse.h"

namespace quarvel::linearclient {
namespace {

const char* const kViewerQuery =
    "\n        query {\n            viewer {\n                id\n                name\n                email\n            }\n\t\t}\n    ";

// The "errors" of a GraphQL answer; throws when the answer is not a JSON object.
nlohmann::json ReadErrors(const std::string& answer) {
  const nlohmann::json parsed = tool::ParseJson(answer);
  if (!parsed.is_object()) throw Error("Unable to read the GraphQL answer: not a JSON object");
  const auto errors = parsed.find("errors");
  if (errors == parsed.end() || errors->is_null()) return nlohmann::json::array();
  if (!errors->is_array()) throw Error("Unable to read the GraphQL answer: \"errors\" is not a list");
  return *errors;
}

std::string UserPresentableMessage(const nlohmann::json& error) {
  if (!error.is_object()) return "";
  const auto extensions = error.find("extensions");
  if (extensions == error.end() || !extensions->is_object()) return "";
  const auto message = extensions->find("userPresentableMessage");
  return message != extensions->end() && message->is_string() ? message->get<std::string>() : "";
}

}  // namespace

Client NewClient(const tool::Logger& logger, const std::string& apiToken, const thirdpartyclient::Endpoints& endpoints) {
  return Client(logger.With({"tp_client", "linear"}), apiToken, endpoints.linearGraphqlUrl);
}

void Client::CheckCredential(const tool::Context& ctx) const {
  const nlohmann::ordered_json body = {{"query", kViewerQuery}, {"variables", nullptr}};
  tool::HttpRequest request;
  request.method = "POST";
  request.url = graphqlUrl_;
  request.headers = {{"Authorization", apiToken_}, thirdpartyclient::kContentTypeJson};
  request.body = body.dump();
  const nlohmann::json errors = ReadErrors(thirdpartyclient::Send(ctx, std::move(request)).body);
  if (!errors.empty()) throw Error("GraphQL errors: " + UserPresentableMessage(errors.front()));
}

}  // namespace quarvel::linearclient
