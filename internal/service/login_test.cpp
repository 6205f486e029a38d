#include "internal/service/login.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>

#include "internal/service/profile.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/token.h"
#include "internal/service/user.h"
#include "internal/store/execution.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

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
  model::User Login(const std::string& name, const std::string& password) {
    Clock::time_point unused;
    return ReadUserFromUserNameAndPassword(*s_, name, password, unused);
  }
  // The failure of a login; gives the moment its answer may go out.
  Clock::time_point FailedLogin(const std::string& name, const std::string& password) {
    Clock::time_point answerAt;
    ExpectSentinel(ErrItemNotFound, {[&] { ReadUserFromUserNameAndPassword(*s_, name, password, answerAt); }});
    return answerAt;
  }
  bool AnsweredAtOnce(const std::string& name, const std::string& password) {
    const Clock::time_point answerAt = FailedLogin(name, password);
    return answerAt <= Clock::now();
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
  EXPECT_EQ(Login("bob", "right-password").userId, bob.userId);
  // Unknown names (other case, blanks, another provider's full name) and a wrong password fail
  // alike; every key is new here, so every failure may be answered at once.
  for (const char* name : {"Bob", "bob ", "User bob", ""}) EXPECT_TRUE(AnsweredAtOnce(name, "right-password")) << name;
  EXPECT_TRUE(AnsweredAtOnce("bob", "wrong-password"));
  // A disabled user with the right password is found; the caller refuses it.
  DisableUser(*s_, bob.userId);
  EXPECT_FALSE(Login("bob", "right-password").effectiveEnabledFg);
}

// Failures on one key are answered 5 s apart; other keys do not wait, and a success neither
// waits nor clears its key.
TEST_P(LoginServiceTest, FailedLoginsAreThrottledPerKey) {
  AddUser("carol", "pw-carol");
  const Clock::time_point ghost = FailedLogin("ghost", "x");
  EXPECT_GE(FailedLogin("ghost", "y"), ghost + kFailedLoginDelay);
  EXPECT_TRUE(AnsweredAtOnce("other-ghost", "x"));
  const Clock::time_point carol = FailedLogin("carol", "wrong");
  EXPECT_EQ(Login("carol", "pw-carol").fullName, "User carol");
  EXPECT_GE(FailedLogin("carol", "wrong"), carol + kFailedLoginDelay);
}

// An unknown name costs a bcrypt comparison too, so that names cannot be found by timing.
TEST_P(LoginServiceTest, UnknownNameCostsWhatAWrongPasswordCosts) {
  // The fastest of a few tries of each, so that a busy machine does not decide the result. An
  // unknown name answered without a bcrypt comparison would be hundreds of times faster.
  constexpr int kRounds = 3;
  std::vector<std::string> names;
  for (int i = 0; i < kRounds; ++i) names.push_back(AddUser("timed" + std::to_string(i), "pw").internalUser->name);
  const auto took = [&](const std::string& name) {
    const auto start = Clock::now();
    FailedLogin(name, "pw-guess");
    return Clock::now() - start;
  };
  Clock::duration unknown = Clock::duration::max(), wrong = Clock::duration::max();
  for (int i = 0; i < kRounds; ++i) {
    unknown = std::min(unknown, took("nobody" + std::to_string(i)));
    wrong = std::min(wrong, took(names[i]));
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
  EXPECT_TRUE(ReadUser(*s_, tool::Context::Background(), bob.userId).lastLoginTs.has_value());

  const model::BackendUser caller = ReadBackendUserFromTokenId(*s_, token);
  EXPECT_EQ(caller.userId, bob.userId);
  EXPECT_FALSE(caller.demoFg);
  EXPECT_TRUE(caller.effectiveEnabledFg);

  std::string altered = token;
  altered[10] = altered[10] == 'A' ? 'B' : 'A';
  const std::int64_t now = tool::NowNs();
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
  const std::int64_t created = tool::NowNs() - 24 * kHourNs;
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
  const std::string adminToken = CreateToken(*s_, store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId);

  UpdateProfile(*s_, bob.userId, {std::string()}, laptop);  // no password: nothing ends
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, phone).userId, bob.userId);

  ExpectSentinel(ErrPasswordTooLong, {[&] { UpdateProfile(*s_, bob.userId, {std::string(73, 'p')}, laptop); }});
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, phone).userId, bob.userId);

  UpdateProfile(*s_, bob.userId, {std::string("new-password")}, laptop);
  EXPECT_EQ(ReadBackendUserFromTokenId(*s_, laptop).userId, bob.userId);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadBackendUserFromTokenId(*s_, phone); }});
  EXPECT_EQ(Login("bob", "new-password").userId, bob.userId);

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
  const model::ProfileReport report = ReadProfileReport(*s_, tool::Context::Background(), bob.userId);
  EXPECT_EQ(report.fullName, "User bob");
  EXPECT_EQ(report.authProviderId, "internal");
  EXPECT_FALSE(report.pictureUrl.has_value());
  EXPECT_FALSE(report.managerOfAtLeastOneProject);
  ReadProfile(*s_, tool::Context::Background(), bob.userId);
  ExpectSentinel(ErrItemNotFound, {[&] { ReadProfileReport(*s_, tool::Context::Background(), "unknown"); }, [&] { ReadProfile(*s_, tool::Context::Background(), "unknown"); },
                                   [&] { UpdateProfile(*s_, "unknown", {}, ""); }});
}

QUARVEL_STORE_TEST_SUITE(LoginServiceTest);

// The slots of one key follow each other a step apart from the first failure, or start again at
// once when the last one is past by more than a step; keys do not share slots.
TEST(FailedLoginMapTest, EachFailureTakesTheKeysNextSlot) {
  FailedLoginMap m;
  const Clock::time_point t = Clock::now();
  const struct {
    const char* key;
    Clock::duration at, slot;  // from t
  } cases[] = {
      {"a", 0s, 0s},    // a fresh key: at once
      {"a", 0s, 5s},    // at the same moment: a step later
      {"b", 1s, 1s},    // another key does not wait for "a"
      {"a", 2s, 10s},   // before its slot: a step after the previous slot
      {"a", 14s, 15s},  // the previous slot not yet a step past: still spaced
      {"b", 30s, 30s},  // long quiet: at once again
      {"a", 30s, 30s},
  };
  for (const auto& c : cases) EXPECT_EQ(m.Record(c.key, t + c.at) - t, c.slot) << c.key << " at " << c.at.count();
}

// Failures that come together on one key each take a slot of their own: N of them are answered
// over N steps, whichever threads record them.
TEST(FailedLoginMapTest, ParallelFailuresOnOneKeyAreSpacedAStepApart) {
  constexpr int kThreads = 8, kEach = 50;
  FailedLoginMap m;
  m.SetStep(1s);
  const Clock::time_point t = Clock::now();
  std::latch ready(kThreads);
  std::vector<std::vector<Clock::time_point>> slots(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();
      for (int n = 0; n < kEach; ++n) {
        slots[i].push_back(m.Record("shared", t));
        EXPECT_EQ(m.Record("own" + std::to_string(i), t) - t, n * 1s);
      }
    });
  for (auto& thread : threads) thread.join();
  std::vector<Clock::time_point> all;
  for (const auto& s : slots) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  for (int n = 0; n < kThreads * kEach; ++n) ASSERT_EQ(all[n] - t, n * 1s) << n;
}

}  // namespace
}  // namespace quarvel::service
