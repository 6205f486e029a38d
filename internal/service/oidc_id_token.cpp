/*
 * Checks OpenID Connect ID tokens against a provider's published keys and returns their claims.
 * ParseOidcKeySet turns a JWKS document into OpenSSL keys, and OidcKeySetCache keeps one set per
 * address, fetching again when a wanted key id is missing. IdTokenKeyId reads that id from a token
 * before anything is verified. VerifyIdToken then settles the algorithm, the signature and the
 * claims in that order, and throws at the first check that fails. The cache's map is the only
 * shared state, guarded by its lock.
 */
#include "internal/service/oidc_id_token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "apiV1/modelV1/json.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

// Chooses the verification path: Hmac uses the client secret, the others a public key from the key
// set.
enum class Family { Rsa, RsaPss, Ecdsa, Hmac };

// The digest is kept as a function pointer, since OpenSSL's EVP_sha256 and its siblings cannot be
// called in a constant expression; it is called when a signature is checked.
struct Algorithm {
  std::string_view name;
  Family family;
  const EVP_MD* (*digest)();
  std::string_view curve;  // ECDSA: the JWK "crv"
  std::size_t coordinateSize;  // ECDSA: bytes of r and of s
};

// The complete list of algorithms that can verify: a name not found here, such as "none", is
// refused. ES512 goes with P-521, whose 521 bits need 66 bytes, as 65 bytes hold only 520.
constexpr Algorithm kAlgorithms[] = {
    {"RS256", Family::Rsa, EVP_sha256, "", 0},    {"RS384", Family::Rsa, EVP_sha384, "", 0},
    {"RS512", Family::Rsa, EVP_sha512, "", 0},    {"PS256", Family::RsaPss, EVP_sha256, "", 0},
    {"PS384", Family::RsaPss, EVP_sha384, "", 0}, {"PS512", Family::RsaPss, EVP_sha512, "", 0},
    {"ES256", Family::Ecdsa, EVP_sha256, "P-256", 32}, {"ES384", Family::Ecdsa, EVP_sha384, "P-384", 48},
    {"ES512", Family::Ecdsa, EVP_sha512, "P-521", 66}, {"HS256", Family::Hmac, EVP_sha256, "", 0},
    {"HS384", Family::Hmac, EVP_sha384, "", 0},   {"HS512", Family::Hmac, EVP_sha512, "", 0},
};

// The match is exact, including case. The pointer refers to the static table, so it stays valid
// and is not to be freed.
const Algorithm* FindAlgorithm(std::string_view name) {
  for (const Algorithm& a : kAlgorithms)
    if (a.name == name) return &a;
  return nullptr;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Base64 with the URL-safe alphabet and no padding (RFC 7515); throws on any other character.
std::string Base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    // The standard characters are refused before the mapping, because afterwards a "+" from the
    // input could not be told from a mapped "-", and two spellings would decode alike.
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') throw Error("invalid base64url text");
  }
  // One character left over carries only 6 bits, less than a byte, so no valid text has this
  // length.
  if (standard.size() % 4 == 1) throw Error("invalid base64url text");
  // Restores the padding: 6 characters get two signs, 7 get one, and 8 get none, thanks to the
  // outer remainder.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return tool::Base64Decode(standard);
}

// A missing member and one of another type both read as empty, so callers treat a numeric "kid"
// just like an absent one.
std::string MemberText(const model::JsonIn& object, const char* key) {
  const auto v = object.Member(key);
  if (!v || v->Kind() != model::JsonKind::String) return "";
  return v->String();
}

// A public key from OpenSSL parameters: the key type's name and the builder's fields.
Pkey KeyFromParams(const char* type, const std::function<bool(OSSL_PARAM_BLD*)>& push) {
  // The pointers all start as null and the free functions accept null, so one cleanup path serves
  // whichever step of the chain below fails. The result is then an empty Pkey.
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = nullptr;
  EVP_PKEY* key = nullptr;
  if (builder != nullptr && push(builder) && (params = OSSL_PARAM_BLD_to_param(builder)) != nullptr &&
      (ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr)) != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
    if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
  }
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  return Pkey(key);
}

Pkey RsaKey(const std::string& n, const std::string& e) {
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
  Pkey key;
  if (bn != nullptr && be != nullptr) {
    key = KeyFromParams("RSA", [&](OSSL_PARAM_BLD* b) {
      return OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, bn) == 1 && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, be) == 1;
    });
  }
  // The builder refers to these numbers until it has made its parameters, so they may be freed
  // only after KeyFromParams has returned.
  BN_free(bn);
  BN_free(be);
  // Refuses a short modulus: 128 bytes make 1024 bits, and such a key comes back null, which
  // ParseOidcKeySet drops.
  if (key && EVP_PKEY_get_bits(key.get()) < 2048) return nullptr;
  return key;
}

