/*
 * Turns the browser's return from a provider into a login token. OidcLogin builds one Flow per
 * call, and Flow::Run goes straight down its steps: state against cookie, stored provider, client
 * secret, code exchange, ID token, userinfo, user, token. Each step relies on the ones before it;
 * claims, for instance, are read only from a verified ID token. A step that cannot go on throws a
 * Refusal, which OidcLogin turns into a result holding only the message. The cached key sets live
 * in the Service and so outlast a single login.
 */
#include "internal/service/oidc_login.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "apiV1/modelV1/json.h"
#include "apiV1/modelV1/oidc.h"
#include "internal/service/auth_provider.h"
#include "internal/service/global.h"
#include "internal/service/oidc_id_token.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/token.h"
#include "internal/service/user.h"
#include "internal/store/auth_provider.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

constexpr auto kCallbackTimeout = std::chrono::seconds(20);

using ClaimMap = std::map<std::string, model::JsonValue>;

// Ends the callback with the message the browser shows.
struct Refusal {
  // Becomes OidcLoginResult::errorMessage, where an empty text means success, so a Refusal must
  // carry some text. The type does not derive from std::exception, so the handlers for that type
  // in Run do not catch it.
  std::string message;
};

// A redirect such as 302 counts as a failure too.
bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// A claim as text: a string as it is, a number in its decimal form, anything else empty.
std::string ClaimText(const ClaimMap& claims, const std::string& name) {
  const auto it = claims.find(name);
  // Run takes an empty result as "claim not there" and then looks in the userinfo claims.
  if (it == claims.end()) return "";
  const model::JsonValue& v = it->second;
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v)) return std::to_string(*u);
  if (const auto* d = std::get_if<double>(&v)) {
    // Without this an infinity would pass the loop below as the text "inf", because strtod reads
    // that back as an equal value.
    if (!std::isfinite(*d)) return "";
    // The longest text is a tiny negative number at full precision: "-0." and 340 digits, 343
    // characters and the terminator. The largest doubles have 309 digits before the point, but
    // they are whole numbers and end the loop at precision 0.
    char buffer[400];
    // The shortest form that reads back as the same value, never with an exponent.
    for (int precision = 0; precision <= 340; ++precision) {
      // For 2.5, precision 0 gives "2", which reads back as another value, and precision 1 gives
      // "2.5", which ends the loop.
      std::snprintf(buffer, sizeof buffer, "%.*f", precision, *d);
      if (std::strtod(buffer, nullptr) == *d) break;
    }
    return buffer;
  }
  return "";
}

// For the log: names without their values, in the map's sorted order, such as [aud,exp,iss,sub].
// The size test leaves out the comma while only the bracket has been written.
std::string ClaimNames(const ClaimMap& claims) {
  std::string out = "[";
  for (const auto& [name, value] : claims) out += (out.size() > 1 ? "," : "") + name;
  return out + "]";
}

// The five profile claims of userinfo replace those of the ID token, except that an empty or
// absent one keeps the ID token's value.
void MergeUserInfo(model::OidcUserInfo& into, const model::OidcUserInfo& from) {
  // The pairs hold pointers into both structs, so a write through target changes the caller's
  // profile.
  for (auto [target, source] : {std::pair{&into.name, &from.name}, std::pair{&into.given_name, &from.given_name},
                                std::pair{&into.family_name, &from.family_name}, std::pair{&into.picture, &from.picture},
                                std::pair{&into.locale, &from.locale}}) {
    if (!source->empty()) *target = *source;
  }
}

// The state of one login. It is made anew for each callback, so Run may replace log with one that
// carries the provider id.
struct Flow {
  Service& s;
  tool::Logger log;
  const tool::HttpClient client{.timeout = kCallbackTimeout};

  // Sends message to the browser, while attrs and the optional, more exact logMessage go only to
  // the log. Being noreturn, it lets Run carry on after a check without an else branch. Outcomes
  // that need no error entry throw a Refusal directly instead.
  [[noreturn]] void Fail(const std::string& message, std::initializer_list<tool::LogAttr> attrs = {},
                         std::string_view logMessage = {}) {
    log.Error(logMessage.empty() ? message : logMessage, attrs);
    throw Refusal{message};
  }

