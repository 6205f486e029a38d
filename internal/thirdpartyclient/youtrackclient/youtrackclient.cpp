/*
 * Reads projects and tags from YouTrack, checks the token and creates issues. Each method builds
 * its URL from the stored API address and puts the bearer token on the request, while the shared
 * client code does the sending. Both lists go through ReadList, which checks the answer's shape
 * before the items are copied into the public types.
 */
#include "internal/thirdpartyclient/youtrackclient/youtrackclient.h"

#include <nlohmann/json.hpp>

#include "internal/service/serviceerror/error.h"
#include "internal/thirdpartyclient/thirdpartyclient.h"
#include "internal/tool/http_client.h"
#include "internal/tool/json_parse.h"

namespace quarvel::youtrackclient {
namespace {

struct IdName {
  std::string id;
  std::string name;
};

// A missing or null key reads as an empty text, so the item is still listed; another type, such as
// {"id": 5}, throws.
std::string Text(const nlohmann::json& item, const char* key) {
  const auto value = item.find(key);
  if (value == item.end() || value->is_null()) return "";
  if (!value->is_string()) throw Error(std::string("Unable to read the answer: \"") + key + "\" is not a text");
  return value->get<std::string>();
}

// GET of a list of {"id", "name"} (other keys are ignored) under the API.
std::vector<IdName> ReadList(const tool::Context& ctx, const std::string& url, const std::string& apiToken) {
  tool::HttpRequest request;
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + apiToken}, thirdpartyclient::kAcceptJson};
  const tool::HttpResponse response = thirdpartyclient::Send(ctx, std::move(request));
  // The status is checked before parsing, so an error page is reported by its status and not as
  // broken JSON.
  if (response.status != 200) throw Error(thirdpartyclient::StatusText(response.status));
  const nlohmann::json parsed = tool::ParseJson(response.body);
  if (!parsed.is_array()) throw Error("Unable to read the answer: not a JSON list");
  std::vector<IdName> items;
  for (const nlohmann::json& item : parsed) {
    // Without this check an item such as 5 would pass as an entry with empty id and name, because
    // find on a non-object gives end(). One bad item fails the whole list.
    if (!item.is_object()) throw Error("Unable to read the answer: an item is not a JSON object");
    items.push_back({Text(item, "id"), Text(item, "name")});
  }
  return items;
}

}  // namespace

Client NewClient(const tool::Logger& logger, const std::string& serviceUrl, const std::string& apiToken) {
  return Client(logger.With({"tp_client", "youtrack"}), serviceUrl + "/api", apiToken);
}

void Client::CheckCredential(const tool::Context& ctx) const {
  tool::HttpRequest request;
  request.url = apiUrl_ + "/users/me";
  request.headers = {{"Authorization", "Bearer " + apiToken_}, thirdpartyclient::kAcceptJson,
                     thirdpartyclient::kContentTypeJson};
  thirdpartyclient::CheckCredential(ctx, std::move(request), "Unable to check Youtrack Credential");
}

void Client::CreateIssue(const tool::Context& ctx, const Issue& issue) const {
  // Starting from an explicit array makes an issue without tags send [] and not null.
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  for (const IssueTag& tag : issue.tags) tags.push_back({{"id", tag.id}});
  // ordered_json keeps the keys as written here; plain json would sort them and put description
  // first.
  const nlohmann::ordered_json body = {{"project", {{"id", issue.project.id}}},
                                       {"summary", issue.summary},
                                       {"description", issue.description},
                                       {"tags", tags}};
  tool::HttpRequest request;
  request.url = apiUrl_ + "/issues";
  // Accept, Content-Type and the POST method are added by the shared CreateIssue.
  request.headers = {{"Authorization", "Bearer " + apiToken_}};
  // Compact output; invalid UTF-8 in the texts is replaced by U+FFFD, where the default handler
  // would throw and no issue would be sent.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  thirdpartyclient::CreateIssue(logger_, ctx, std::move(request), {200, 201});
}

std::vector<Project> Client::ReadProjects(const tool::Context& ctx) const {
  std::vector<Project> projects;
  for (const IdName& item : ReadList(ctx, apiUrl_ + "/admin/projects?fields=id,name", apiToken_))
    projects.push_back({item.id, item.name});
  return projects;
}

std::vector<Tag> Client::ReadTags(const tool::Context& ctx) const {
  std::vector<Tag> tags;
  for (const IdName& item : ReadList(ctx, apiUrl_ + "/tags?fields=id,name&query=", apiToken_)) tags.push_back({item.id, item.name});
  return tags;
}

}  // namespace quarvel::youtrackclient
