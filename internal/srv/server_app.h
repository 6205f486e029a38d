#pragma once
// The running server: the store, the service, the three HTTP front ends, the liveness route,
// the OIDC login callback and the web application, behind CORS and panic recovery, on one port.
#include <chrono>
#include <memory>

#include "internal/http/router.h"
#include "internal/http/server.h"
#include "internal/service/service.h"
#include "internal/srv/apisrvV1/api_server.h"
#include "internal/srv/config/server_config.h"
#include "internal/srv/scimsrv/scim_server.h"
#include "internal/srv/webhooksrv/webhook_server.h"
#include "internal/store/store.h"

namespace quarvel::srv {

class ServerApp {
 public:
  // Builds the store, the service and the routes; ends the process on failure.
  static std::unique_ptr<ServerApp> New(config::ServerConfig& config);
  ~ServerApp();

  // Binds the port (a port in use ends the process), starts the service, then serves; returns at once.
  void Start();
  // Stops the listener (at most 20 s for requests in progress), then the service, then the store.
  void Stop();

 private:
  explicit ServerApp(config::ServerConfig& config);
  void OidcCallback(http::Request& request, http::ResponseWriter& w);

  config::ServerConfig& config_;
  tool::Logger log_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<service::Service> service_;
  http::Router router_;
  std::unique_ptr<apisrvV1::ApiServer> apisrvV1_;
  std::unique_ptr<webhooksrv::WebhookServer> webhooksrv_;
  std::unique_ptr<scimsrv::ScimServer> scimsrv_;
  std::unique_ptr<http::Server> httpServer_;
};

// The moment the process started: the modification time of every embedded web file.
std::chrono::system_clock::time_point FixedModTime();

}  // namespace quarvel::srv
