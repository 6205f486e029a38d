/*
 * Runs the user operations on a newly opened service and checks both what they give back and what
 * they leave in the store. The fixture starts each test with the default administrator in place;
 * its helpers build edits, add login providers and read stored hashes directly. Refusals are
 * written as lists of calls that must end in the same sentinel error. A test goes on from the
 * state its own earlier calls left, so the order of its statements matters.
 */
#include "internal/service/user.h"

#include <gtest/gtest.h>

#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/auth_provider.h"
#include "internal/store/execution.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// The password stays optional so that an absent one and an empty one remain distinct requests:
// creation refuses both, an update takes both as "keep the stored hash".
model::UserEdit Internal(const std::string& fullName, const std::string& name, std::optional<std::string> password,
                         bool admin = false, bool enabled = true) {
  model::UserEdit e;
  e.enabledFg = enabled;
  e.fullName = fullName;
  e.adminFg = admin;
  e.internalUser = model::InternalUserEdit{name, std::move(password)};
  return e;
}

class UserServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base set-up returns from that function only, so without this test the lines
    // below would still run for a skipped case.
    if (IsSkipped()) return;
    s_ = &OpenService();  // with its default administrator "admin"
    adminId_ = store::ReadUserEntityFromUserName(*store_, tool::Context::Background(), nullptr, "admin").UserId;
  }
  // Reads the row directly from the store. A user without a hash gives an empty text, so an
  // expectation on it fails instead of throwing.
  std::string Hash(const model::UserId& id) {
    return store::ReadUserEntity(*store_, tool::Context::Background(), nullptr, id).InternalHashedPassword.value_or("");
  }
  // An OIDC provider, provisioning over SCIM or not.
  void AddProvider(const std::string& id, bool scim) {
    auto p = store::testrows::OidcProvider(id, "Provider " + id);
    p.ScimEnabledFg = scim;
    store::CreateAuthProviderEntity(*store_, nullptr, p);
  }
  // An edit that asks for no change: the password is left absent, and a user without internal
  // details gets no such section. Tests then alter one field, so that a refusal can only come from
  // that field.
  model::UserEdit AsEdit(const model::User& u) {
    model::UserEdit e;
    e.enabledFg = u.enabledFg;
    e.fullName = u.fullName;
    e.adminFg = u.adminFg;
    if (u.internalUser) e.internalUser = model::InternalUserEdit{u.internalUser->name, std::nullopt};
    return e;
  }

  // Borrowed from the base fixture; null until SetUp has opened the service.
  Service* s_ = nullptr;
  model::UserId adminId_;
};

