#pragma once
// Verification of OpenID Connect ID tokens (signed JWTs in compact form) with OpenSSL.
//
// Algorithms: RS256/384/512, PS256/384/512 and ES256/384/512 with a key of the provider's
// published key set (JWKS), and HS256/384/512 with the client secret as key; a token is taken
// only with an algorithm that the provider announces (RS256 when it announces none). An
// unsigned token ("none") is always refused, and a key of the key set is never used as an HMAC
// secret. Claims: "iss" equal to the issuer, "aud" naming the client, "exp" not past, "nbf" and
// "iat" not in the future, each with kClockSkewSeconds of tolerance.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tool/mutex.h"

namespace quarvel::service {

inline constexpr std::int64_t kClockSkewSeconds = 60;

// The usable signing keys of one JWKS document, parsed once (RSA of at least 2048 bits, EC on
// P-256, P-384 and P-521). Keys meant for encryption and keys of other types are left out.
struct OidcKeySet;
// Throws on a text that is not a JWKS object.
std::shared_ptr<const OidcKeySet> ParseOidcKeySet(std::string_view jwksJson);
bool HasOidcKey(const OidcKeySet& keys, std::string_view keyId);

struct IdTokenCheck {
  std::string issuer;
  std::string clientId;
  std::string clientSecret;                   // the key of the HMAC algorithms
  std::vector<std::string> allowedAlgorithms;  // as announced by the provider; empty: RS256
  std::int64_t nowSeconds = 0;
};

// The key id of the token's header, empty when it has none. Throws on a token that is not three
// base64url parts whose first is a JSON object.
std::string IdTokenKeyId(std::string_view token);

// Gives the token's claims as JSON text once every check passed; throws an Error naming the
// first check that failed (never quoting the token).
std::string VerifyIdToken(std::string_view token, const OidcKeySet& keys, const IdTokenCheck& check);

// The key sets of the providers by JWKS address, fetched once and again when a token names a
// key id that the held set lacks (the provider rotated its keys). Never fetches under its lock.
class OidcKeySetCache {
 public:
  // fetch gives the JWKS text of the address; its failure passes through.
  std::shared_ptr<const OidcKeySet> Get(const std::string& jwksUri, std::string_view keyId,
                                        const std::function<std::string()>& fetch);

 private:
  tool::Mutex lock_;
  std::map<std::string, std::shared_ptr<const OidcKeySet>> sets_ GUARDED_BY(lock_);
};

}  // namespace quarvel::service
