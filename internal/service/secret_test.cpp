/*
 * Checks how optional secrets decrypt under AES encryption and what a failure leaves in the log. A
 * single table drives the cases, and the log is then searched as a whole.
 */
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"

#include <gtest/gtest.h>

#include "internal/service/service_test_fixture.h"

namespace quarvel::service {
namespace {

// Secrets touch no database: one backend is enough.
class SecretTest : public ServiceTest {};

// Tells an absent secret, which gives no text, from a sealed empty text, which gives "".
TEST_P(SecretTest, NullableSecretsDecryptToOptionalText) {
  UseAesSecretEncryption();
  Service& s = OpenService();
  const entity::EncryptedSecret sealed = EncryptSecret(s, "p@ss");
  // Drops what the start-up and the first encryption wrote, so the count at the end covers the
  // table alone.
  log_.clear();

  struct Case {
    const char* name;
    std::optional<entity::EncryptedSecret> stored;
    std::optional<std::string> clear;
    bool fails;
  };
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, false},
      {"sealed", sealed, "p@ss", false},
      {"empty text sealed", EncryptSecret(s, ""), "", false},
      {"not a sealed box", "bm90IHNlYWxlZA==", std::nullopt, true},
      {"empty but present", "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(DecryptNullEncyptedSecretToJson(s, c.stored), c.clear);
      // Reached only when nothing was thrown, so a case marked as failing that decrypts after all
      // is caught here.
      EXPECT_FALSE(c.fails);
    } catch (const Error& e) {
      EXPECT_TRUE(c.fails) << e.Text();
      EXPECT_TRUE(Is(e, serviceerror::ErrDecryptSecret)) << e.Text();
    }
  }
  // Only the two failures are logged, each with its cause; never the clear text.
  std::size_t logged = 0;
  // Starts each search one character after the last hit, so every occurrence is counted once.
  for (auto at = log_.find("Unable to decrypt secret"); at != std::string::npos; at = log_.find("Unable to decrypt secret", at + 1))
    ++logged;
  EXPECT_EQ(logged, 2u) << log_;
  EXPECT_EQ(log_.find("p@ss"), std::string::npos) << log_;
}

INSTANTIATE_TEST_SUITE_P(Backends, SecretTest, ::testing::Values(store::Backend::Sqlite), store::BackendName);

}  // namespace
}  // namespace quarvel::service