  OidcLoginResult Run(const OidcCallbackRequest& request) {
    log.Debug("oidcCallback");
    if (!request.error.empty()) throw Refusal{request.error};

    // The state is the provider id, a dot and the binding value: "p1.abc" splits into "p1" and
    // "abc". The first dot counts, so a provider id must not contain one.
    const auto dot = request.state.find('.');
    // The order matters: the cookie is dereferenced only when present, and without a dot, npos + 1
    // would wrap to 0 and the whole state would be compared.
    if (dot == std::string::npos || !request.loginStateCookie ||
        !tool::ConstantTimeEquals(*request.loginStateCookie, std::string_view(request.state).substr(dot + 1)))
      Fail("Unknown authProvider");
    const model::AuthProviderId providerId = request.state.substr(0, dot);
    log = log.With({"auth_provider_id", providerId});
    entity::AuthProviderEntity provider;
    try {
      provider = store::ReadAuthProviderEntity(s.store, tool::Context::Background(), nullptr, providerId);
    } catch (const std::exception& e) {
      // A provider that does not exist and a failed read look alike to the browser; the log entry
      // holds the difference.
      Fail("Unknown authProvider", {{"error", e}});
    }
    if (!provider.IsOidc()) Fail("Wrong authProvider");
    if (!provider.EnabledFg) Fail("Disabled authProvider");

    std::string clientSecret;
    try {
      clientSecret = DecryptSecret(s, provider.EncryptedOidcAuthProviderClientSecret.value_or(entity::EncryptedSecret{}));
    } catch (const std::exception& e) {
      Fail("Unable to read OIDC client secret", {{"error", e}}, "Unable to decrypt oidc client secret");
    }
    const std::string clientId = provider.OidcAuthProviderClientId.value_or("");

    // The code for tokens.
    const std::string redirectUri = ReadGlobalReport(s)->externalUrl + "/oidc/callback";
    tool::HttpResponse answer;
    try {
      // OAuth requires redirect_uri to be the same text here as in the authorization request that
      // led to the code, or the provider refuses the exchange.
      answer = client.Send(tool::Context::Background(),
                           {.method = "POST",
                            .url = provider.OidcAuthProviderTokenEndpoint.value_or(""),
                            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                            .body = tool::FormEncode({{"client_id", clientId},
                                                      {"client_secret", clientSecret},
                                                      {"code", request.code},
                                                      {"grant_type", "authorization_code"},
                                                      {"redirect_uri", redirectUri}})});
    } catch (const std::exception& e) {
      Fail("Unable to retrieve token from authProvider", {{"error", e}});
    }
    if (!IsSuccess(answer.status))
      Fail("Unable to retrieve token from authProvider", {{"http_status_code", answer.status}});
    model::OidcTokenResponse tokens;
    try {
      model::FromJson(answer.body, tokens);
    } catch (const std::exception& e) {
      Fail("Unable to parse token from authProvider", {{"error", e}});
    }
    // A 2xx answer may still carry an error member, such as invalid_grant. Its text is shown as it
    // is, and the ID token is not looked at.
    if (!tokens.error.empty()) throw Refusal{tokens.error};

    // The ID token.
    ClaimMap idClaims;
    model::OidcUserInfo profile;
    try {
      // Issuer, key set address and accepted algorithms come from the provider's discovery
      // document, so the token has no say in how it is checked.
      const model::OidcDiscoveryResponse doc = ReadOidcDiscovery(s, client, provider.OidcAuthProviderDiscoveryEndpoint.value_or(""));
      // The header is not verified yet; its key id serves only to tell whether the held key set is
      // recent enough.
      const std::string kid = IdTokenKeyId(tokens.id_token);
      const auto keys = s.oidcKeySets.Get(doc.jwks_uri, kid, [&] {
        const tool::HttpResponse jwks = client.Send(tool::Context::Background(), {.url = doc.jwks_uri});
        // Keeps the body of an error answer from being parsed as a key set. The exception passes
        // through Get to the handler below.
        if (!IsSuccess(jwks.status)) throw Error("the key set answered HTTP " + std::to_string(jwks.status));
        return jwks.body;
      });
      // The braces fill IdTokenCheck by position. Its first three members are all strings, so a
      // swapped pair would still compile. The clock is cut from nanoseconds to whole seconds.
      const std::string claims =
          VerifyIdToken(tokens.id_token, *keys,
                        {doc.issuer, clientId, clientSecret, doc.id_token_signing_alg_values_supported, tool::NowNs() / 1'000'000'000});
      model::FromJson(claims, profile);
      try {
        // The same text is parsed a second time, now into a map, because the matching claim is
        // configured per provider and may have a name that the profile struct lacks.
        model::FromJson(claims, idClaims);
      } catch (const std::exception& e) {
        Fail("Unable to parse OIDC tokenId", {{"error", e}}, "Unable to parse OIDC tokenId claims");
      }
    } catch (const Refusal&) {
      throw;
    } catch (const std::exception& e) {
      // Discovery, key fetch and verification failures share this message; which of them it was
      // stands only in the log.
      Fail("Unable to parse OIDC tokenId", {{"error", e}});
    }

    // The userinfo claims.
    ClaimMap userinfoClaims;
    const std::string userinfoEndpoint = provider.OidcAuthProviderUserinfoEndpoint.value_or("");
    // Without a userinfo endpoint the map stays empty, and the matching claim must come from the
    // ID token.
    if (!userinfoEndpoint.empty()) {
      tool::HttpResponse info;
      try {
        info = client.Send(tool::Context::Background(),
                           {.url = userinfoEndpoint, .headers = {{"Authorization", "Bearer " + tokens.access_token}}});
      } catch (const std::exception& e) {
        Fail("Unable to retrieve userinfo from authProvider", {{"error", e}});
      }
      if (!IsSuccess(info.status)) Fail("Unable to retrieve userinfo from authProvider", {{"http_status_code", info.status}});
      try {
        MergeUserInfo(profile, model::FromJson<model::OidcUserInfo>(info.body));
        model::FromJson(info.body, userinfoClaims);
      } catch (const std::exception& e) {
        Fail("Unable to decode userinfo from authProvider", {{"error", e}});
      }
    }

    std::string claim = provider.OidcAuthProviderExternalIdMatchingClaim.value_or("");
    if (claim.empty()) claim = "sub";
    // The ID token comes first; userinfo is asked only when the claim is missing there or has no
    // text form.
    std::string value = ClaimText(idClaims, claim);
    if (value.empty()) value = ClaimText(userinfoClaims, claim);
    if (value.empty())
      Fail("The authProvider did not return the configured user matching claim",
           {{"external_id_matching_claim", claim}, {"id_token_claims", ClaimNames(idClaims)},
            {"userinfo_claims", ClaimNames(userinfoClaims)}},
           "Empty user matching claim in OIDC token");

    model::User user;
    try {
      user = ReadUserFromExternalUserId(s, providerId, value);
      // The update has its own handler so that its failure, even an ErrItemNotFound, is not
      // mistaken for an unknown user below and answered by creating one.
      try {
        user = UpdateOidcUser(s, user.userId, profile.name, profile.picture);
      } catch (const std::exception& e) {
        Fail("Unable to update external user", {{"error", e}});
      }
    } catch (const Refusal&) {
      throw;
    } catch (const std::exception& e) {
      // Only a user that is not found may lead to creation. After any other read error the user
      // might well exist.
      if (!Is(e, serviceerror::ErrItemNotFound)) Fail("Unable to read user", {{"error", e}});
      if (provider.ScimEnabledFg) {
        // The value is logged so that it can be compared with the externalId that SCIM
        // provisioned.
        log.Warn("Rejected login of a user not provisioned by SCIM", {{"external_id_matching_claim", claim}, {"claim_value", value}});
        throw Refusal{
            "This user account has not been provisioned yet, or the authProvider user matching claim does not match the "
            "provisioned externalId"};
      }
      try {
        user = CreateOidcUser(s, providerId, value, profile.name, profile.picture);
      } catch (const std::exception& created) {
        log.Error("Unable to create external user", {{"error", created}});
        // A missing full name is the one creation failure whose own text reaches the browser; the
        // others get the general message.
        throw Refusal{Is(created, serviceerror::ErrUserFullNameEmpty) ? serviceerror::ErrUserFullNameEmpty.Text()
                                                                       : "Unable to create external user"};
      }
    }
    // Stands after the lookup and before CreateToken, so a disabled user gets no token although
    // name and picture were already updated.
    if (!user.effectiveEnabledFg) throw Refusal{"This user account has been disabled"};

    OidcLoginResult result;
    try {
      result.tokenId = CreateToken(s, user.userId);
    } catch (const std::exception& e) {
      Fail("Unable to create token", {{"error", e}});
    }
    result.userId = user.userId;
    return result;
  }
};

}  // namespace

OidcLoginResult OidcLogin(Service& s, const OidcCallbackRequest& request) {
  Flow flow{s, tool::DefaultLogger().With({"origin", "oidc"})};
  try {
    return flow.Run(request);
  } catch (const Refusal& refusal) {
    // Token and user id stay empty, so a caller cannot take a refusal for a login.
    return {refusal.message, "", ""};
  }
}

}  // namespace quarvel::service
