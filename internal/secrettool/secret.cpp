/*
 * Turns secrets into the text that is stored and back again. Both directions hand PLAIN text
 * through untouched and refuse an unknown type before they look at the key. For AES, encryption
 * builds one string laid out as nonce, ciphertext and tag and stores its base64 form, and
 * decryption cuts the decoded string at the same offsets. A failure is thrown as an error whose
 * text names the step, with the cause wrapped inside where there is one.
 */
#include "internal/secrettool/secret.h"

#include <openssl/evp.h>

#include <memory>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::secrettool {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void CheckKeyConfigured(std::string_view aesKey) {
  if (aesKey.empty()) throw Error("AES encryption key is not configured");
}

// A missing key is told apart from one of the wrong length, so a 5-byte key reports "invalid key
// size 5". The result is a view of the caller's key, not a copy.
std::string_view Key(std::string_view aesKey) {
  CheckKeyConfigured(aesKey);
  if (aesKey.size() != 32) {
    const auto cause = std::make_exception_ptr(Error("invalid key size " + std::to_string(aesKey.size())));
    throw Wrap("Unable to create AES cipher", cause);
  }
  return aesKey;
}

CipherContext NewContext() {
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw Wrap("Unable to create GCM", std::make_exception_ptr(Error("out of memory")));
  return ctx;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

void UnknownType(std::string_view type) { throw Error("Unknown secret encryption type: " + std::string(type)); }

}  // namespace

std::string EncryptSecret(std::string_view clearText, std::string_view type, std::string_view aesKey) {
  if (type == kSecretPlain) return std::string(clearText);
  if (type != kSecretAes) UnknownType(type);
  const std::string_view key = Key(aesKey);
  std::string nonce;
  try {
    nonce = tool::RandomBytes(kNonceSize);
  } catch (...) {
    throw Wrap("Unable to generate nonce");
  }
  std::string out = nonce;
  // Sized up front because OpenSSL writes in place: "secret" takes 12 + 6 + 16 = 34 bytes, with
  // its tag at offset 18.
  out.resize(kNonceSize + clearText.size() + kTagSize);
  CipherContext ctx = NewContext();
  int len = 0;
  int finalLen = 0;
  // GCM ciphertext is as long as its clear text, and the tag can be fetched only after the final
  // step. The 12-byte nonce is OpenSSL's default for GCM, so no length is set.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), Bytes(out) + kNonceSize, &len, Bytes(clearText), static_cast<int>(clearText.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(out) + kNonceSize + len, &finalLen) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, Bytes(out) + kNonceSize + clearText.size()) != 1)
    throw Wrap("Unable to create GCM", std::make_exception_ptr(Error("encryption failed")));
  return tool::Base64Encode(out);
}

std::string DecryptSecret(std::string_view stored, std::string_view type, std::string_view aesKey) {
  if (type == kSecretPlain) return std::string(stored);
  if (type != kSecretAes) UnknownType(type);
  // Checked before decoding, so that a missing key is reported even when the stored text is not
  // base64.
  CheckKeyConfigured(aesKey);
  std::string data;
  try {
    data = tool::Base64Decode(stored);
  } catch (...) {
    throw Wrap("Unable to base64-decode encrypted secret");
  }
  const std::string_view key = Key(aesKey);
  if (data.size() < kNonceSize) throw Error("Encrypted secret is too short");
  // Also keeps the unsigned subtraction below from wrapping. Exactly 28 bytes gives n = 0, an
  // empty secret.
  if (data.size() < kNonceSize + kTagSize)
    throw Wrap("Unable to decrypt secret", std::make_exception_ptr(Error("message authentication failed")));
  const std::size_t n = data.size() - kNonceSize - kTagSize;
  std::string clear(n, '\0');
  std::string tag = data.substr(kNonceSize + n);
  CipherContext ctx = NewContext();
  int len = 0;
  int finalLen = 0;
  // The tag must be set before the final step, which compares it. The update has already written
  // unverified text by then, so clear is returned only when every call succeeded.
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(data)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), Bytes(clear), &len, Bytes(data) + kNonceSize, static_cast<int>(n)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, Bytes(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), Bytes(clear) + len, &finalLen) == 1;
  if (!ok) throw Wrap("Unable to decrypt secret", std::make_exception_ptr(Error("message authentication failed")));
  return clear;
}

}  // namespace quarvel::secrettool
