#pragma once
// The REST API under "/api/v1".
#include <memory>

#include "internal/http/router.h"
#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::apisrvV1 {

class ApiServer {
 public:
  // Registers the API's routes and its own not-found and method-not-allowed answers on the router.
  static std::unique_ptr<ApiServer> New(const config::ServerConfig& config, service::Service& service, http::Router& router);

 private:
  ApiServer(const config::ServerConfig& config, service::Service& service);
  const config::ServerConfig& config_;
  service::Service& service_;
  tool::Logger log_;
};

}  // namespace quarvel::apisrvV1