// Each refused edit gets past the check that stopped the one before, which shows the order of the
// checks. The first has both an empty full name and an empty login name, and the full name must be
// reported.
TEST_P(UserServiceTest, CreationChecksInOrderAndStoresABcryptHashOfCostTen) {
  ExpectSentinel(ErrUserFullNameEmpty, {[&] { CreateInternalUser(*s_, Internal("", "", "pw")); }});
  ExpectSentinel(ErrMissingInternalUserDetails, {[&] {
                   model::UserEdit e = Internal("Bob", "bob", "pw");
                   e.internalUser.reset();
                   CreateInternalUser(*s_, e);
                 }});
  ExpectSentinel(ErrUserNameEmpty, {[&] { CreateInternalUser(*s_, Internal("Bob", "", "pw")); }});
  ExpectSentinel(ErrPasswordEmpty, {[&] { CreateInternalUser(*s_, Internal("Bob", "bob", std::nullopt)); },
                                    [&] { CreateInternalUser(*s_, Internal("Bob", "bob", "")); }});
  // bcrypt takes at most 72 bytes of a password: 73 is the first length refused, and the 72 used
  // next is the longest accepted.
  ExpectSentinel(entity::ErrPasswordTooLong, {[&] { CreateInternalUser(*s_, Internal("Bob", "bob", std::string(73, 'x'))); }});

  const model::User bob = CreateInternalUser(*s_, Internal("Bob", "bob", std::string(72, 'x')));
  EXPECT_EQ(bob.authProviderId, "internal");
  EXPECT_EQ(bob.authProviderType, model::AuthProviderType::Internal);
  ASSERT_TRUE(bob.internalUser);
  EXPECT_EQ(bob.internalUser->name, "bob");
  EXPECT_TRUE(bob.effectiveEnabledFg);
  EXPECT_EQ(bob.creationTs, bob.updateTs);
  // The seven characters are the bcrypt variant and the cost; the salt after them differs at each
  // hashing, so the password is verified below rather than compared as text.
  EXPECT_EQ(Hash(bob.userId).substr(0, 7), "$2b$10$");
  EXPECT_TRUE(entity::CheckPassword(Hash(bob.userId), std::string(72, 'x')));

  // The full name differs from Bob's, so only the login name can cause the clash.
  ExpectSentinel(ErrAnotherInternalUserSameName, {[&] { CreateInternalUser(*s_, Internal("Bob again", "bob", "pw")); }});
  CreateInternalUser(*s_, Internal("Other Bob", "Bob", "pw"));  // names compare exactly

  // Three users are expected: the default administrator and the two Bobs. A row left behind by one
  // of the refused creations would show up here.
  const auto bundle = ReadUserReportBundle(*s_, tool::Context::Background(), {});
  std::vector<std::string> names;
  for (const auto& u : bundle.items) names.push_back(u.fullName);
  EXPECT_EQ(names, (std::vector<std::string>{"Admin", "Bob", "Other Bob"}));  // no scheduler, by full name
  EXPECT_EQ(bundle.totalCount, 3);
  // The empty id belongs to the scheduler account and must be answered just like an id nobody has.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadUser(*s_, tool::Context::Background(), ""); }, [&] { ReadUserReport(*s_, tool::Context::Background(), ""); },
                                   [&] { ReadUser(*s_, tool::Context::Background(), "01NOSUCHUSER0000000000000"); }});
}

// Tries the ways of losing the last administrator, first with no other one, then beside an OIDC
// administrator, then with a second internal one.
TEST_P(UserServiceTest, OneEnabledInternalAdministratorAlwaysRemains) {
  // Kept from before any change, so that it can later give the administrator flag back.
  const model::User admin = ReadUser(*s_, tool::Context::Background(), adminId_);
  model::UserEdit notAdmin = AsEdit(admin);
  notAdmin.adminFg = false;
  model::UserEdit disabled = AsEdit(admin);
  disabled.enabledFg = false;
  // Four attempts on one user: clear the flag, disable by edit, disable, delete. Both edits start
  // from the user as it is now and differ from it in one flag. Each attempt relies on the earlier
  // ones having changed nothing, since the user must still be the last administrator.
  const auto refusals = [&](const model::UserId& id) {
    model::UserEdit a = AsEdit(ReadUser(*s_, tool::Context::Background(), id));
    a.adminFg = false;
    model::UserEdit d = AsEdit(ReadUser(*s_, tool::Context::Background(), id));
    d.enabledFg = false;
    ExpectSentinel(ErrLastEnabledAdmin, {[&] { UpdateUser(*s_, id, a); }, [&] { UpdateUser(*s_, id, d); },
                                         [&] { DisableUser(*s_, id); }, [&] { DeleteUser(*s_, id); }});
  };
  refusals(adminId_);

  // An enabled OIDC administrator does not count, and may itself go freely.
  AddProvider("idp", false);
  const model::User oidc = CreateOidcUser(*s_, "idp", "ext-1", "Olivia", "");
  model::UserEdit promote = AsEdit(oidc);
  promote.adminFg = true;
  UpdateUser(*s_, oidc.userId, promote);
  refusals(adminId_);
  DisableUser(*s_, oidc.userId);
  DeleteUser(*s_, oidc.userId);

  // With a second one, either may step down, and then the other may not.
  const model::User root = CreateInternalUser(*s_, Internal("Root", "root", "pw", true));
  // Allowed because Root is enabled and an administrator; from here on Root is the last one.
  EXPECT_FALSE(UpdateUser(*s_, adminId_, notAdmin).adminFg);
  refusals(root.userId);
  // Must come before Root is disabled, which would otherwise be refused.
  UpdateUser(*s_, adminId_, AsEdit(admin));  // admin again
  EXPECT_FALSE(DisableUser(*s_, root.userId).enabledFg);
  EXPECT_FALSE(DisableUser(*s_, root.userId).enabledFg);  // disabling a disabled user succeeds
  refusals(adminId_);
  const model::User deleted = DeleteUser(*s_, root.userId);  // a disabled administrator may go
  EXPECT_EQ(deleted.fullName, "Root");
  ExpectSentinel(ErrItemNotFound, {[&] { ReadUser(*s_, tool::Context::Background(), root.userId); }});
}

