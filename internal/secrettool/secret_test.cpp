/*
 * Checks the stored form of secrets from four sides: plain text passing through, AES round trips
 * with their size, fixed vectors, and the exact text of each failure. The failure cases are a
 * table of calls and expected messages, run through one helper that turns a thrown exception into
 * its text.
 */
#include "internal/secrettool/secret.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/tool.h"

namespace quarvel::secrettool {
namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

// A call that does not throw gives "no failure", so a case that wrongly succeeds shows up as a
// text mismatch.
std::string FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Secret, PlainKeepsTheText) {
  for (const char* s : {"", "p@ss w0rd", "é"}) {
    EXPECT_EQ(EncryptSecret(s, "PLAIN", ""), s);
    EXPECT_EQ(DecryptSecret(s, "PLAIN", ""), s);
  }
}

TEST(Secret, AesRoundTripAndLayout) {
  for (const std::string& s : std::vector<std::string>{"", "secret", std::string(1000, 'x')}) {
    const std::string a = EncryptSecret(s, "AES", kKey);
    const std::string b = EncryptSecret(s, "AES", kKey);
    // Each call draws its own nonce, so the same text under the same key is stored differently.
    EXPECT_NE(a, b);
    // Padded base64 uses 4 characters per started group of 3 bytes: "secret" makes 28 + 6 = 34
    // bytes, 12 groups, 48 characters.
    EXPECT_EQ(a.size(), 4 * ((28 + s.size() + 2) / 3));
    EXPECT_EQ(DecryptSecret(a, "AES", kKey), s);
    EXPECT_EQ(DecryptSecret(b, "AES", kKey), s);
  }
  EXPECT_EQ(EncryptSecret("", "AES", kKey).size(), 40u);
}

// Encryption picks a random nonce and cannot be compared with a fixed result, so the vectors are
// checked through decryption.
TEST(Secret, KnownAnswer) {
  // AES-256-GCM with a zero key and nonce over an empty text: the tag of the published test vector.
  const std::string zero(32, '\0');
  const std::string stored = tool::Base64Encode(std::string(12, '\0') +
                                                "\x53\x0f\x8a\xfb\xc7\x45\x36\xb9\xa9\x63\xb4\xf1\xc4\xcb\x73\x8b");
  EXPECT_EQ(DecryptSecret(stored, "AES", zero), "");
  // Zero key and nonce over 16 zero bytes: ciphertext cea7403d4d606b6e074ec5d3baf39d18, tag d0d1c8a799996bf0265b98b5d48ab919.
  const std::string stored16 = tool::Base64Encode(
      std::string(12, '\0') + "\xce\xa7\x40\x3d\x4d\x60\x6b\x6e\x07\x4e\xc5\xd3\xba\xf3\x9d\x18" +
      "\xd0\xd1\xc8\xa7\x99\x99\x6b\xf0\x26\x5b\x98\xb5\xd4\x8a\xb9\x19");
  EXPECT_EQ(DecryptSecret(stored16, "AES", zero), std::string(16, '\0'));
}

TEST(Secret, Failures) {
  const std::string stored = EncryptSecret("secret", "AES", kKey);
  std::string tampered = tool::Base64Decode(stored);
  // Byte 14 follows the 12-byte nonce and is the third byte of the ciphertext. The length stays
  // right, so only the tag check can notice the change.
  tampered[14] ^= 1;
  const std::string other(32, 'k');
  // The lambdas hold references to the locals above and run before these go out of scope. The
  // inputs of 11 and 20 bytes fall on either side of the nonce size, and "aes" shows that the type
  // is case-sensitive. In "not base64!" the space is byte 3.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { DecryptSecret(stored, "AES", other); }, "Unable to decrypt secret: message authentication failed"},
      {[&] { DecryptSecret(tool::Base64Encode(tampered), "AES", kKey); }, "Unable to decrypt secret: message authentication failed"},
      {[&] { DecryptSecret("not base64!", "AES", kKey); }, "Unable to base64-decode encrypted secret: illegal base64 data at input byte 3"},
      {[&] { DecryptSecret(tool::Base64Encode(std::string(11, 'a')), "AES", kKey); }, "Encrypted secret is too short"},
      {[&] { DecryptSecret(tool::Base64Encode(std::string(20, 'a')), "AES", kKey); }, "Unable to decrypt secret: message authentication failed"},
      {[&] { EncryptSecret("x", "aes", kKey); }, "Unknown secret encryption type: aes"},
      {[&] { DecryptSecret("x", "aes", kKey); }, "Unknown secret encryption type: aes"},
      {[&] { EncryptSecret("x", "AES", ""); }, "AES encryption key is not configured"},
      {[&] { DecryptSecret(stored, "AES", ""); }, "AES encryption key is not configured"},
      {[&] { EncryptSecret("x", "AES", "short"); }, "Unable to create AES cipher: invalid key size 5"},
  };
  for (const auto& [call, want] : cases) EXPECT_EQ(FailureOf(call), want);
  // A stored AES text read under PLAIN comes back unchanged.
  EXPECT_EQ(DecryptSecret(stored, "PLAIN", ""), stored);
}

}  // namespace
}  // namespace quarvel::secrettool
