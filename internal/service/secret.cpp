/*
 * Passes texts to secrettool with the encryption type and AES key of the server configuration,
 * which are read anew at each call. Both directions use the same two settings.
 */
#include "internal/service/secret.h"

#include "internal/secrettool/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/srv/config/server_config.h"

namespace quarvel::service {

entity::EncryptedSecret EncryptSecret(const Service& s, const std::string& clearText) {
  try {
    return secrettool::EncryptSecret(clearText, s.serverConfig.SecretEncryptionType(), s.serverConfig.AesKey());
  } catch (const std::exception& e) {
    s.log.Error("Unable to encrypt secret", {{"error", e}});
    throw Error(serviceerror::ErrEncryptSecret);
  }
}

// A failure leaves two log entries: EncryptSecret writes the real cause at ERROR, then this adds
// the caller's message at WARN, where the logged error is already the fixed one. The rethrow
// passes that same error on.
entity::EncryptedSecret EncryptSecretOrWarn(const Service& s, const std::string& clearText, std::string_view warning) {
  try {
    return EncryptSecret(s, clearText);
  } catch (const std::exception& e) {
    s.log.Warn(warning, {{"error", e}});
    throw;
  }
}

std::string DecryptSecret(const Service& s, const entity::EncryptedSecret& stored) {
  try {
    return secrettool::DecryptSecret(stored, s.serverConfig.SecretEncryptionType(), s.serverConfig.AesKey());
  } catch (const std::exception& e) {
    s.log.Error("Unable to decrypt secret", {{"error", e}});
    throw Error(serviceerror::ErrDecryptSecret);
  }
}

// Only an absent value skips decryption. Stored text that is present but empty still goes to
// DecryptSecret and can fail there.
std::optional<std::string> DecryptNullEncyptedSecretToJson(const Service& s, const std::optional<entity::EncryptedSecret>& stored) {
  if (!stored) return std::nullopt;
  return DecryptSecret(s, *stored);
}

}  // namespace quarvel::service
