#pragma once
// The SCIM 2.0 provisioning server under "/scim/v2".
#include <memory>

#include "internal/http/router.h"
#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::scimsrv {

class ScimServer {
 public:
  static std::unique_ptr<ScimServer> New(const config::ServerConfig& config, service::Service& service, http::Router& router);

 private:
  ScimServer(const config::ServerConfig& config, service::Service& service);
  const config::ServerConfig& config_;
  service::Service& service_;
  tool::Logger log_;
};

// A SCIM error answer: "application/scim+json" with the error schema, detail and status.
void ScimError(http::ResponseWriter& w, int status, std::string_view scimType, std::string_view detail);

}  // namespace quarvel::scimsrv