Pkey EcKey(const std::string& curve, const std::string& x, const std::string& y, std::size_t size) {
  // JWK coordinates have a fixed width with leading zeros kept, 32 bytes each for P-256. A shorter
  // x would shift the border between x and y in the point below.
  if (x.size() != size || y.size() != size) return nullptr;
  // For P-256 this is 1 + 32 + 32 = 65 bytes. Zero bytes in x or y survive, because both are
  // std::string values.
  const std::string point = "\x04" + x + y;  // uncompressed form
  return KeyFromParams("EC", [&](OSSL_PARAM_BLD* b) {
    return OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, curve.c_str(), 0) == 1 &&
           OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1;
  });
}

// Owns its OpenSSL key through Pkey, so it can be moved but not copied.
struct Key {
  std::string kid;
  std::string alg;    // empty: any of its family
  Family family;      // Rsa stands for both RSA families
  std::string curve;  // EC only
  Pkey pkey;
};

// An "alg" on the key binds it to that one algorithm; without it, an RSA key serves both RS and PS
// names. An HMAC algorithm suits no key, so public key material is not used as a shared secret.
bool Suits(const Key& key, const Algorithm& a) {
  if (!key.alg.empty() && key.alg != a.name) return false;
  if (a.family == Family::Ecdsa) return key.family == Family::Ecdsa && key.curve == a.curve;
  return key.family == Family::Rsa && (a.family == Family::Rsa || a.family == Family::RsaPss);
}

// The JWS signature of an ECDSA algorithm is r and s side by side; OpenSSL takes DER.
std::string EcdsaDer(std::string_view raw, std::size_t size) {
  // ES256 needs exactly 64 bytes, ES512 132. The check also keeps the two reads below inside the
  // view.
  if (raw.size() != 2 * size) return "";
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(size), nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + size), static_cast<int>(size), nullptr);
  std::string der;
  if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
    r = s = nullptr;  // owned by sig now
    // A null pointer makes i2d_ECDSA_SIG allocate the buffer itself, hence the OPENSSL_free below.
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &out);
    if (n > 0) der.assign(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
  }
  // Both are null once sig has taken them, so these calls free something only when that step was
  // not reached or failed.
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  return der;
}

bool VerifyWithKey(EVP_PKEY* key, const Algorithm& a, std::string_view input, std::string_view signature) {
  // Declared outside the branch because the signature view is pointed at it and is read again at
  // the end.
  std::string der;
  if (a.family == Family::Ecdsa) {
    der = EcdsaDer(signature, a.coordinateSize);
    if (der.empty()) return false;
    signature = der;
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = md != nullptr && EVP_DigestVerifyInit(md, &pctx, a.digest(), nullptr, key) == 1;
  // OpenSSL defaults to PKCS #1 v1.5 padding for RSA keys, so PSS must be set after the init. JWS
  // fixes the salt length to the digest's. The pctx belongs to md and is not freed here.
  if (ok && a.family == Family::RsaPss) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  // The call returns 0 for a wrong signature and may return a negative value on error, so only 1
  // counts as verified.
  ok = ok && EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

bool VerifyHmac(const Algorithm& a, const std::string& secret, std::string_view input, std::string_view signature) {
  // Anyone can compute a MAC under an empty key, so a client without a secret cannot accept HMAC
  // tokens.
  if (secret.empty()) return false;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(a.digest(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
           input.size(), mac, &length) == nullptr)
    return false;
  // The length is compared first, which keeps the comparison within the signature and refuses
  // shortened MACs. CRYPTO_memcmp takes the same time wherever the bytes differ.
  return signature.size() == length && CRYPTO_memcmp(mac, signature.data(), length) == 0;
}

// These are views into the token passed to Split, so that text must outlive them.
struct Parts {
  std::string_view header, payload, signature;  // still encoded
};

Parts Split(std::string_view token) {
  const auto first = token.find('.');
  // Without a first dot the search is skipped: npos + 1 would wrap to 0 and start again from the
  // front. For "a.b.c" the dots are at 1 and 3, giving "a", "b" and "c".
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    throw Error("the ID token is not a signed JWT in compact form");
  return {token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1)};
}

// A number claim; absent when the claim is absent; throws when it is not a number.
std::optional<double> NumberClaim(const model::JsonIn& claims, const char* name) {
  const auto v = claims.Member(name);
  if (!v) return std::nullopt;
  // Fractions are allowed, since JWT dates are JSON numbers that need not be whole.
  const auto kind = v->Kind();
  if (kind != model::JsonKind::Int && kind != model::JsonKind::Uint && kind != model::JsonKind::Double)
    throw Error(std::string("the ID token claim \"") + name + "\" is not a number");
  return v->Double();
}

// The claim may be one string or a list; in a list one match is enough, and elements that are not
// strings are passed over.
bool AudienceHolds(const model::JsonIn& claims, const std::string& clientId) {
  const auto aud = claims.Member("aud");
  if (!aud) return false;
  if (aud->Kind() == model::JsonKind::String) return aud->String() == clientId;
  if (aud->Kind() != model::JsonKind::Array) return false;
  for (const auto& e : aud->Elements())
    if (e.Kind() == model::JsonKind::String && e.String() == clientId) return true;
  return false;
}

}  // namespace

