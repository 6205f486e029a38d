#include "internal/service/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "internal/service/profile.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/sentinels.h"
#include "internal/service/token.h"
#include "internal/service/user.h"
#include "internal/store/execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using namespace std::chrono_literals;
using store::tasktest::ExpectSentinel;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kHourNs = 3600LL * 1'000'000'000;

class LoginServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    s_ = &OpenService();  // with its default administrator "admin", password "brisket"
  }
  model::User AddUser(const std::string& name, const std::string& password) {
    model::UserEdit e;
    e.enabledFg = true;
    e.fullName = "User " + name;
    e.internalUser = model::InternalUserEdit{name, password};
    return CreateInternalUser(*s_, e);
  }
  // The failure of a login, and how long it took.
  Clock::duration FailedLogin(const std::string& name, const std::string& password) {
    const auto start = Clock::now();
    ExpectSentinel(ErrItemNotFound, {[&] { ReadUserFromUserNameAndPassword(*s_, name, password); }});
    return Clock::now() - start;
  }
  std::vector<std::string> StoredTokenIds() {
    std::vector<std::string> ids;
    RawDatabase()->Session()->Query("SELECT token_id FROM token ORDER BY token_id", {},
                                    [&](const store::Row& row) { ids.push_back(row.Text(0)); });
    return ids;
  }

  Service* s_ = nullptr;
};

TEST_P(LoginServiceTest, PasswordLoginFindsOnlyTheExactInternalName) {
  const model::User bob = AddUser("bob", "right-password");
  EXPECT_EQ(ReadUserFromUserNameAndPassword(*s_, "bob", "right-password").userId, bob.userId);
  // Unknown names (other case, blanks, another provider's full name) and a wrong password fail
  // alike; every key is new here, so nothing waits.
  for (const char* name : {"Bob", "bob ", "User bob", ""}) FailedLogin(name, "right-password");
  FailedLogin("bob", "wrong-password");
  // A disabled user with the right password is found; the caller refuses it.
  DisableUser(*s_, bob.userId);
  EXPECT_FALSE(ReadUserFromUserNameAndPassword(*s_, "bob", "right-password").effectiveEnabledFg);
}

// Failures on one key are answered at least 5 s apart; other keys and successes do not wait.
TEST_P(LoginServiceTest, FailedLoginsAreThrottledPerKey) {
  AddUser("carol", "pw-carol");
  EXPECT_LT(FailedLogin("ghost", "x"), 2s);
  auto again = std::async(std::launch::async, [&] { return FailedLogin("ghost", "y"); });
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(FailedLogin("other-ghost", "x"), 2s);
  EXPECT_LT(FailedLogin("carol", "wrong"), 2s);
  const auto start = Clock::now();
  EXPECT_EQ(ReadUserFromUserNameAndPassword(*s_, "carol", "pw-carol").fullName, "User carol");
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_GE(again.get(), 4800ms);
}

// An unknown name costs a bcrypt comparison too, so that names cannot be found by timing.
TEST_P(LoginServiceTest, UnknownNameCostsWhatAWrongPasswordCosts) {
  // The fastest of a few tries of each, so that a busy machine does not decide the result. An
  // unknown name answered without a bcrypt comparison would be hundreds of times faster.
  constexpr int kRounds = 3;
  std::vector<std::string> names;
  for (int i = 0; i < kRounds; ++i) names.push_back(AddUser("timed" + std::to_string(i), "pw").internalUser->name);
  Clock::duration unknown = Clock::duration::max(), wrong = Clock::duration::max();
  for (int i = 0; i < kRounds; ++i) {
    unknown = std::min(unknown, FailedLogin("nobody" + std::to_string(i), "pw-guess"));
    wrong = std::min(wrong, FailedLogin(names[i], "pw-guess"));
  }
  const double ratio = std::chrono::duration<double>(unknown) / std::chrono::duration<double>(wrong);
  std::cout << "unknown name / wrong password login time: " << ratio << "\n";
  EXPECT_GT(ratio, 0.25);
  EXPECT_LT(ratio, 4.0);
}

