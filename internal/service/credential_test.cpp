/*
 * Runs the credential service against a test store and checks three things: which keys each type
 * accepts, which secrets a create keeps, and what an update leaves untouched. Refusals are
 * expressed as lambdas given to ExpectSentinel together with the expected error. Where the
 * returned model does not show enough, the tests read the stored entity through Row and look at
 * its encrypted columns.
 */
#include "internal/service/credential.h"

#include <gtest/gtest.h>

#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/sshManager/test_keys.h"
#include "internal/store/credential.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using model::CredentialType;
using store::tasktest::ExpectSentinel;

class CredentialServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this test the code
    // below would go on with a fixture that was not prepared.
    if (IsSkipped()) return;
    UseAesSecretEncryption();
    s_ = &OpenService();
  }
  // The name is padded on purpose: each successful create also exercises trimming, and the tests
  // expect "cred" back.
  static model::CredentialNew New(CredentialType type, std::optional<std::string> password,
                                  std::optional<std::string> key, std::optional<std::string> passphrase) {
    model::CredentialNew c;
    c.credentialType = type;
    c.name = " cred ";
    c.password = std::move(password);
    c.privateKey = std::move(key);
    c.passphrase = std::move(passphrase);
    return c;
  }
  // Goes past the service to the store, since the encrypted columns can only be inspected on the
  // entity.
  entity::CredentialEntity Row(const model::CredentialId& id) { return store::ReadCredentialEntity(*store_, tool::Context::Background(), nullptr, id); }

  // Set in SetUp from a reference and not deleted here; it stays null when the test is skipped.
  Service* s_ = nullptr;
};

TEST_P(CredentialServiceTest, KeysOpenExactlyAsTheirTypeSays) {
  struct Key {
    std::string name, type;
    bool pem;
    std::string passphrase;
  };
  // Three key formats, each once without and once with a passphrase, so both branches of the loop
  // run for every format.
  const Key keys[] = {{"ed", "ed25519", false, ""},   {"edp", "ed25519", false, "pass-phrase1"},
                      {"rsa", "rsa", false, ""},      {"rsap", "rsa", false, "pass-phrase1"},
                      {"rsapem", "rsa", true, ""},    {"rsapemp", "rsa", true, "pass-phrase1"}};
  for (const Key& k : keys) {
    const std::string text = sshManager::testkeys::MakeKey(dir_, k.name, k.type, k.pem, k.passphrase);
    const bool protectedKey = !k.passphrase.empty();
    // PRIVATE: only an unprotected key.
    const auto asPrivate = [&] { return CreateCredential(*s_, New(CredentialType::Private, std::nullopt, text, std::nullopt)); };
    // PRIVATE_PASSPHRASE: only a protected key with its own passphrase.
    const auto withPassphrase = [&](const std::string& p) {
      return CreateCredential(*s_, New(CredentialType::PrivatePassphrase, std::nullopt, text, p));
    };
    if (protectedKey) {
      // A protected key is refused both without a passphrase and with the wrong one; only its own
      // opens it.
      ExpectSentinel(ErrInvalidKeyContent, {asPrivate, [&] { withPassphrase("wrong-phrase"); }});
      const model::Credential c = withPassphrase(k.passphrase);
      EXPECT_EQ(c.credentialType, CredentialType::PrivatePassphrase) << k.name;
    } else {
      // A passphrase given for an unprotected key is an error, not something to ignore.
      ExpectSentinel(ErrInvalidKeyContent, {[&] { withPassphrase("pass-phrase1"); }});
      EXPECT_EQ(asPrivate().name, "cred") << k.name;
    }
  }
  // The text is not blank, so it gets past TrimmedKey and is refused by the key check itself,
  // hence this error and not the empty-content one.
  ExpectSentinel(ErrInvalidKeyContent,
                 {[&] { CreateCredential(*s_, New(CredentialType::Private, std::nullopt, "not a key", std::nullopt)); }});
}