// Handed out as a shared pointer to const, so a caller can go on using its set after the cache has
// replaced it.
struct OidcKeySet {
  std::vector<Key> keys;
};

// A document of the wrong shape throws, but a single unusable key is only skipped, so one odd
// entry does not disable the provider's other keys.
std::shared_ptr<const OidcKeySet> ParseOidcKeySet(std::string_view jwksJson) {
  const model::JsonDocument doc(jwksJson);
  const model::JsonIn root = doc.Root();
  if (root.Kind() != model::JsonKind::Object) throw Error("the key set is not a JSON object");
  const auto list = root.Member("keys");
  if (!list || list->Kind() != model::JsonKind::Array) throw Error("the key set has no \"keys\" list");
  auto set = std::make_shared<OidcKeySet>();
  for (const model::JsonIn& jwk : list->Elements()) {
    // Only keys marked for encryption are left out; "use" is optional, so a key without it is
    // kept.
    if (jwk.Kind() != model::JsonKind::Object || MemberText(jwk, "use") == "enc") continue;
    Key key{MemberText(jwk, "kid"), MemberText(jwk, "alg"), Family::Rsa, "", nullptr};
    const std::string kty = MemberText(jwk, "kty");
    try {
      if (kty == "RSA") {
        key.pkey = RsaKey(Base64UrlDecode(MemberText(jwk, "n")), Base64UrlDecode(MemberText(jwk, "e")));
      } else if (kty == "EC") {
        key.family = Family::Ecdsa;
        key.curve = MemberText(jwk, "crv");
        // The curve must be one from the algorithm table. For another curve, or another key type,
        // pkey stays null and the key is not added.
        for (const Algorithm& a : kAlgorithms)
          if (a.family == Family::Ecdsa && a.curve == key.curve)
            key.pkey = EcKey(key.curve, Base64UrlDecode(MemberText(jwk, "x")), Base64UrlDecode(MemberText(jwk, "y")),
                             a.coordinateSize);
      }
    } catch (const std::exception&) {
      continue;  // a malformed key is one that cannot verify anything
    }
    if (key.pkey) set->keys.push_back(std::move(key));
  }
  return set;
}

// The ids must match exactly. OidcKeySetCache::Get uses this to decide whether its stored set will
// do.
bool HasOidcKey(const OidcKeySet& keys, std::string_view keyId) {
  return std::any_of(keys.keys.begin(), keys.keys.end(), [&](const Key& k) { return k.kid == keyId; });
}

// The id comes from a header that nobody has verified yet, so it may serve to look up a key but
// proves nothing. It is empty when the token names none.
std::string IdTokenKeyId(std::string_view token) {
  const Parts parts = Split(token);
  std::string header;
  try {
    header = Base64UrlDecode(parts.header);
  } catch (const std::exception&) {
    throw Error("the ID token header is not base64url");
  }
  const model::JsonDocument doc(header);
  if (doc.Root().Kind() != model::JsonKind::Object) throw Error("the ID token header is not a JSON object");
  return MemberText(doc.Root(), "kid");
}

