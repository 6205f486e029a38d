#pragma once
// The browser's return from an OIDC provider: the answer is checked against the browser's
// binding value (cookie oidcLoginState), the code is exchanged for tokens at the provider, the ID
// token is verified (oidc_id_token.h), the user is found by its matching claim or created (never
// for a provider that provisions over SCIM), and a login token is made. Every failure gives the
// one message the login page shows; its details go only to the log, and no secret or token is
// ever logged.
#include <optional>
#include <string>

#include "apiV1/modelV1/ids.h"
#include "internal/service/service.h"

namespace quarvel::service {

struct OidcCallbackRequest {
  std::string error;  // the query parameters; absent ones are empty
  std::string state;
  std::string code;
  std::optional<std::string> loginStateCookie;
};

struct OidcLoginResult {
  std::string errorMessage;  // empty on success
  std::string tokenId;
  model::UserId userId;
};

OidcLoginResult OidcLogin(Service& s, const OidcCallbackRequest& request);

}  // namespace quarvel::service
