/*
 * Serves the SCIM API below "/scim/v2". ScimServer::New registers the discovery, user and group
 * routes and puts Guard around them; Guard resolves the bearer token to an auth provider, stores
 * it in the request context and only then runs the handler, which can read it back through
 * AuthProviderFromContext. The helpers that decode a patch or a filter write their own error
 * answer and return none, so a handler that gets none just returns. Requests that no route takes
 * go to a fallback, which repeats the token check below the prefix. Route closures hold a
 * reference to the server, so it must outlive their use.
 */
#include "internal/srv/scimsrv/scim_server.h"

#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/http/request.h"
#include "internal/service/global.h"
#include "internal/service/scim.h"
#include "internal/service/serviceerror/common.h"
#include "internal/tool/tool.h"

namespace quarvel::scimsrv {
namespace {

// Has no trailing slash; BaseUrl appends it as it stands, and the fallback in New looks for the
// "/" that follows it.
constexpr std::string_view kPrefix = "/scim/v2";

// What the request context holds after the token check.
struct ScimCaller {
  model::AuthProvider provider;
};

struct BearerToken {
  std::string providerId;
  std::string secret;
};

// What follows the first "Bearer" of the header, trimmed and split at its first ":"; none
// unless both sides are non-empty.
std::optional<BearerToken> ExtractBearerToken(std::string_view header) {
  const auto at = header.find("Bearer");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view token = tool::TrimSpace(header.substr(at + 6));
  // Only the first ":" splits, so in "p1:a:b" the provider id is "p1" and the secret is "a:b".
  const auto colon = token.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size()) return std::nullopt;
  return BearerToken{std::string(token.substr(0, colon)), std::string(token.substr(colon + 1))};
}

// The header names the scheme the client has to use and is set first, before ScimError writes the
// answer.
void Unauthorized(http::ResponseWriter& w, std::string_view detail) {
  w.headers.Set("WWW-Authenticate", "Bearer realm=\"Quarvel SCIM\"");
  ScimError(w, 401, "", detail);
}

// Recovery, then the token check, around every handler.
http::Handler Guard(const ScimServer& server, http::Handler next) {
  return [&server, next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
    try {
      const auto token = ExtractBearerToken(r.headers.Get("Authorization"));
      if (!token) return Unauthorized(w, "Missing bearer token");
      ScimCaller caller;
      // Has its own try so that only an unknown token gives 401. A failing lookup gives 500 and a
      // log entry, so an outage does not look to the client like a rejected credential.
      try {
        caller.provider = service::ReadAuthProviderFromScimToken(server.service, r.ctx, token->providerId, token->secret);
      } catch (const std::exception& e) {
        if (Is(e, serviceerror::ErrItemNotFound)) return Unauthorized(w, "Invalid bearer token");
        server.log.Warn("Unable to resolve SCIM token", {{"error", e.what()}});
        return ScimError(w, 500, "", "Internal error");
      }
      // Must precede next, because AuthProviderFromContext throws when the context holds no
      // ScimCaller.
      r.context = std::move(caller);
      next(r, w);
    } catch (...) {
      server.log.Warn("Recovering SCIM call", {{"rec", ErrorText(std::current_exception())}});
      // The handler may have set Location before it threw, and an error answer must not point to a
      // resource.
      w.headers.Del("Location");
      ScimError(w, 500, "", "Internal error");
    }
  };
}

// The resources and the methods they take, on their own path and on a path below them.
struct Endpoint {
  std::string_view path;
  std::string_view methods;
  std::string_view methodsBelow;  // empty: nothing below
};
// Used only to answer requests that no route took. The lists are kept by hand, apart from the
// AddRoute calls, so a method added to a route must be added here too or the Allow header will
// omit it.
constexpr Endpoint kEndpoints[] = {
    {"/ServiceProviderConfig", "GET", ""},
    {"/ResourceTypes", "GET", "GET"},
    {"/Schemas", "GET", "GET"},
    {"/Users", "GET, POST", "GET, PUT, PATCH, DELETE"},
    {"/Groups", "GET, POST", "GET, PUT, PATCH, DELETE"},
};

void MethodNotAllowed(http::ResponseWriter& w, std::string_view allowed) {
  w.headers.Set("Allow", allowed);
  ScimError(w, 405, "", "Method not allowed on this resource");
}

// A path below "/scim/v2/" that no route takes with this method (after the token check).
void Unmatched(http::Request& r, http::ResponseWriter& w) {
  std::string_view rest = r.path;
  // "/scim/v2/Users/42/" becomes "/Users/42"; one trailing slash is dropped.
  if (rest.size() > kPrefix.size() - 1 && rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (http::EqualsIgnoreCase(rest, "/Bulk")) return ScimError(w, 501, "", "Bulk operations are not supported");
  for (const Endpoint& e : kEndpoints) {
    if (http::EqualsIgnoreCase(rest, e.path)) return MethodNotAllowed(w, e.methods);
    // The character after the name must be "/", so "/Users/42" matches and "/UsersX" goes on to
    // the 404. The size test comes first because it keeps that index inside rest. A resource with
    // nothing below it is skipped here.
    if (!e.methodsBelow.empty() && e.path.size() < rest.size() && rest[e.path.size()] == '/' &&
        http::EqualsIgnoreCase(rest.substr(0, e.path.size()), e.path))
      return MethodNotAllowed(w, e.methodsBelow);
  }
  ScimError(w, 404, "", "Unknown resource");
}

// ---- Discovery.

struct ScimAttribute {
  std::string name;
  std::string type;
  bool multiValued = false;
  std::string description;
  bool required = false;
  bool caseExact = false;
  std::string mutability;
  std::string returned = "default";
  std::string uniqueness;
  std::vector<ScimAttribute> subAttributes;

  // Names each JSON key beside its member. Self is deduced, so one list serves const and mutable
  // objects; a member left out of it does not reach f.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("type", x.type);
    f("multiValued", x.multiValued);
    f("description", x.description);
    f("required", x.required);
    f("caseExact", x.caseExact);
    f("mutability", x.mutability);
    f("returned", x.returned);
    f("uniqueness", x.uniqueness);
    f("subAttributes", x.subAttributes, model::OmitEmpty);
  }
};

struct ScimSchemaResource {
  std::vector<std::string> schemas{"urn:ietf:params:scim:schemas:core:2.0:Schema"};
  std::string id;
  std::string name;
  std::string description;
  std::vector<ScimAttribute> attributes;
  // Filled in by Schemas on each request, because its location depends on the external URL.
  ScimMeta meta;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("id", x.id);
    f("name", x.name);
    f("description", x.description);
    f("attributes", x.attributes);
    f("meta", x.meta);
  }
};