TEST_P(LoginServiceTest, LoginTokensAreStoredAsDigestsAndLast720Hours) {
  const model::User bob = AddUser("bob", "pw");
  const std::string token = CreateToken(*s_, bob.userId);
  ASSERT_EQ(token.size(), 44u);
  EXPECT_EQ(token.back(), '=');
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="), std::string::npos);
  EXPECT_EQ(StoredTokenIds(), std::vector<std::string>{store::TokenDigest(token)});
  EXPECT_TRUE(ReadUser(*s_, bob.userId).lastLoginTs.has_value());

  const model::BackendUser caller = ReadBackendUserFromTokenId(*s_, token);
  EXPECT_EQ(caller.userId, bob.userId);
  EXPECT_FALSE(caller.demoFg);
  EXPECT_TRUE(caller.effectiveEnabledFg);

  std::string altered = token;
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  const std::int64_t now = store::NowNanos();
  store::CreateTokenEntity(*store_, nullptr, {"expired-token", bob.userId, now - 720 * kHourNs});
  store::CreateTokenEntity(*store_, nullptr, {"nearly-expired", bob.userId, now - 720 * kHourNs + 60'000'000'000});
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, "nearly-expired").userId, bob.userId);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromTokenId(*s_, altered); },
                                   [&] { ReadBackendUserFromTokenId(*s_, "expired-token"); },
                                   [&] { ReadBackendUserFromTokenId(*s_, store::TokenDigest(token)); }});

  CleanOldTokens(*s_);
  EXPECT_EQ(StoredTokenIds().size(), 2u);
}

// A row written by an older version holds the clear token: the next start turns it into its
// digest, and the browser holding it stays logged in.
TEST_P(LoginServiceTest, ClearTokensAreConvertedAtStart) {
  const model::User bob = AddUser("bob", "pw");
  const std::string clear = NewTokenValue();
  const std::int64_t created = store::NowNanos() - 24 * kHourNs;
  RawDatabase()->Session()->Exec("INSERT INTO token (token_id, user_id, creation_ts) VALUES (:t, :u, :c)",
                                 {{"t", clear}, {"u", bob.userId}, {"c", created}});
  CloseService();
  s_ = &OpenService();
  EXPECT_EQ(StoredTokenIds(), std::vector<std::string>{store::TokenDigest(clear)});
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, clear).userId, bob.userId);
}

// A new password ends the user's other login tokens; the one that made the change and the
// personal access tokens stay.
TEST_P(LoginServiceTest, PasswordChangeEndsTheOtherLoginTokens) {
  const model::User bob = AddUser("bob", "old-password");
  const std::string phone = CreateToken(*s_, bob.userId);
  const std::string laptop = CreateToken(*s_, bob.userId);
  const std::string adminToken = CreateToken(*s_, store::ReadUserEntityFromUserName(*store_, nullptr, "admin").UserId);

  UpdateProfile(*s_, bob.userId, {std::string()}, laptop);  // no password: nothing ends
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, phone).userId, bob.userId);

  ExpectSentinel(ErrPasswordTooLong, {[&] { UpdateProfile(*s_, bob.userId, {std::string(73, 'p')}, laptop); }});
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, phone).userId, bob.userId);

  UpdateProfile(*s_, bob.userId, {std::string("new-password")}, laptop);
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, laptop).userId, bob.userId);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromTokenId(*s_, phone); }});
  EXPECT_EQ(ReadUserFromUserNameAndPassword(*s_, "bob", "new-password").userId, bob.userId);

  // An administrator's change ends every login token of the user (the administrator's are not his).
  model::UserEdit edit;
  edit.enabledFg = true;
  edit.fullName = "Bob";
  edit.internalUser = model::InternalUserEdit{"bob", std::string("third-password")};
  UpdateUser(*s_, bob.userId, edit, adminToken);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromTokenId(*s_, laptop); }});
  EXPECT_NE(ReadBackendUserFromTokenId(*s_, adminToken).userId, bob.userId);
}

// The caller of a token is read again once anything has been written: repeated reads of it never
// outlive a change of the user.
TEST_P(LoginServiceTest, CallerOfATokenFollowsEveryWrite) {
  const model::User bob = AddUser("bob", "pw");
  const std::string token = CreateToken(*s_, bob.userId);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(ReadBackendUserFromTokenId(*s_, token).effectiveEnabledFg);
  DisableUser(*s_, bob.userId);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(ReadBackendUserFromTokenId(*s_, token).effectiveEnabledFg);
  DeleteUser(*s_, bob.userId);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromTokenId(*s_, token); }});
}

TEST_P(LoginServiceTest, ProfileOfTheCaller) {
  const model::User bob = AddUser("bob", "pw");
  const model::ProfileReport report = ReadProfileReport(*s_, bob.userId);
  EXPECT_EQ(report.fullName, "User bob");
  EXPECT_EQ(report.authProviderId, "internal");
  EXPECT_FALSE(report.pictureUrl.has_value());
  EXPECT_FALSE(report.managerOfAtLeastOneProject);
  ReadProfile(*s_, bob.userId);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadProfileReport(*s_, "unknown"); }, [&] { ReadProfile(*s_, "unknown"); },
                                   [&] { UpdateProfile(*s_, "unknown", {}, ""); }});
}

QUARVEL_STORE_TEST_SUITE(LoginServiceTest);

}  // namespace
}  // namespace quarvel::service
