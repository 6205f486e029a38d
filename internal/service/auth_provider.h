#pragma once
// Auth providers: the fixed provider "internal" (local accounts) and OIDC providers, whose
// client secret is stored encrypted and never leaves the service, and whose authorization,
// token and userinfo endpoints are copied from their discovery document. A provider with SCIM
// gets a token ("<id>:<secret>") whose secret is stored only as its digest and shown once.
// The caller checks who may call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiV1/modelV1/identity.h"
#include "apiV1/modelV1/oidc.h"
#include "internal/service/service.h"
#include "internal/tool/http_client.h"

namespace quarvel::service {

// The fixed id of the provider given on the command line.
inline constexpr std::string_view kMainOidcAuthProviderId = "mainoidc";

// Ordered by name.
model::AuthProviderReportBundle ReadAuthProviderReportBundle(Service& s, const tool::Context& ctx, const model::AuthProviderFilter& filter);
model::AuthProvider ReadAuthProvider(Service& s, const tool::Context& ctx, const model::AuthProviderId& id);
// Without an id a new ULID is used.
model::AuthProvider CreateAuthProvider(Service& s, const std::optional<model::AuthProviderId>& id,
                                       const model::AuthProviderNew& record);
model::AuthProvider UpdateAuthProvider(Service& s, const model::AuthProviderId& id, const model::AuthProviderEdit& edit);
// Gives the provider as it was; its users and teams go with it.
model::AuthProvider DeleteAuthProvider(Service& s, const model::AuthProviderId& id);
// Creates or refreshes "mainoidc" from the four settings of the command line; nothing without any.
void UpdateMainOidcAuthProviderFromServerConfig(Service& s);

// The enabled providers by name, each OIDC one with the URL that starts its login in the browser
// holding the binding value (the cookie oidcLoginState).
std::vector<model::LoginAuthProvider> ReadLoginAuthProviders(Service& s, const std::string& loginBindingValue);
// 32 random bytes in URL-safe base64 without padding (43 characters).
std::string NewLoginBindingValue();
// True for 43 characters of the URL-safe base64 alphabet.
bool IsLoginBindingValue(std::string_view text);

// GET of a discovery document with the given client. A failed request or a body that is not a
// JSON object is logged at ERROR (the failure's text) and thrown as "Auth provider discovery
// endpoint is unreachable"; the HTTP status is not looked at.
model::OidcDiscoveryResponse ReadOidcDiscovery(const Service& s, const tool::HttpClient& client, const std::string& endpoint);

}  // namespace quarvel::service
