#pragma once
// The stored form of secrets: the clear text under "PLAIN"; under "AES" the base64 text of a
// 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte tag.
#include <string>
#include <string_view>

namespace quarvel::secrettool {

// The stored forms, by the names the configuration gives them.
inline constexpr const char* kSecretPlain = "PLAIN";
inline constexpr const char* kSecretAes = "AES";

// aesKey: the 32 bytes of the AES key; empty when none is configured, which is enough for PLAIN.
std::string EncryptSecret(std::string_view clearText, std::string_view type, std::string_view aesKey);
std::string DecryptSecret(std::string_view stored, std::string_view type, std::string_view aesKey);

}  // namespace quarvel::secrettool