TEST_P(UserServiceTest, ProvisionedUsersChangeOnlyTheirAdministratorFlag) {
  AddProvider("scim", true);
  AddProvider("other", false);
  const model::User u = CreateOidcUser(*s_, "scim", "ext-9", "Sam", "https://pic/1");
  // Name and enabled state go back exactly as stored, which is why the update passes although the
  // provider owns them.
  model::UserEdit admin = AsEdit(u);
  admin.adminFg = true;
  EXPECT_TRUE(UpdateUser(*s_, u.userId, admin).adminFg);
  // Copied from the edit just applied, so the flag already matches the stored one and the name is
  // the only difference.
  model::UserEdit renamed = admin;
  renamed.fullName = "Samuel";
  model::UserEdit disabled = admin;
  disabled.enabledFg = false;
  ExpectSentinel(ErrUserManagedByScim, {[&] { UpdateUser(*s_, u.userId, renamed); }, [&] { UpdateUser(*s_, u.userId, disabled); },
                                        [&] { DisableUser(*s_, u.userId); }, [&] { DeleteUser(*s_, u.userId); }});
  // The login keeps the provisioned name but takes a new picture; an empty one clears nothing.
  EXPECT_EQ(UpdateOidcUser(*s_, u.userId, "Login Name", "").fullName, "Sam");
  EXPECT_EQ(store::ReadUserEntity(*store_, tool::Context::Background(), nullptr, u.userId).OidcUserPictureUrl, "https://pic/1");
  // A user of another provider is reported as not found, not as managed by SCIM.
  ExpectSentinel(ErrItemNotFound, {[&] { deleteUser(*s_, u.userId, std::string("other")); }});
  // The owning provider's id lifts the refusal that DeleteUser met above.
  EXPECT_EQ(deleteUser(*s_, u.userId, std::string("scim")).userId, u.userId);
}

