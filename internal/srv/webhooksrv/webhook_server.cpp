#include "internal/srv/webhooksrv/webhook_server.h"

#include <cstdint>
#include <string>

#include "internal/http/json_response.h"
#include "internal/http/recovery.h"

namespace quarvel::webhooksrv {

namespace {

constexpr std::size_t kBodyLimit = 25 << 20;

// The body of the server's own answers: the message, with the status where the answer gives it.
struct WebhookAnswer {
  std::int64_t status = 0;
  std::string message;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("status", x.status, model::OmitEmpty);
    f("message", x.message);
  }
};

}  // namespace

WebhookServer::WebhookServer(const config::ServerConfig& config, service::Service& service)
    : config_(config), service_(service), log_(tool::DefaultLogger().With({"origin", "webhook"})) {}

std::unique_ptr<WebhookServer> WebhookServer::New(const config::ServerConfig& config, service::Service& service,
                                                  http::Router& router) {
  std::unique_ptr<WebhookServer> server(new WebhookServer(config, service));
  WebhookServer* self = server.get();
  router.Handle("POST", "/{webhookUrlId}", [self](http::Request& r, http::ResponseWriter& w) { self->HandleWebhook(r, w); })
      .BodyLimit(kBodyLimit);
  // A body over the limit is refused before it is read: the body cannot be read.
  router.BodyTooLarge([self](http::Request&, http::ResponseWriter& w) {
    self->log_.Warn("Unable to read request body", {{"error", "the body is over " + std::to_string(kBodyLimit) + " bytes"}});
    http::WriteJsonResponse(w, 400, WebhookAnswer{400, "Unable to read request body"});
  });
  // Another method on a webhook path is refused with an empty body.
  router.MethodNotAllowed([](http::Request&, http::ResponseWriter& w) { w.status = 405; });
  return server;
}

void WebhookServer::HandleWebhook(http::Request&, http::ResponseWriter& w) {
  // Webhook definitions are not served by this build yet: every URL id is unknown.
  http::WriteJsonResponse(w, 404, WebhookAnswer{0, "Unknown webhook"});
}

}  // namespace quarvel::webhooksrv
