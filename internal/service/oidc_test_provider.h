#pragma once
// A small OpenID provider for tests, on a loopback port: its discovery document, its key set, a
// token endpoint that answers the ID token the test sets, and a userinfo endpoint. It signs
// tokens with its own RSA (RS256, PS256) and EC (ES256) keys, or with any key a test gives.
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <ctime>
#include <mutex>
#include <string>

#include "apiV1/modelV1/json.h"
#include "internal/tool/tool.h"
#include "test/fake_http_server.h"

namespace quarvel::service::oidctest {

inline std::string B64Url(std::string_view bytes) {
  std::string t = tool::Base64Encode(bytes);
  for (char& c : t) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!t.empty() && t.back() == '=') t.pop_back();
  return t;
}

inline std::string Param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// A signature of input with the key (RSA PKCS#1, RSA-PSS or ECDSA in the JWS r||s form).
inline std::string Sign(EVP_PKEY* key, const std::string& alg, const std::string& input) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  EVP_DigestSignInit(md, &pctx, EVP_sha256(), nullptr, key);
  if (alg == "PS256") {
    EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
    EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
  }
  std::size_t size = 0;
  EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()), input.size());
  std::string sig(size, '\0');
  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &size, reinterpret_cast<const unsigned char*>(input.data()),
                 input.size());
  sig.resize(size);
  EVP_MD_CTX_free(md);
  if (alg != "ES256") return sig;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data() + 32), 32);
  ECDSA_SIG_free(es);
  return raw;
}

inline std::string HmacSha256(const std::string& key, const std::string& input) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &length);
  return std::string(reinterpret_cast<const char*>(mac), length);
}

class Provider {
 public:
  Provider() : rsa_(EVP_RSA_gen(2048)), ec_(EVP_EC_gen("P-256")) {
    server_->Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Discovery(), "application/json");
    });
    server_->Get("/jwks", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_);
      ++jwksFetches;
      res.set_content(Jwks(), "application/json");
    });
    server_->Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      server_.Record(req);
      std::lock_guard lock(m_);
      res.status = tokenStatus;
      res.set_content(tokenBody.empty() ? "{\"access_token\":\"at-1\",\"token_type\":\"Bearer\",\"id_token\":\"" + idToken + "\"}"
                                        : tokenBody,
                      "application/json");
    });
    server_->Get("/me", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      res.status = req.get_header_value("Authorization") == "Bearer at-1" ? 200 : 401;
      res.set_content(userinfo, "application/json");
    });
    server_.Start();
  }
  ~Provider() {
    EVP_PKEY_free(rsa_);
    EVP_PKEY_free(ec_);
  }

  std::string Issuer() const { return server_.Url(); }
  std::string DiscoveryUrl() const { return Issuer() + "/.well-known/openid-configuration"; }

  std::string Discovery() {
    std::lock_guard lock(m_);
    return "{\"issuer\":\"" + Issuer() + "\",\"authorization_endpoint\":\"" + Issuer() + "/auth\",\"token_endpoint\":\"" +
           Issuer() + "/token\",\"userinfo_endpoint\":\"" + Issuer() + "/me\",\"jwks_uri\":\"" + Issuer() +
           "/jwks\",\"id_token_signing_alg_values_supported\":" + algorithms + "}";
  }
  std::string Jwks() const {
    const std::string pub = [&] {
      unsigned char buf[65];
      std::size_t n = 0;
      EVP_PKEY_get_octet_string_param(ec_, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &n);
      return std::string(reinterpret_cast<const char*>(buf), n);
    }();
    return "{\"keys\":[{\"kty\":\"RSA\",\"kid\":\"" + rsaKid + "\",\"use\":\"sig\",\"n\":\"" + B64Url(Param(rsa_, "n")) +
           "\",\"e\":\"" + B64Url(Param(rsa_, "e")) + "\"},{\"kty\":\"EC\",\"kid\":\"ec-1\",\"crv\":\"P-256\",\"x\":\"" +
           B64Url(pub.substr(1, 32)) + "\",\"y\":\"" + B64Url(pub.substr(33, 32)) + "\"}]}";
  }

  // The standard claims for the client, valid from now for an hour, with the subject (JSON), the
  // name when not empty, and the extra members.
  std::string Claims(const std::string& clientId, const std::string& extra = "", const std::string& sub = "\"alice\"",
                     const std::string& name = "Alice Doe") const {
    const long now = static_cast<long>(std::time(nullptr));
    return "{\"iss\":\"" + Issuer() + "\",\"sub\":" + sub + ",\"aud\":\"" + clientId + "\",\"iat\":" +
           std::to_string(now) + ",\"exp\":" + std::to_string(now + 3600) +
           (name.empty() ? "" : ",\"name\":\"" + name + "\"") + extra + "}";
  }
  // A compact JWT of the header and claims; alg RS256, PS256 or ES256 with the provider's keys
  // (another key with signer), HS256 with hmacKey, none unsigned.
  std::string Token(const std::string& alg, const std::string& claims, const std::string& hmacKey = "",
                    EVP_PKEY* signer = nullptr) const {
    std::string header = "{\"alg\":\"" + alg + "\"";
    if (alg == "RS256" || alg == "PS256") header += ",\"kid\":\"" + rsaKid + "\"";
    if (alg == "ES256") header += ",\"kid\":\"ec-1\"";
    const std::string input = B64Url(header + "}") + "." + B64Url(claims);
    if (alg == "none") return input + ".";
    if (alg == "HS256") return input + "." + B64Url(HmacSha256(hmacKey, input));
    return input + "." + B64Url(Sign(signer != nullptr ? signer : alg == "ES256" ? ec_ : rsa_, alg, input));
  }
  // A new RSA key under a new key id (the provider rotated its keys).
  void RotateRsaKey() {
    EVP_PKEY_free(rsa_);
    rsa_ = EVP_RSA_gen(2048);
    rsaKid = "rsa-" + std::to_string(++rotations_);
  }
  void Set(std::string token) {
    std::lock_guard lock(m_);
    idToken = std::move(token);
  }
  test::SeenRequest LastTokenRequest() { return server_.Last(); }

  std::mutex m_;
  std::string algorithms = "[\"RS256\",\"PS256\",\"ES256\"]";
  std::string idToken;
  std::string tokenBody;  // when set, answered instead of the ID token's answer
  int tokenStatus = 200;
  std::string userinfo = "{\"sub\":\"alice\",\"name\":\"Alice Doe\"}";
  int jwksFetches = 0;
  std::string rsaKid = "rsa-0";

 private:
  test::FakeHttpServer server_;
  EVP_PKEY* rsa_;
  EVP_PKEY* ec_;
  int rotations_ = 0;
};

}  // namespace quarvel::service::oidctest