TEST_P(UserServiceTest, UpdatesKeepWhatTheEditDoesNotOwn) {
  const model::User bob = CreateInternalUser(*s_, Internal("Bob", "bob", "first-password"));
  CreateInternalUser(*s_, Internal("Carol", "carol", "pw"));
  // Hashing the same password again would give another text because of the new salt, so equality
  // further down proves that the hash was not rewritten.
  const std::string hash = Hash(bob.userId);

  // No password, an empty one, and one bcrypt refuses: the stored hash stays.
  UpdateUser(*s_, bob.userId, Internal("Bobby", "bobby", std::nullopt));
  // Bob already holds the login name "bobby" here, so the uniqueness check must not count the
  // user's own row.
  UpdateUser(*s_, bob.userId, Internal("Bobby", "bobby", ""));
  // The new names are valid; only the password is at fault. Finding "Bobby" afterwards shows that
  // no part of the edit was stored.
  ExpectSentinel(entity::ErrPasswordTooLong,
                 {[&] { UpdateUser(*s_, bob.userId, Internal("Robert", "robert", std::string(73, 'y'))); }});
  EXPECT_EQ(Hash(bob.userId), hash);
  EXPECT_EQ(ReadUser(*s_, tool::Context::Background(), bob.userId).fullName, "Bobby");  // the refused update changed nothing
  ExpectSentinel(ErrAnotherInternalUserSameName, {[&] { UpdateUser(*s_, bob.userId, Internal("Bobby", "carol", std::nullopt)); }});
  ExpectSentinel(ErrMissingInternalUserDetails, {[&] {
                   model::UserEdit e = Internal("Bobby", "bobby", std::nullopt);
                   e.internalUser.reset();
                   UpdateUser(*s_, bob.userId, e);
                 }});
  ExpectSentinel(ErrUserFullNameEmpty, {[&] { UpdateUser(*s_, bob.userId, Internal("", "bobby", std::nullopt)); }});
  const model::User updated = UpdateUser(*s_, bob.userId, Internal("Bobby", "bobby", "second-password"));
  // At least, not greater: two readings of the clock may be equal.
  EXPECT_GE(updated.updateTs, bob.updateTs);
  EXPECT_TRUE(entity::CheckPassword(Hash(bob.userId), "second-password"));
  // Bob belongs to the provider "internal", and the login update accepts OIDC users only.
  ExpectSentinel(ErrWrongProviderType, {[&] { UpdateOidcUser(*s_, bob.userId, "x", "y"); }});

  // An OIDC user without SCIM: the edit's full name waits for the next login.
  AddProvider("idp", false);
  const model::User olivia = CreateOidcUser(*s_, "idp", "ext-1", "Olivia", "");
  model::UserEdit edit = AsEdit(olivia);
  edit.fullName = "Someone Else";
  // The differing name is passed over without an error, unlike for a provisioned user, where it is
  // refused.
  EXPECT_EQ(UpdateUser(*s_, olivia.userId, edit).fullName, "Olivia");
  EXPECT_EQ(UpdateOidcUser(*s_, olivia.userId, "Olivia B.", "https://pic/2").fullName, "Olivia B.");
  // Found by provider and external id together. The user given back already carries the login time
  // that this very lookup recorded.
  const model::User login = ReadUserFromExternalUserId(*s_, "idp", "ext-1");
  EXPECT_TRUE(login.lastLoginTs.has_value());
  EXPECT_EQ(login.fullName, "Olivia B.");
  ExpectSentinel(ErrItemNotFound, {[&] { ReadUserFromExternalUserId(*s_, "idp", "ext-unknown"); }});
}

TEST_P(UserServiceTest, DeletionGivesTheUserAsItWasAndRemovesItsTokens) {
  const model::User bob = CreateInternalUser(*s_, Internal("Bob", "bob", "pw"));
  // Put directly into the store, since no login takes place in this test.
  store::CreateTokenEntity(*store_, nullptr, {"login-token-of-bob", bob.userId, tool::NowNs()});
  // Shows that the token leads to Bob first, so that the later "not found" can only come from the
  // deletion.
  EXPECT_EQ(store::ReadUserEntityFromTokenId(*store_, nullptr, "login-token-of-bob").UserId, bob.userId);

  const model::User deleted = DeleteUser(*s_, bob.userId);
  EXPECT_EQ(deleted.userId, bob.userId);
  EXPECT_EQ(deleted.fullName, "Bob");
  ExpectSentinel(ErrItemNotFound, {[&] { store::ReadUserEntityFromTokenId(*store_, nullptr, "login-token-of-bob"); },
                                   [&] { DeleteUser(*s_, bob.userId); }, [&] { DeleteUser(*s_, ""); }});
}

// GoogleTest runs parameterised tests only once their suite is instantiated.
QUARVEL_STORE_TEST_SUITE(UserServiceTest);

}  // namespace
}  // namespace quarvel::service