struct ScimResourceTypeResource {
  std::vector<std::string> schemas{"urn:ietf:params:scim:schemas:core:2.0:ResourceType"};
  std::string id;
  std::string name;
  std::string description;
  std::string endpoint;
  std::string schema;
  ScimMeta meta;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("id", x.id);
    f("name", x.name);
    f("description", x.description);
    f("endpoint", x.endpoint);
    f("schema", x.schema);
    f("meta", x.meta);
  }
};

// The three flags come in the order multiValued, required, caseExact and are easy to swap: false,
// true, false makes userName required and nothing else. The returned field is not a parameter and
// keeps its value "default".
ScimAttribute Attr(std::string name, std::string type, bool multiValued, bool required, bool caseExact, std::string mutability,
                   std::string uniqueness, std::string description, std::vector<ScimAttribute> sub = {}) {
  ScimAttribute a;
  a.name = std::move(name);
  a.type = std::move(type);
  a.multiValued = multiValued;
  a.required = required;
  a.caseExact = caseExact;
  a.mutability = std::move(mutability);
  a.uniqueness = std::move(uniqueness);
  a.description = std::move(description);
  a.subAttributes = std::move(sub);
  return a;
}

// The two schemas without their meta.
const std::vector<ScimSchemaResource>& SchemaResources() {
  // Built on the first call and then shared; C++ runs this initialisation once even with
  // concurrent requests. The list is const, so Schemas works on a copy.
  static const std::vector<ScimSchemaResource> schemas = [] {
    ScimSchemaResource user;
    user.id = kUserSchema;
    user.name = "User";
    user.description = "User Account";
    user.attributes = {
        Attr("userName", "string", false, true, false, "readWrite", "server",
             "Unique identifier for the User, used by the provider to correlate it with its own directory."),
        Attr("externalId", "string", false, false, true, "readWrite", "server",
             "Identifier of the User as defined by the provisioning client, matched against the subject claim at login time."),
        Attr("displayName", "string", false, false, false, "readWrite", "none", "Name of the User, suitable for display to end-users."),
        Attr("name", "complex", false, false, false, "readWrite", "none",
             "The components of the User's name. Quarvel stores a single name, from which the sub-attributes are derived.",
             {Attr("formatted", "string", false, false, false, "readWrite", "none", "The full name, formatted for display."),
              Attr("givenName", "string", false, false, false, "readWrite", "none", "The given name of the User."),
              Attr("familyName", "string", false, false, false, "readWrite", "none", "The family name of the User.")}),
        Attr("active", "boolean", false, false, false, "readWrite", "none",
             "A Boolean value indicating the User's administrative status. Deprovisioning sets it to false and keeps the account."),
    };
    ScimSchemaResource group;
    group.id = kGroupSchema;
    group.name = "Group";
    group.description = "Group";
    group.attributes = {
        Attr("displayName", "string", false, true, false, "readWrite", "server",
             "A human-readable name for the Group, unique within the provisioning provider."),
        Attr("externalId", "string", false, false, true, "readWrite", "server",
             "Identifier of the Group as defined by the provisioning client."),
        Attr("members", "complex", true, false, false, "readWrite", "none", "The members of the Group.",
             {Attr("value", "string", false, false, true, "immutable", "none", "Identifier of a member of the Group."),
              Attr("$ref", "reference", false, false, true, "immutable", "none", "The URI of the member resource."),
              Attr("display", "string", false, false, false, "immutable", "none", "A human-readable name for the member.")}),
    };
    return std::vector<ScimSchemaResource>{user, group};
  }();
  return schemas;
}

