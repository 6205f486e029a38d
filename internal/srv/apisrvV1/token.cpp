// POST "/token": the password grant.
#include "internal/service/login.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/token.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// The parameters come from the query string, also for this POST; the body is not read.
void generateToken(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const std::string grantType = r.Query("grant_type").value_or("");
  const std::string userName = r.Query("username").value_or("");
  const std::string password = r.Query("password").value_or("");
  if (grantType.empty() || userName.empty() || password.empty())
    return apiErrorCodeResponse(w, model::InvalidRequestErrorCode);
  if (grantType != "password") return apiErrorCodeResponse(w, model::UnsupportedGrantTypeErrorCode);

  model::User user;
  try {
    // A failure is answered at the moment its throttle gives, without holding this thread.
    user = service::ReadUserFromUserNameAndPassword(api.service, userName, password, w.notBefore);
  } catch (const std::exception& e) {
    if (Is(e, serviceerror::ErrItemNotFound)) return apiErrorCodeResponse(w, model::InvalideGrantErrorCode);
    throw Wrap("Unable to read user");
  }
  if (!user.effectiveEnabledFg) return apiErrorCodeResponse(w, model::ForbiddenErrorCode);

  model::Token token;
  try {
    token.access_token = service::CreateToken(api.service, user.userId);
  } catch (const std::exception&) {
    throw Wrap("Unable to create token");
  }
  token.token_type = "Bearer";
  token.userId = user.userId;
  WriteJsonResponse(w, 200, token);
}

}  // namespace

std::vector<ApiRoute> TokenRoutes() {
  return {{.method = "POST", .path = "/token", .operation = "generate token", .handler = generateToken, .isPublic = true, .answer = "Token"}};
}

}  // namespace quarvel::apisrvV1
