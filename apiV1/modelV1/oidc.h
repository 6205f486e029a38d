/*
 * Holds the answers of an OpenID provider as plain structs whose members carry the JSON names
 * unchanged. Each struct lists its members once in a static Fields template, which hands every key
 * and member to a visitor f. A member that is declared but not listed there is never seen by such
 * a visitor.
 */
#pragma once
// What an OpenID provider answers: its discovery document, its token endpoint and its userinfo
// endpoint. Members missing from an answer stay empty; unknown members are ignored.
#include <cstdint>
#include <string>
#include <vector>

#include "apiV1/modelV1/json.h"

namespace quarvel::model {

struct OidcDiscoveryResponse {
  std::string issuer;
  std::string authorization_endpoint;
  std::string device_authorization_endpoint;
  std::string token_endpoint;
  std::string userinfo_endpoint;
  std::string revocation_endpoint;
  std::string jwks_uri;
  std::vector<std::string> response_types_supported;
  std::vector<std::string> subject_types_supported;
  std::vector<std::string> id_token_signing_alg_values_supported;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
  std::vector<std::string> claims_supported;
  std::vector<std::string> code_challenge_methods_supported;
  std::vector<std::string> grant_types_supported;

  // Self is deduced as const or non-const, so one list suits a visitor that reads the members and
  // one that fills them. f is called once per member, so it is used as an lvalue and not
  // forwarded.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("issuer", x.issuer);
    f("authorization_endpoint", x.authorization_endpoint);
    f("device_authorization_endpoint", x.device_authorization_endpoint);
    f("token_endpoint", x.token_endpoint);
    f("userinfo_endpoint", x.userinfo_endpoint);
    f("revocation_endpoint", x.revocation_endpoint);
    f("jwks_uri", x.jwks_uri);
    f("response_types_supported", x.response_types_supported);
    f("subject_types_supported", x.subject_types_supported);
    f("id_token_signing_alg_values_supported", x.id_token_signing_alg_values_supported);
    f("scopes_supported", x.scopes_supported);
    f("token_endpoint_auth_methods_supported", x.token_endpoint_auth_methods_supported);
    f("claims_supported", x.claims_supported);
    f("code_challenge_methods_supported", x.code_challenge_methods_supported);
    f("grant_types_supported", x.grant_types_supported);
  }
};

// One struct takes both outcomes of a token request: a refusal fills error and error_description,
// a success the token members.
struct OidcTokenResponse {
  std::string access_token;
  // Zero also stands for an answer without this member, so the two cannot be told apart after
  // parsing.
  std::int64_t expires_in = 0;
  std::string token_type;
  std::string scope;
  std::string id_token;
  std::string error;
  std::string error_description;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("access_token", x.access_token);
    f("expires_in", x.expires_in);
    f("token_type", x.token_type);
    f("scope", x.scope);
    f("id_token", x.id_token);
    f("error", x.error);
    f("error_description", x.error_description);
  }
};

// The profile claims of a user, from the ID token or the userinfo answer.
struct OidcUserInfo {
  // Only display claims are kept. The subject claim is not among them, so this struct alone cannot
  // identify the user.
  std::string name;
  std::string given_name;
  std::string family_name;
  std::string picture;
  std::string locale;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("given_name", x.given_name);
    f("family_name", x.family_name);
    f("picture", x.picture);
    f("locale", x.locale);
  }
};

}  // namespace quarvel::model
