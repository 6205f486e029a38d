#pragma once
// The inbound-webhook server under "/wh": forges and other systems start executions here.
#include <memory>

#include "internal/http/router.h"
#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::webhooksrv {

class WebhookServer {
 public:
  static std::unique_ptr<WebhookServer> New(const config::ServerConfig& config, service::Service& service,
                                            http::Router& router);

 private:
  WebhookServer(const config::ServerConfig& config, service::Service& service);
  void HandleWebhook(http::Request& request, http::ResponseWriter& w);

  const config::ServerConfig& config_;
  service::Service& service_;
  tool::Logger log_;
};

}  // namespace quarvel::webhooksrv