std::vector<ScimSchemaResource> Schemas(const ScimServer& server) {
  std::vector<ScimSchemaResource> list = SchemaResources();
  const std::string base = server.BaseUrl();
  // The empty strings take the places that hold the creation and update times in a group's meta; a
  // schema has neither.
  for (auto& s : list) s.meta = {"Schema", "", "", base + "/Schemas/" + s.id};
  return list;
}

std::vector<ScimResourceTypeResource> ResourceTypes(const ScimServer& server) {
  std::vector<ScimResourceTypeResource> list(2);
  // The ids also form the last path segment of meta.location and are what WriteOne compares with
  // the path.
  list[0].id = list[0].name = "User";
  list[0].description = "User Account";
  list[0].endpoint = "/Users";
  list[0].schema = kUserSchema;
  list[1].id = list[1].name = list[1].description = "Group";
  list[1].endpoint = "/Groups";
  list[1].schema = kGroupSchema;
  const std::string base = server.BaseUrl();
  for (auto& t : list) t.meta = {"ResourceType", "", "", base + "/ResourceTypes/" + t.id};
  return list;
}

template <class T>
void WriteAll(http::ResponseWriter& w, std::vector<T> items) {
  ScimListResponse<T> list;
  // The size must be read before items is moved from. Paging parameters are not looked at, so all
  // items form one page.
  list.totalResults = list.itemsPerPage = static_cast<std::int64_t>(items.size());
  list.resources = std::move(items);
  WriteScim(w, 200, list);
}

// The one whose id equals the path's without regard to case.
template <class T>
void WriteOne(const http::Request& r, http::ResponseWriter& w, const std::vector<T>& items, std::string_view notFound) {
  for (const T& item : items)
    if (http::EqualsIgnoreCase(item.id, r.Var("id"))) return WriteScim(w, 200, item);
  ScimError(w, 404, "", notFound);
}

