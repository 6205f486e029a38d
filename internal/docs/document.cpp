#include "internal/docs/docs.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "internal/service/serviceerror/error.h"
#include "internal/version/version.h"

namespace quarvel::docs {
namespace {

using model::JsonOut;

// An object member of an object: {key: {}} to be filled.
JsonOut Obj(JsonOut parent, std::string_view key) {
  JsonOut out = parent.Member(key);
  out.Object();
  return out;
}

// A new object element of an array.
JsonOut Obj(JsonOut array) {
  JsonOut out = array.Element();
  out.Object();
  return out;
}

constexpr std::string_view kDescription = R"(Everything the web application does can also be done through this REST JSON API.

Requests are authenticated either by an access token or by a personal access token.

## Access token

Obtain an access token with a POST to `/api/v1/token` with the query parameters `grant_type`, `username` and `password`:

```
curl -X POST 'https://quarvel.example/api/v1/token?grant_type=password&username=demo&password=demo'
```

The answer:

```
{"access_token": "0f1e2d3c4b5a69788796a5b4c3d2e1f0...", "token_type": "bearer", "expires_in": 2592000}
```

Send the token in the header `Authorization` after `Bearer`:

```
curl -H 'Authorization: Bearer 0f1e2d3c4b5a69788796a5b4c3d2e1f0...' https://quarvel.example/api/v1/profileReport
```

## Personal access token

Personal access tokens are created from the user profile. They live long and expire only when an expiration date is set. They begin with `qvpat_` and go into the same header: `Authorization: Bearer qvpat_...`.
)";

constexpr std::string_view kTags[] = {"Authentication", "Calendars", "Credentials", "Databases", "Executions",
                                      "Global settings", "Nodes", "Notifiers", "PersonalAccessTokens", "Profile",
                                      "Projects", "Support", "Tasks", "Teams", "Users", "Webhooks"};

// "GET", "/nodes/{nodeId}/ping" -> "get-nodes-nodeId-ping": unique per method and path.
std::string OperationId(const Operation& op) {
  std::string id;
  for (const char c : op.method) id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char c : op.path) {
    if (c == '/') id += '-';
    else if (c != '{' && c != '}') id += c;
  }
  return id;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A record's schema by name; "Name[]" is a list of them.
void Schema(JsonOut out, const std::string& name) {
  if (name.ends_with("[]")) {
    out.Object();
    out.Member("type").String("array");
    return Schema(out.Member("items"), name.substr(0, name.size() - 2));
  }
  if (!Schemas().Has(name)) throw Error("The API document names an unknown record: " + name);
  out.Object();
  out.Member("$ref").String("#/components/schemas/" + std::string(model::kSchemaPrefix) + name);
}

void JsonContent(JsonOut out, const std::string& name) {
  out.Object();
  Schema(Obj(Obj(out, "content"), "application/json").Member("schema"), name);
}

void Parameters(JsonOut out, const Operation& op) {
  out.Array();
  std::size_t open = 0;
  while ((open = op.path.find('{', open)) != std::string::npos) {
    const std::size_t close = op.path.find('}', open);
    JsonOut p = Obj(out);
    p.Member("name").String(op.path.substr(open + 1, close - open - 1));
    p.Member("in").String("path");
    p.Member("required").Bool(true);
    JsonOut s = Obj(p, "schema");
    s.Member("type").String("string");
    open = close;
  }
  if (op.overrideHeader) {
    JsonOut p = Obj(out);
    p.Member("name").String("x-http-method-override");
    p.Member("in").String("header");
    p.Member("required").Bool(true);
    JsonOut s = Obj(p, "schema");
    s.Member("type").String("string");
    JsonOut values = s.Member("enum");
    values.Array();
    values.Element().String("GET");
  }
}

void WriteOperation(JsonOut out, const Operation& op) {
  out.Object();
  JsonOut tags = out.Member("tags");
  tags.Array();
  tags.Element().String(op.tag);
  out.Member("summary").String(op.summary);
  out.Member("operationId").String(OperationId(op));
  Parameters(out.Member("parameters"), op);
  if (!op.body.empty()) {
    JsonOut body = out.Member("requestBody");
    JsonContent(body, op.body);
    body.Member("required").Bool(true);
  }
  JsonOut responses = Obj(out, "responses");
  JsonOut ok = responses.Member(std::to_string(op.status));
  if (op.answer.find('/') != std::string::npos) {
    ok.Object();
    Obj(Obj(Obj(ok, "content"), op.answer), "schema").Member("type").String("string");
  } else if (!op.answer.empty()) {
    JsonContent(ok, op.answer);
  } else {
    ok.Object();
    Obj(Obj(Obj(ok, "content"), "application/json"), "schema").Member("type").String("object");
  }
  ok.Member("description").String("Success");
  JsonOut failure = responses.Member("default");
  JsonContent(failure, "ApiError");
  failure.Member("description").String("Error");
  if (!op.isPublic) {
    JsonOut security = out.Member("security");
    security.Array();
    Obj(security).Member("bearerauth").Array();
  }
}

}  // namespace

std::string Document(const std::vector<Operation>& operations) {
  // Operations by path, paths in the order of the route table.
  std::vector<std::string> paths;
  std::map<std::string, std::vector<const Operation*>> byPath;
  std::set<std::pair<std::string, std::string>> seen;
  for (const Operation& op : operations) {
    if (std::find(std::begin(kTags), std::end(kTags), op.tag) == std::end(kTags))
      throw Error("The API document has no tag \"" + op.tag + "\" (" + op.method + " " + op.path + ")");
    if (!seen.insert({op.method, op.path}).second) throw Error("Documented twice: " + op.method + " " + op.path);
    if (byPath.find(op.path) == byPath.end()) paths.push_back(op.path);
    byPath[op.path].push_back(&op);
  }

  model::JsonDocument doc;
  JsonOut root = doc.Root();
  root.Object();
  root.Member("openapi").String("3.1.0");
  JsonOut info = Obj(root, "info");
  info.Member("title").String(kTitle);
  info.Member("description").String(kDescription);
  JsonOut contact = Obj(info, "contact");
  contact.Member("name").String("API Support");
  contact.Member("email").String("support@quarvel.io");
  info.Member("version").String(version::Version());
  JsonOut externalDocs = Obj(root, "externalDocs");
  externalDocs.Member("description").String("");
  externalDocs.Member("url").String("");
  JsonOut servers = root.Member("servers");
  servers.Array();
  Obj(servers).Member("url").String("/api/v1");
  JsonOut tags = root.Member("tags");
  tags.Array();
  for (std::string_view tag : kTags) Obj(tags).Member("name").String(tag);
  JsonOut pathsOut = Obj(root, "paths");
  for (const std::string& path : paths) {
    JsonOut item = Obj(pathsOut, path);
    for (const Operation* op : byPath[path]) WriteOperation(item.Member(Lower(op->method)), *op);
  }
  JsonOut components = Obj(root, "components");
  JsonOut bearer = Obj(Obj(components, "securitySchemes"), "bearerauth");
  bearer.Member("type").String("http");
  bearer.Member("scheme").String("bearer");
  bearer.Member("bearerFormat").String("JWT");
  Schemas().Write(components.Member("schemas"));
  return doc.Text();
}

}  // namespace quarvel::docs
