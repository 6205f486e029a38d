#include "internal/srv/scimsrv/scim_server.h"

#include "apiV1/modelV1/json.h"
#include "internal/tool/tool.h"

namespace quarvel::scimsrv {

void ScimError(http::ResponseWriter& w, int status, std::string_view scimType, std::string_view detail) {
  model::Json body;
  body["schemas"] = {"urn:ietf:params:scim:api:messages:2.0:Error"};
  if (!detail.empty()) body["detail"] = detail;
  body["status"] = std::to_string(status);
  if (!scimType.empty()) body["scimType"] = scimType;
  w.status = status;
  w.headers.Set("Content-Type", "application/scim+json");
  w.body = tool::EscapeJsonHtml(body.dump()) + "\n";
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
