/*
 * Runs the token service against a real store with two users, and uses login by token as the proof
 * that a token works or has ended. The cases cover creation and its refusals, the stability of the
 * digest, expiration, scoped and paged lists, and deletion by the owner, by another user and along
 * with the user. Refusals are compared with the service's sentinel errors.
 */
#include "internal/service/personal_access_token.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/service/login.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/user.h"
#include "internal/store/execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// Opens the service and creates the two users before each case. Users are addressed by position:
// users_[0] is ann and users_[1] is ben.
class PersonalAccessTokenServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for again
    // here; otherwise the service would be opened for a skipped case.
    if (IsSkipped()) return;
    s_ = &OpenService();
    for (const char* name : {"ann", "ben"}) {
      model::UserEdit e;
      e.enabledFg = true;
      e.fullName = name;
      e.internalUser = model::InternalUserEdit{name, std::string("pw")};
      users_.push_back(CreateInternalUser(*s_, e).userId);
    }
  }
  model::PersonalAccessTokenCreated Create(const model::UserId& owner, const std::string& name,
                                           std::optional<std::int64_t> expirationTs = std::nullopt) {
    // Without a time the token has no expiration, which is what most cases need.
    return CreatePersonalAccessToken(*s_, {name, expirationTs}, owner);
  }

  Service* s_ = nullptr;
  std::vector<model::UserId> users_;
};

TEST_P(PersonalAccessTokenServiceTest, CreatedValueIsShownOnceAndStoredAsItsDigest) {
  const auto a = Create(users_[0], "ci");
  // Same owner and same name on purpose: names need not be unique, and value and id must still
  // differ.
  const auto b = Create(users_[0], "ci");
  // 6 characters of prefix and 44 of random value make 50.
  ASSERT_EQ(a.personalAccessTokenValue.size(), 50u);
  EXPECT_TRUE(a.personalAccessTokenValue.starts_with("qvpat_"));
  EXPECT_NE(a.personalAccessTokenValue, b.personalAccessTokenValue);
  EXPECT_NE(a.personalAccessTokenId, b.personalAccessTokenId);
  EXPECT_FALSE(a.expirationTs.has_value());
  const auto row = store::ReadPersonalAccessTokenEntity(*store_, nullptr, a.personalAccessTokenId);
  EXPECT_EQ(row.PersonalAccessTokenHash, hashPersonalAccessToken(a.personalAccessTokenValue));
  // SHA-512 gives 64 bytes, written as two hexadecimal characters each: 128.
  EXPECT_EQ(row.PersonalAccessTokenHash.size(), 128u);
  EXPECT_EQ(ReadBackendUserFromPersonalAccessToken(*s_, a.personalAccessTokenValue).userId, users_[0]);
  // The value without its prefix is not the token.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromPersonalAccessToken(*s_, a.personalAccessTokenValue.substr(6)); }});

  const std::int64_t now = tool::NowNs();
  ExpectSentinel(ErrPatNameEmpty, {[&] { Create(users_[0], ""); }});
  // One nanosecond before a time already taken is certain to lie in the past when the service
  // reads its own clock.
  ExpectSentinel(ErrPatExpirationInPast, {[&] { Create(users_[0], "old", now - 1); }});
}

// A token stored by an earlier version is still found: its digest, SHA-512 in lower-case hex, was
// computed outside this code (printf %s TOKEN | sha512sum).
TEST_P(PersonalAccessTokenServiceTest, AStoredDigestOfAKnownTokenStillMatches) {
  // The prefix, then 10 digits, 26 lower-case and 8 upper-case letters: 6 + 44 = 50 characters,
  // the length of a created token.
  const std::string token = "qvpat_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  entity::PersonalAccessTokenEntity row;
  row.PersonalAccessTokenId = "known";
  row.UserId = users_[1];
  row.CreationTs = 1;
  row.Name = "stored earlier";
  row.PersonalAccessTokenHash =
      "405ef99a9dcdd13a3e4ca8023aee422ed67e775b0d842290be6415bb4d8322f9"
      "ef8d9c1a3ed372f9bef23a25296a5a992dc76067cc80683bf8060fd2132ea38d";
  // Written straight to the store, so that the digest above is the one looked up and not one
  // computed by the service. A change of algorithm, letter case or hashed text would make the
  // login below fail.
  store::CreatePersonalAccessTokenEntity(*store_, nullptr, row);
  EXPECT_EQ(ReadBackendUserFromPersonalAccessToken(*s_, token).userId, users_[1]);
}

