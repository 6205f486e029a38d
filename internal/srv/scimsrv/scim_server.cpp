#include "internal/srv/scimsrv/scim_server.h"

#include <string>
#include <vector>

#include "apiV1/modelV1/json.h"
#include "internal/tool/tool.h"

namespace quarvel::scimsrv {

namespace {

// The body of a SCIM error answer.
struct ScimErrorBody {
  std::vector<std::string> schemas{"urn:ietf:params:scim:api:messages:2.0:Error"};
  std::string detail;
  std::string status;
  std::string scimType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("schemas", x.schemas);
    f("detail", x.detail, model::OmitEmpty);
    f("status", x.status);
    f("scimType", x.scimType, model::OmitEmpty);
  }
};

}  // namespace

void ScimError(http::ResponseWriter& w, int status, std::string_view scimType, std::string_view detail) {
  ScimErrorBody body;
  body.detail = detail;
  body.status = std::to_string(status);
  body.scimType = scimType;
  w.status = status;
  w.headers.Set("Content-Type", "application/scim+json");
  w.body = tool::EscapeJsonHtml(model::ToJsonReplacingInvalidUtf8(body)) + "\n";
}

ScimServer::ScimServer(const config::ServerConfig& config, service::Service& service)
    : config_(config), service_(service), log_(tool::DefaultLogger().With({"origin", "scim"})) {}

std::unique_ptr<ScimServer> ScimServer::New(const config::ServerConfig& config, service::Service& service,
                                            http::Router& router) {
  std::unique_ptr<ScimServer> server(new ScimServer(config, service));
  router.NotFound([](http::Request&, http::ResponseWriter& w) { ScimError(w, 404, "", "Unknown resource"); });
  return server;
}

}  // namespace quarvel::scimsrv
