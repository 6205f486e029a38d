#pragma once
// The stored form of secrets: the clear text under "PLAIN"; under "AES" the base64 text of a
// 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte tag.
#include <optional>
#include <string>
#include <string_view>

#include "internal/srv/config/server_config.h"

namespace quarvel::secrettool {

std::string EncryptSecret(std::string_view clearText, std::string_view type,
                          const std::optional<config::AesSecretEncryption>& aes);
std::string DecryptSecret(std::string_view stored, std::string_view type,
                          const std::optional<config::AesSecretEncryption>& aes);

}  // namespace quarvel::secrettool