// Keys in alphabetical order.
void ServiceProviderConfig(const ScimServer& server, http::ResponseWriter& w) {
  // A new member belongs at its alphabetical place among these calls, not at the end.
  model::JsonDocument doc;
  model::JsonOut o = doc.Root();
  o.Object();
  const auto supported = [&](std::string_view key, bool value) {
    model::JsonOut m = o.Member(key);
    m.Object();
    m.Member("supported").Bool(value);
  };
  model::JsonOut schemes = o.Member("authenticationSchemes");
  schemes.Array();
  model::JsonOut scheme = schemes.Element();
  scheme.Object();
  scheme.Member("description").String("Authentication using a long-lived SCIM bearer token");
  scheme.Member("name").String("OAuth Bearer Token");
  scheme.Member("primary").Bool(true);
  scheme.Member("specUri").String("https://www.rfc-editor.org/rfc/rfc6750");
  scheme.Member("type").String("oauthbearertoken");
  model::JsonOut bulk = o.Member("bulk");
  bulk.Object();
  // Both limits are zero because there is no bulk operation to limit; Unmatched answers "/Bulk"
  // with 501.
  bulk.Member("maxOperations").Int(0);
  bulk.Member("maxPayloadSize").Int(0);
  bulk.Member("supported").Bool(false);
  supported("changePassword", false);
  o.Member("documentationUri").String("https://quarvel.io/docs/scim");
  supported("etag", false);
  model::JsonOut filter = o.Member("filter");
  filter.Object();
  // ParsePagination accepts a count only below this same number, so the two have to change
  // together.
  filter.Member("maxResults").Int(200);
  filter.Member("supported").Bool(true);
  model::JsonOut meta = o.Member("meta");
  meta.Object();
  meta.Member("location").String(server.BaseUrl() + "/ServiceProviderConfig");
  meta.Member("resourceType").String("ServiceProviderConfig");
  supported("patch", true);
  model::JsonOut schemas = o.Member("schemas");
  schemas.Array();
  schemas.Element().String("urn:ietf:params:scim:schemas:core:2.0:ServiceProviderConfig");
  supported("sort", false);
  WriteScimText(w, 200, doc.Text(true));
}

}  // namespace

// In service(service) the first name is the member and the second the parameter. Log lines of the
// server carry the origin "scim".
ScimServer::ScimServer(const config::ServerConfig& config, service::Service& service)
    : config_(config), service(service), log(tool::DefaultLogger().With({"origin", "scim"})) {}

std::string ScimServer::BaseUrl() const {
  // Trailing slashes are stripped because kPrefix starts with one; an external URL with or without
  // them gives the same result.
  std::string url = service::ReadGlobalReport(service)->externalUrl;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url + std::string(kPrefix);
}

const model::AuthProvider& AuthProviderFromContext(const http::Request& r) {
  // The pointer form of any_cast gives null instead of throwing for an empty context or another
  // type. The returned reference points into r.context and is valid only while that stays
  // unchanged.
  const auto* caller = std::any_cast<ScimCaller>(&r.context);
  if (!caller) throw Error("The SCIM request carries no authenticated provider");
  return caller->provider;
}

// Bad paging values are ignored, not refused: the field keeps its default.
Paging ParsePagination(const http::Request& r) {
  // A decimal integer, trimmed; none for anything else (or one too large to hold).
  const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
    const std::string text(tool::TrimSpace(r.Query(name).value_or("")));
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // from_chars stops at the first character that does not fit, so "12x" is caught by ptr != end;
    // a number too large for 64 bits sets ec.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return v;
  };
  Paging p;
  if (const auto start = number("startIndex"); start && *start > 0) p.startIndex = *start;
  // 0 is a valid count, while 200 and above leave the default in place, as a negative one does: 50
  // is taken as 50, 500 is not taken.
  if (const auto count = number("count"); count && *count >= 0 && *count < 200) p.count = *count;
  return p;
}

// SCIM counts from 1 and the offset from 0, so startIndex 21 becomes offset 20. ParsePagination
// takes over no startIndex below 1.
void SetPage(model::ListPage& filter, const Paging& paging) {
  filter.limit = paging.count;
  filter.offset = paging.startIndex - 1;
}

std::optional<PatchRequest> DecodePatch(const http::Request& r, http::ResponseWriter& w) {
  try {
    ScimBody body(r.body);
    auto operations = ReadPatchBody(body.Root());
    if (operations.size() > kMaxPatchOperations) {
      ScimError(w, 400, "invalidValue", kTooManyOperations);
      return std::nullopt;
    }
    // Body and operations go into one object so that the parsed body lives as long as the
    // operations read from it.
    return PatchRequest{std::move(body), std::move(operations)};
  } catch (const Error&) {
    ScimError(w, 400, "invalidSyntax", "Unable to parse request body");
    return std::nullopt;
  }
}