TEST_P(CredentialServiceTest, CreateChecksAndStoresOnlyTheSecretsOfItsType) {
  const std::string key = sshManager::testkeys::MakeKey(dir_, "k", "ed25519", false, "");
  ExpectSentinel(ErrCredentialNameEmpty, {[&] {
                   auto c = New(CredentialType::Password, "pw", std::nullopt, std::nullopt);
                   // Blanks and a tab trim to nothing, so the name is refused although the
                   // password is valid.
                   c.name = " \t ";
                   CreateCredential(*s_, c);
                 }});
  // In order: an empty password; a key sent where the type wants a password; a key of newlines
  // only, which trims to nothing; and a valid key with an empty passphrase, refused before the key
  // is tried.
  ExpectSentinel(ErrCredentialContentEmpty,
                 {[&] { CreateCredential(*s_, New(CredentialType::Password, "", std::nullopt, std::nullopt)); },
                  [&] { CreateCredential(*s_, New(CredentialType::Password, std::nullopt, key, std::nullopt)); },
                  [&] { CreateCredential(*s_, New(CredentialType::Private, std::nullopt, "\n \n", std::nullopt)); },
                  [&] { CreateCredential(*s_, New(CredentialType::PrivatePassphrase, std::nullopt, key, "")); }});
  ExpectSentinel(ErrUnknownCredentialType,
                 {[&] { CreateCredential(*s_, New(CredentialType::Unknown, "pw", std::nullopt, std::nullopt)); }});

  // A password of blanks is taken as given; the other secrets of the request are dropped.
  const model::Credential pw = CreateCredential(*s_, New(CredentialType::Password, "  ", key, "x"));
  const entity::CredentialEntity pwRow = Row(pw.credentialId);
  ASSERT_TRUE(pwRow.EncryptedPassword);
  EXPECT_NE(pwRow.EncryptedPassword, "  ") << "stored encrypted";
  EXPECT_FALSE(pwRow.EncryptedPrivateKey);
  EXPECT_FALSE(pwRow.EncryptedPassphrase);

  // A key between blank lines is stored trimmed.
  const model::Credential k = CreateCredential(*s_, New(CredentialType::Private, "pw", "\n\n" + key + "\n\n", "x"));
  // The request also carried "pw" and "x", which this type does not use, so neither column may be
  // filled.
  EXPECT_FALSE(Row(k.credentialId).EncryptedPassword);
  EXPECT_FALSE(Row(k.credentialId).EncryptedPassphrase);
}

TEST_P(CredentialServiceTest, UpdateKeepsWhatItLeavesOut) {
  const std::string key = sshManager::testkeys::MakeKey(dir_, "kp", "ed25519", false, "pass-phrase1");
  const model::Credential pw = CreateCredential(*s_, New(CredentialType::Password, "pw", std::nullopt, std::nullopt));
  // Kept so that the encrypted column can be compared after the rename; an equal value shows the
  // update did not replace it.
  const entity::CredentialEntity before = Row(pw.credentialId);

  model::CredentialEdit rename;
  rename.name = "renamed";
  EXPECT_EQ(UpdateCredential(*s_, pw.credentialId, rename).name, "renamed");
  EXPECT_EQ(Row(pw.credentialId).EncryptedPassword, before.EncryptedPassword);

  model::CredentialEdit empty = rename;
  // The name differs from the stored one as well, so a partly applied update would show up in the
  // check of Name below.
  empty.name = "other";
  empty.password = "";
  ExpectSentinel(ErrCredentialContentEmpty, {[&] { UpdateCredential(*s_, pw.credentialId, empty); }});
  EXPECT_EQ(Row(pw.credentialId).Name, "renamed") << "a refused update changes nothing";

  const model::Credential kp = CreateCredential(*s_, New(CredentialType::PrivatePassphrase, std::nullopt, key, "pass-phrase1"));
  // Without a key there is nothing in the request to try the passphrase on, so even the right
  // passphrase is refused as missing content.
  model::CredentialEdit passphraseOnly = rename;
  passphraseOnly.passphrase = "pass-phrase1";
  ExpectSentinel(ErrCredentialContentEmpty, {[&] { UpdateCredential(*s_, kp.credentialId, passphraseOnly); }});
  // This pair is complete and therefore reaches the key check, where "pass-phrase2" fails to open
  // a key made with "pass-phrase1".
  model::CredentialEdit wrong = rename;
  wrong.privateKey = key;
  wrong.passphrase = "pass-phrase2";
  ExpectSentinel(ErrInvalidKeyContent, {[&] { UpdateCredential(*s_, kp.credentialId, wrong); }});
  // Each function that takes an id must report an unknown one with the same error.
  ExpectSentinel(ErrItemNotFound, {[&] { UpdateCredential(*s_, "nope", rename); }, [&] { DeleteCredential(*s_, "nope"); },
                                   [&] { ReadCredential(*s_, tool::Context::Background(), "nope"); }, [&] { ReadCredentialReport(*s_, tool::Context::Background(), "nope"); }});

  // The two are pw and kp: the refused updates and the failed delete added and removed nothing.
  // The name "cred" on the next line also shows that the refused updates of kp did not rename it.
  EXPECT_EQ(ReadCredentialReportBundle(*s_, tool::Context::Background(), {}).items.size(), 2u);
  EXPECT_EQ(DeleteCredential(*s_, kp.credentialId).name, "cred");
  EXPECT_EQ(ReadCredentialReportBundle(*s_, tool::Context::Background(), {}).items.size(), 1u);
}

// TEST_P bodies run only once their suite is instantiated with parameters.
QUARVEL_STORE_TEST_SUITE(CredentialServiceTest);

}  // namespace
}  // namespace quarvel::service
