/*
 * Checks the credential queries by writing rows to an opened store and reading them back. The
 * tests cover order, paging and counts, then which columns an update writes, then absent and
 * duplicate ids. Two small helpers build a row and turn report rows into short strings for
 * comparison.
 */
#include "internal/service/serviceerror/common.h"
#include "internal/store/credential.h"

#include <gtest/gtest.h>

#include "internal/store/store_test_fixture.h"

namespace quarvel::store {
namespace {

// Both secrets contain the id, so a value read back shows which row it came from.
// EncryptedPassword stays unset, which lets the update test check that an absent secret remains
// absent.
entity::CredentialEntity Credential(const std::string& id, const std::string& name) {
  entity::CredentialEntity e;
  e.CredentialId = id;
  e.CreationTs = 100;
  e.UpdateTs = 100;
  e.CredentialType = model::CredentialType::PrivatePassphrase;
  e.Name = name;
  e.EncryptedPrivateKey = "enc-key-" + id;
  e.EncryptedPassphrase = "enc-pass-" + id;
  return e;
}

// The id is joined to the name because names may repeat: "alpha" alone would not tell c2 from c4.
std::vector<std::string> CredentialNames(const std::vector<entity::CredentialReportEntity>& rows) {
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.Name + "/" + r.CredentialId);
  return names;
}

class CredentialStoreTest : public StoreTest {};

TEST_P(CredentialStoreTest, ListIsOrderedByNameAndPaged) {
  Store& s = OpenStore();
  // The rows go in out of name order, so insertion order cannot pass for sorting.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"c1", "zeta"}, {"c2", "alpha"}, {"c3", "mid"}, {"c4", "alpha"}})
    CreateCredentialEntity(s, nullptr, Credential(id, name));

  const auto all = ReadCredentialReportEntities(s, tool::Context::Background(), nullptr, {});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Name, "alpha");  // two credentials may share a name
  EXPECT_EQ(all[1].Name, "alpha");
  EXPECT_EQ(all[2].Name, "mid");
  EXPECT_EQ(all[3].Name, "zeta");
  EXPECT_EQ(all[3].CredentialType, model::CredentialType::PrivatePassphrase);

  model::CredentialFilter page;
  // In name order the rows are alpha, alpha, mid, zeta. Skipping two passes both alphas, whose
  // order among themselves is not fixed, so the page has one possible result.
  page.limit = 2;
  page.offset = 2;
  EXPECT_EQ(CredentialNames(ReadCredentialReportEntities(s, tool::Context::Background(), nullptr, page)), (std::vector<std::string>{"mid/c3", "zeta/c1"}));
  // The count ignores limit and offset: four rows match, though the page holds two.
  EXPECT_EQ(ReadCredentialReportEntityCount(s, tool::Context::Background(), nullptr, page), 4);

  model::CredentialFilter one;
  one.credentialId = "c3";
  EXPECT_EQ(CredentialNames(ReadCredentialReportEntities(s, tool::Context::Background(), nullptr, one)), (std::vector<std::string>{"mid/c3"}));
  EXPECT_EQ(ReadCredentialReportEntityCount(s, tool::Context::Background(), nullptr, one), 1);
  DeleteCredentialEntity(s, nullptr, "c3");
  EXPECT_TRUE(ReadCredentialReportEntities(s, tool::Context::Background(), nullptr, one).empty());
  EXPECT_EQ(ReadCredentialReportEntityCount(s, tool::Context::Background(), nullptr, one), 0);
}

TEST_P(CredentialStoreTest, UpdateKeepsTypeAndCreationAndWritesTheGivenSecrets) {
  Store& s = OpenStore();
  CreateCredentialEntity(s, nullptr, Credential("c1", "old"));

  entity::CredentialEntity e = ReadCredentialEntity(s, tool::Context::Background(), nullptr, "c1");
  // Only the name is given. The three empty secrets must leave the stored ones as they are, which
  // the checks on the row read back confirm.
  const model::CredentialEdit edit{"new", std::nullopt, std::nullopt, std::nullopt};
  e.LoadEdit(&edit);
  e.UpdateTs = 200;
  e.CreationTs = 999;                              // never written
  e.CredentialType = model::CredentialType::Password;  // never written
  UpdateCredentialEntity(s, nullptr, e);

  const entity::CredentialEntity back = ReadCredentialEntity(s, tool::Context::Background(), nullptr, "c1");
  EXPECT_EQ(back.Name, "new");
  EXPECT_EQ(back.UpdateTs, 200);
  EXPECT_EQ(back.CreationTs, 100);
  EXPECT_EQ(back.CredentialType, model::CredentialType::PrivatePassphrase);
  EXPECT_EQ(back.EncryptedPrivateKey, "enc-key-c1");
  EXPECT_EQ(back.EncryptedPassphrase, "enc-pass-c1");
  EXPECT_EQ(back.EncryptedPassword, std::nullopt);

  e = back;
  e.EncryptedPassphrase = std::nullopt;  // a caller that clears a secret stores NULL
  UpdateCredentialEntity(s, nullptr, e);
  EXPECT_EQ(ReadCredentialEntity(s, tool::Context::Background(), nullptr, "c1").EncryptedPassphrase, std::nullopt);
}

TEST_P(CredentialStoreTest, MissingIdsAndDuplicateKeys) {
  Store& s = OpenStore();
  // The second pass shows that a failed read does not change how the next one behaves.
  for (int i = 0; i < 2; ++i) {
    try {
      ReadCredentialEntity(s, tool::Context::Background(), nullptr, "nope");
      // FAIL returns from the test, so a read that throws nothing cannot pass unnoticed.
      FAIL() << "expected not found";
    } catch (const Error& e) {
      EXPECT_TRUE(Is(e, serviceerror::ErrItemNotFound));
    }
  }
  UpdateCredentialEntity(s, nullptr, Credential("nope", "x"));  // no row, no error
  DeleteCredentialEntity(s, nullptr, "nope");
  CreateCredentialEntity(s, nullptr, Credential("c1", "a"));
  // The id is the key, so a second c1 is refused even under another name, and the count below
  // stays at 1.
  EXPECT_ANY_THROW(CreateCredentialEntity(s, nullptr, Credential("c1", "b")));
  EXPECT_EQ(ReadCredentialReportEntityCount(s, tool::Context::Background(), nullptr, {}), 1);
}

QUARVEL_STORE_TEST_SUITE(CredentialStoreTest);

}  // namespace
}  // namespace quarvel::store