TEST_P(PersonalAccessTokenServiceTest, AnExpiredTokenIsRefusedButStillListed) {
  // The time is in nanoseconds, so the token lives for one second. The first login has to happen
  // within it; the sleep of 1100 ms then passes the end with 100 ms to spare.
  const auto t = Create(users_[0], "short", tool::NowNs() + 1'000'000'000);
  EXPECT_EQ(ReadBackendUserFromPersonalAccessToken(*s_, t.personalAccessTokenValue).userId, users_[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromPersonalAccessToken(*s_, t.personalAccessTokenValue); }});
  // Expiration ends the login only. The row stays, so the owner can still see the token and delete
  // it.
  EXPECT_EQ(ReadPersonalAccessTokenReportBundle(*s_, tool::Context::Background(), {}, users_[0]).totalCount, 1);
}

TEST_P(PersonalAccessTokenServiceTest, ListsAreScopedAndDeletionIsTheOwnersOnly) {
  // The order of creation matters: the checks on newest first and on paging below rely on it.
  const auto ann1 = Create(users_[0], "one");
  const auto ann2 = Create(users_[0], "two");
  const auto ben = Create(users_[1], "ben's");

  model::PersonalAccessTokenFilter others;
  others.userId = users_[1];
  // The filter asks for ben's tokens while the restriction is ann. Both apply, and no row
  // satisfies both, so the list and its count are empty.
  const auto annSees = ReadPersonalAccessTokenReportBundle(*s_, tool::Context::Background(), others, users_[0]);
  EXPECT_TRUE(annSees.items.empty());
  EXPECT_EQ(annSees.totalCount, 0);
  const auto all = ReadPersonalAccessTokenReportBundle(*s_, tool::Context::Background(), {}, std::nullopt);
  ASSERT_EQ(all.items.size(), 3u);
  EXPECT_EQ(all.items[0].personalAccessTokenId, ben.personalAccessTokenId);  // newest first
  model::PersonalAccessTokenFilter page;
  // Ann's list, newest first, is "two", "one". Offset 1 skips "two" and limit 1 takes "one", while
  // totalCount still counts both.
  page.limit = 1;
  page.offset = 1;
  const auto second = ReadPersonalAccessTokenReportBundle(*s_, tool::Context::Background(), page, users_[0]);
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0].personalAccessTokenId, ann1.personalAccessTokenId);
  EXPECT_EQ(second.totalCount, 2);

  ExpectSentinel(ErrNotAllowed, {[&] { DeletePersonalAccessToken(*s_, ben.personalAccessTokenId, users_[0]); }});
  // The refused deletion must have left the token in place, so ben can still log in with it.
  EXPECT_EQ(ReadBackendUserFromPersonalAccessToken(*s_, ben.personalAccessTokenValue).userId, users_[1]);
  const model::PersonalAccessToken deleted = DeletePersonalAccessToken(*s_, ann2.personalAccessTokenId, users_[0]);
  EXPECT_EQ(deleted.name, "two");
  // A second deletion finds no row to compare owners with, so it reports a missing item and not a
  // refusal.
  ExpectSentinel(ErrItemNotFound, {[&] { DeletePersonalAccessToken(*s_, ann2.personalAccessTokenId, users_[0]); },
                                   [&] { ReadBackendUserFromPersonalAccessToken(*s_, ann2.personalAccessTokenValue); }});
  // A user's tokens go with the user.
  DeleteUser(*s_, users_[1]);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromPersonalAccessToken(*s_, ben.personalAccessTokenValue); }});
}

QUARVEL_STORE_TEST_SUITE(PersonalAccessTokenServiceTest);

}  // namespace
}  // namespace quarvel::service
