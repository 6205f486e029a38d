#include "internal/srv/apisrvV1/api_server.h"

#include "apiV1/modelV1/api_error.h"
#include "internal/http/json_response.h"

namespace quarvel::apisrvV1 {
namespace {

void WriteApiError(http::ResponseWriter& w, std::string_view code) {
  model::ApiError error;
  error.errorCode = std::string(code);
  http::WriteJsonResponse(w, model::StatusCode(code), model::Json(error));
}

}  // namespace

ApiServer::ApiServer(const config::ServerConfig& config, service::Service& service)
    : config_(config), service_(service), log_(tool::DefaultLogger().With({"origin", "api"})) {}

std::unique_ptr<ApiServer> ApiServer::New(const config::ServerConfig& config, service::Service& service,
                                          http::Router& router) {
  std::unique_ptr<ApiServer> api(new ApiServer(config, service));
  router.NotFound([](http::Request&, http::ResponseWriter& w) { WriteApiError(w, model::NotFoundErrorCode); });
  router.MethodNotAllowed(
      [](http::Request&, http::ResponseWriter& w) { WriteApiError(w, model::MethodNotAllowedErrorCode); });
  return api;
}

}  // namespace quarvel::apisrvV1