std::string VerifyIdToken(std::string_view token, const OidcKeySet& keys, const IdTokenCheck& check) {
  const Parts parts = Split(token);
  std::string header, payload, signature;
  try {
    header = Base64UrlDecode(parts.header);
    payload = Base64UrlDecode(parts.payload);
    signature = Base64UrlDecode(parts.signature);
  } catch (const std::exception&) {
    throw Error("the ID token is not base64url");
  }
  const model::JsonDocument headerDoc(header);
  const model::JsonIn h = headerDoc.Root();
  if (h.Kind() != model::JsonKind::Object) throw Error("the ID token header is not a JSON object");
  // "crit" lists extensions that a receiver must understand or else reject the token; none is
  // implemented here, so its mere presence is refused.
  if (h.Member("crit")) throw Error("the ID token header has critical extensions");
  const std::string alg = MemberText(h, "alg");
  const Algorithm* a = FindAlgorithm(alg);
  // With no configured list only RS256 is accepted, the default that OpenID Connect sets for ID
  // tokens.
  const std::vector<std::string> allowed =
      check.allowedAlgorithms.empty() ? std::vector<std::string>{"RS256"} : check.allowedAlgorithms;
  // The name comes from the token, so only its first 16 characters are repeated in the error.
  if (a == nullptr || std::find(allowed.begin(), allowed.end(), alg) == allowed.end())
    throw Error("the ID token algorithm \"" + alg.substr(0, 16) + "\" is not allowed");

  // The signature covers the encoded text as received, dot included: a header of 20 and a payload
  // of 50 characters give 71. Encoding the decoded parts anew could yield different bytes.
  const std::string_view input = token.substr(0, parts.header.size() + 1 + parts.payload.size());
  bool verified = false;
  if (a->family == Family::Hmac) {
    verified = VerifyHmac(*a, check.clientSecret, input, signature);
  } else {
    const std::string kid = MemberText(h, "kid");
    for (const Key& key : keys.keys) {
      // A "kid" in the header limits the search to keys with that id. Without one, each suitable
      // key is tried until one verifies.
      if ((!kid.empty() && key.kid != kid) || !Suits(key, *a)) continue;
      if ((verified = VerifyWithKey(key.pkey.get(), *a, input, signature))) break;
    }
  }
  if (!verified) throw Error("the ID token signature does not verify");

  // The claims are parsed only after the signature has been verified, so unsigned content does not
  // reach the checks below.
  const model::JsonDocument claimsDoc(payload);
  const model::JsonIn claims = claimsDoc.Root();
  if (claims.Kind() != model::JsonKind::Object) throw Error("the ID token claims are not a JSON object");
  if (MemberText(claims, "iss") != check.issuer) throw Error("the ID token issuer is not the provider's");
  if (!AudienceHolds(claims, check.clientId)) throw Error("the ID token audience does not hold the client id");
  const auto now = static_cast<double>(check.nowSeconds);
  const auto skew = static_cast<double>(kClockSkewSeconds);
  const auto exp = NumberClaim(claims, "exp");
  if (!exp) throw Error("the ID token has no expiry");
  // With a skew of 60 seconds, an expiry of 1000 holds while now is at most 1059 and fails at
  // 1060.
  if (!(*exp + skew > now)) throw Error("the ID token has expired");
  const auto nbf = NumberClaim(claims, "nbf");
  // The skew works the other way here: with 60 seconds, a start of 1000 is accepted from 940 on.
  // Unlike the expiry, this claim and "iat" may be absent.
  if (nbf && !(*nbf - skew <= now)) throw Error("the ID token is not valid yet");
  const auto iat = NumberClaim(claims, "iat");
  if (iat && !(*iat - skew <= now)) throw Error("the ID token is issued in the future");
  // Returns the decoded JSON, so the caller reads its claims from the very bytes that were
  // verified.
  return payload;
}

std::shared_ptr<const OidcKeySet> OidcKeySetCache::Get(const std::string& jwksUri, std::string_view keyId,
                                                       const std::function<std::string()>& fetch) {
  {
    tool::MutexLock guard(lock_);
    const auto it = sets_.find(jwksUri);
    // An empty key id accepts whatever set is stored. An id that the set lacks leads to a new
    // fetch, which picks up keys the provider has added since.
    if (it != sets_.end() && (keyId.empty() || HasOidcKey(*it->second, keyId))) return it->second;
  }
  // Runs without the lock, so a slow provider does not hold up other callers. Two callers may
  // therefore fetch the same set at once, and the later store wins. If this throws, the stored set
  // stays in place.
  auto fresh = ParseOidcKeySet(fetch());
  tool::MutexLock guard(lock_);
  sets_[jwksUri] = fresh;
  // Returned even if it still lacks the wanted key; VerifyIdToken then finds no match and refuses
  // the token.
  return fresh;
}

}  // namespace quarvel::service
