/*
 * Decides whether a forge call comes from a holder of the webhook's secret. ProofOf maps the
 * webhook type to the header and the form of its proof, and CheckForgeSender compares that header
 * with the secret itself or with the HMAC of the body bytes. A refusal comes back as text, while a
 * type without a proof and a failed HMAC throw.
 */
#include "internal/srv/webhooksrv/signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::webhooksrv {

namespace {

// How a forge presents its proof: the header, whether it carries the body's HMAC or the secret
// itself, and the text before the HMAC.
struct Proof {
  std::string_view header;
  bool hmac;
  std::string_view prefix;
};

Proof ProofOf(model::WebhookType type) {
  switch (type) {
    case model::WebhookType::Github:
      return {"X-Hub-Signature-256", true, "sha256="};
    case model::WebhookType::Gitlab:
      return {"X-Gitlab-Token", false, ""};
    case model::WebhookType::Gitea:
      return {"X-Gitea-Signature", true, ""};
    case model::WebhookType::Forgejo:
      return {"X-Forgejo-Signature", true, ""};
    // Has no proof to check, so it leaves the switch and reaches the throw.
    case model::WebhookType::Generic:
      break;
  }
  throw Error("No sender check for the webhook type " + std::string(model::ToString(type)));
}

}  // namespace

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest, &size) == nullptr)
    throw Error("HMAC-SHA256 failed");
  return tool::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::optional<std::string> CheckForgeSender(model::WebhookType type, std::string_view secret, const http::Headers& headers,
                                            std::string_view body) {
  const Proof proof = ProofOf(type);
  const std::string_view value = headers.Get(proof.header);
  // An empty header counts as a missing one. A bare "sha256=" passes here and fails in the
  // comparison below.
  if (value.empty() || !value.starts_with(proof.prefix)) {
    if (proof.prefix.empty()) return std::string(proof.header) + " header is missing";
    return "Valid " + std::string(proof.header) + " header is missing";
  }
  const std::string expected = proof.hmac ? HmacSha256Hex(secret, body) : std::string(secret);
  // The comparison is byte for byte against lower-case digits, so the same digest in capitals is
  // refused.
  if (tool::ConstantTimeEquals(value.substr(proof.prefix.size()), expected)) return std::nullopt;
  return std::string(proof.header) + " doesn't match with Secret token";
}

}  // namespace quarvel::webhooksrv
