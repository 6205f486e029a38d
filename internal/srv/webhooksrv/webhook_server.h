#pragma once
// The inbound-webhook server under "/wh": forges and other systems start a task by calling
// POST "/wh/{webhookUrlId}".
//
// A call is checked in this order: the webhook (unknown or disabled: 404), the sender (forge
// webhooks with a secret: the signature or token, 401), the execution condition over the JSON
// body (JMESPath; only the boolean true goes on), GitHub's ping; then the task runs with no user
// and the webhook's id, its parameters taken from the query string and an URL-encoded form body
// (last value wins, the query string after the body). Every answer is the JSON
// {"status", "executionId" (GENERIC runs only), "message"}, except the 405 of another method
// and the 500 of an unexpected failure, which have an empty body.
//
// The URL id is the capability of a GENERIC webhook: it appears only in DEBUG lines; the other
// lines carry the webhook's id.
#include <memory>

#include "internal/http/router.h"
#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::webhooksrv {

struct WebhookResponse;

class WebhookServer {
 public:
  static std::unique_ptr<WebhookServer> New(const config::ServerConfig& config, service::Service& service,
                                            http::Router& router);

 private:
  explicit WebhookServer(service::Service& service);
  void HandleWebhook(http::Request& request, http::ResponseWriter& w) const;
  WebhookResponse Answer(http::Request& request) const;

  service::Service& service_;
  tool::Logger log_;
};

}  // namespace quarvel::webhooksrv