std::optional<std::vector<FilterTerm>> ReadFilter(const http::Request& r, http::ResponseWriter& w) {
  const std::string text(tool::TrimSpace(r.Query("filter").value_or("")));
  // Needed because ParseScimFilter refuses empty text. The empty vector means no restriction,
  // whereas none means that a 400 has been written.
  if (text.empty()) return std::vector<FilterTerm>();
  auto terms = ParseScimFilter(text);
  if (!terms) ScimError(w, 400, "invalidFilter", "Unsupported filter expression");
  return terms;
}

// The element type does not matter for a list without elements, so ListGroups uses it too.
void WriteEmptyList(http::ResponseWriter& w, const Paging& paging) {
  ScimListResponse<ScimUserResource> list;
  list.startIndex = paging.startIndex;
  WriteScim(w, 200, list);
}

void AddRoute(http::Router& router, const ScimServer& server, std::string method, std::string_view path, ScimHandler handler) {
  router.Handle(std::move(method), path, [&server, handler](http::Request& r, http::ResponseWriter& w) { handler(server, r, w); });
}

// Call it only from a catch block, since std::current_exception is null elsewhere. The exception's
// text goes to the log; the client sees only detail.
void InternalFailure(const ScimServer& server, http::ResponseWriter& w, std::string_view detail) {
  server.log.Error(detail, {{"error", ErrorText(std::current_exception())}});
  ScimError(w, 500, "", detail);
}

// The server lives on the heap, so its address, which the closures below capture, stays the same
// when the unique_ptr moves to the caller. Destroying it while the router can still run them
// leaves dangling references.
std::unique_ptr<ScimServer> ScimServer::New(const config::ServerConfig& config, service::Service& service,
                                            http::Router& router) {
  std::unique_ptr<ScimServer> server(new ScimServer(config, service));
  const ScimServer& srv = *server;
  AddRoute(router, srv, "GET", "/ServiceProviderConfig", [](const ScimServer& s, http::Request&, http::ResponseWriter& w) {
    ServiceProviderConfig(s, w);
  });
  AddRoute(router, srv, "GET", "/ResourceTypes",
           [](const ScimServer& s, http::Request&, http::ResponseWriter& w) { WriteAll(w, ResourceTypes(s)); });
  AddRoute(router, srv, "GET", "/Schemas", [](const ScimServer& s, http::Request&, http::ResponseWriter& w) { WriteAll(w, Schemas(s)); });
  AddRoute(router, srv, "GET", "/ResourceTypes/{id}", [](const ScimServer& s, http::Request& r, http::ResponseWriter& w) {
    WriteOne(r, w, ResourceTypes(s), "Unknown resource type");
  });
  AddRoute(router, srv, "GET", "/Schemas/{id}",
           [](const ScimServer& s, http::Request& r, http::ResponseWriter& w) { WriteOne(r, w, Schemas(s), "Unknown schema"); });
  RegisterUserRoutes(router, srv);
  RegisterGroupRoutes(router, srv);
  router.Use([&srv](http::Handler next) { return Guard(srv, std::move(next)); });

  // What no route takes: below "/scim/v2/" the token check, then Unmatched; else (such as
  // "/scim/v2" itself) 404 without a check. The router's own 405 sets "Allow" for the routed
  // methods: Unmatched sets it again, and nothing else carries it.
  const http::Handler unmatched = Guard(srv, Unmatched);
  const auto fallback = [unmatched](http::Request& r, http::ResponseWriter& w) {
    w.headers.Del("Allow");
    // The size test comes first so that the index after the prefix exists. "/scim/v2x" has no "/"
    // there and gets the plain 404.
    if (r.path.size() > kPrefix.size() && r.path.starts_with(kPrefix) && r.path[kPrefix.size()] == '/') return unmatched(r, w);
    ScimError(w, 404, "", "Unknown resource");
  };
  router.NotFound(fallback);
  router.MethodNotAllowed(fallback);
  router.BodyLimit(http::kDefaultBodyLimit);
  // Gives the 413 in the SCIM error form, like the other failures.
  router.BodyTooLarge([](http::Request&, http::ResponseWriter& w) { ScimError(w, 413, "", "Request body too large"); });
  return server;
}

}  // namespace quarvel::scimsrv
