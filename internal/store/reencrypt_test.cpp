/*
 * Runs ReEncryptSecrets over rows whose secrets carry a readable prefix in place of real
 * encryption, so that a plain string comparison shows which key a value is under. Fill writes the
 * rows under "old:", and Stored reads the same secrets back for comparison before and after a run.
 * The failure cases break the run at decrypt, at encrypt and in the hook, and expect the stored
 * values to be unchanged each time.
 */
#include "internal/store/reencrypt.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/store/notify_test_rows.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

// Two recognisable "encryptions": a prefix that decrypt insists on.
entity::EncryptFunc Sealer(const std::string& prefix) {
  // Captured by value, because the returned function outlives the argument.
  return [prefix](const std::string& clear) { return prefix + clear; };
}
entity::DecryptFunc Opener(const std::string& prefix) {
  return [prefix](const entity::EncryptedSecret& stored) {
    // With a start position of 0, rfind can match only at the beginning: "old:x" passes and
    // "garbage" throws.
    if (stored.rfind(prefix, 0) != 0) throw Error("wrong key");
    return stored.substr(prefix.size());
  };
}

class ReEncryptTest : public StoreTest {
 protected:
  std::vector<testrows::StoredSecret> Fill(Store& s) {
    return s.Write(nullptr, [](Tx& tx) { return testrows::SecretRows(tx, Sealer("old:")); });
  }
  // Every secret as stored, in the order of the rows.
  std::vector<std::optional<std::string>> Stored(Store& s, const std::vector<testrows::StoredSecret>& secrets) {
    return s.Read(nullptr, [&](Tx& tx) {
      std::vector<std::optional<std::string>> out;
      for (const auto& secret : secrets) out.push_back(testrows::StoredText(tx, secret));
      return out;
    });
  }
};

TEST_P(ReEncryptTest, EverySecretColumnChangesAndNullsStayNull) {
  Store& s = OpenStore();
  const auto secrets = Fill(s);
  int hooks = 0;
  ReEncryptSecrets(s, Opener("old:"), Sealer("new:"), [&] { ++hooks; });
  EXPECT_EQ(hooks, 1);
  const auto stored = Stored(s, secrets);
  // A secret with the clear text "x" was stored as "old:x" and must now read "new:x". A column
  // missing from the list in reencrypt.cpp would still show "old:".
  for (std::size_t i = 0; i < secrets.size(); ++i) EXPECT_EQ(stored[i], "new:" + secrets[i].clear) << secrets[i].column;
  // Sixteen columns in eight tables, each with at least one secret.
  std::set<std::string> columns;
  // A set, so that several rows with the same column count once.
  for (const auto& secret : secrets) columns.insert(secret.table + "." + secret.column);
  EXPECT_EQ(columns.size(), 16u);
  s.Read(nullptr, [](Tx& tx) {
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM credential WHERE credential_id = 'cred-pw' AND "
                                      "encrypted_private_key IS NULL AND encrypted_passphrase IS NULL"),
              1);
    EXPECT_EQ(testrows::CountRows(tx, "SELECT count(*) FROM notifier WHERE notifier_id = 'slack' AND "
                                      "encrypted_email_notifier_smtp_password IS NULL"),
              1);
  });
}

TEST_P(ReEncryptTest, OneForeignValueInTheLastTableChangesNothing) {
  Store& s = OpenStore();
  const auto secrets = Fill(s);
  // The calendar column is processed last, so the other fifteen are already rewritten inside the
  // transaction when this value fails to decrypt.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE calendar SET encrypted_url_path = 'garbage' WHERE calendar_id = 'cal'"); });
  const auto before = Stored(s, secrets);
  try {
    ReEncryptSecrets(s, Opener("old:"), Sealer("new:"));
    FAIL() << "the re-encryption should fail";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "Unable to re-encrypt calendar.encrypted_url_path: decrypt row cal: wrong key");
  }
  EXPECT_EQ(Stored(s, secrets), before);

  // A failing encrypt and a failure just before the commit leave everything as it was too.
  const entity::EncryptFunc refuse = [](const std::string&) -> entity::EncryptedSecret { throw Error("no key"); };
  try {
    ReEncryptSecrets(s, Opener("old:"), refuse);
    FAIL() << "the re-encryption should fail";
  } catch (const Error& e) {
    // The bad calendar value is not reached: the first column already fails, after its decrypt has
    // succeeded.
    EXPECT_EQ(e.Text(), "Unable to re-encrypt auth_provider.encrypted_oidc_auth_provider_client_secret: encrypt row oidc: no key");
  }
  // Makes the last value readable again, so that the next run gets through all columns and reaches
  // the hook.
  s.Write(nullptr, [](Tx& tx) { tx.Exec("UPDATE calendar SET encrypted_url_path = 'old:x' WHERE calendar_id = 'cal'"); });
  const auto fixed = Stored(s, secrets);
  EXPECT_THROW(ReEncryptSecrets(s, Opener("old:"), Sealer("new:"), [] { throw Error("disk full"); }), Error);
  EXPECT_EQ(Stored(s, secrets), fixed);
}

TEST_P(ReEncryptTest, ADatabaseWithoutSecretsSucceeds) {
  Store& s = OpenStore();
  int hooks = 0;
  // With no rows each column ends after its select, yet the hook and the commit still run.
  ReEncryptSecrets(s, Opener("old:"), Sealer("new:"), [&] { ++hooks; });
  EXPECT_EQ(hooks, 1);
}

}  // namespace

QUARVEL_STORE_TEST_SUITE(ReEncryptTest);

}  // namespace quarvel::store
