/*
 * Checks the SCIM operations against a real store holding two enabled providers, "idp" and
 * "other". With two of them, each rule can be tried from both sides: a name or id taken in one is
 * refused there and accepted in the other, and rows of one cannot be reached through the other.
 * ExpectSentinel takes the expected error and a list of calls that must raise it. The cases also
 * look at the stored state after a refusal, so a write that fails too late would show up.
 */
#include "internal/service/scim.h"

#include <gtest/gtest.h>

#include "internal/service/personal_access_token.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/store/auth_provider.h"
#include "internal/store/identity_test_rows.h"
#include "internal/store/task_test_rows.h"
#include "internal/store/user.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using store::tasktest::ExpectSentinel;

// Gives each test a service and two SCIM providers with different secrets. The helpers fill in the
// arguments that most cases do not care about.
class ScimServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be tested here;
    // otherwise the lines below would run without an open store.
    if (IsSkipped()) return;
    s_ = &OpenService();
    AddScimProvider("idp", "secret-1");
    AddScimProvider("other", "secret-2");
  }
  // Stores the hash and not the secret, as ReadAuthProviderFromScimToken hashes what it is given
  // before comparing.
  void AddScimProvider(const std::string& id, const std::string& secret) {
    auto p = store::testrows::OidcProvider(id, id);
    p.ScimEnabledFg = true;
    p.ScimTokenHash = hashPersonalAccessToken(secret);
    store::CreateAuthProviderEntity(*store_, nullptr, p);
  }
  // Creates an enabled user; tests pass a full name only when it matters to them.
  model::ScimUser User(const std::string& provider, const std::string& externalId, const std::string& userName,
                       const std::string& fullName = "Ann Lee") {
    return CreateScimUser(*s_, provider, externalId, userName, fullName, true);
  }

  Service* s_ = nullptr;
};

// Shows first that the right secret passes, then breaks one condition at a time.
TEST_P(ScimServiceTest, OnlyTheSecretOfAnEnabledScimProviderPasses) {
  EXPECT_EQ(ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "idp", "secret-1").authProviderId, "idp");
  auto row = store::ReadAuthProviderEntity(*store_, tool::Context::Background(), nullptr, "idp");
  // Edits a copy of the original row, so changes do not pile up: the case that disables the
  // provider has SCIM switched on again, and only one condition is broken in each.
  const auto change = [&](auto edit) {
    auto changed = row;
    edit(changed);
    store::UpdateAuthProviderEntity(*store_, nullptr, changed);
  };
  // The order matters, because a stored change stays. The wrong secrets come first, while "idp" is
  // still fully enabled; after the first change they would fail for another reason. "secret-"
  // shows that a mere prefix of the secret is not enough.
  ExpectSentinel(ErrItemNotFound, {
                                      [&] { ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "idp", "secret-2"); },
                                      [&] { ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "idp", "secret-"); },
                                      [&] { ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "nobody", "secret-1"); },
                                      [&] { ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "internal", ""); },
                                      [&] {
                                        change([](auto& p) { p.ScimEnabledFg = false; });
                                        ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "idp", "secret-1");
                                      },
                                      [&] {
                                        change([](auto& p) { p.EnabledFg = false; });
                                        ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "idp", "secret-1");
                                      },
                                      [&] {
                                        // Removes the hash while both flags stay on, so the
                                        // refusal can only come from the missing token.
                                        change([](auto& p) { p.ScimTokenHash.reset(); });
                                        ReadAuthProviderFromScimToken(*s_, tool::Context::Background(), "idp", "secret-1");
                                      },
                                  });
}

// Covers creation, refused changes and accepted changes in turn, as the later steps use the users
// made by the earlier ones.
TEST_P(ScimServiceTest, UserNamesAndExternalIdsAreUniqueWithinAProvider) {
  const model::ScimUser ann = User("idp", "ext-ann", "ann");
  EXPECT_EQ(ann.userName, "ann");
  EXPECT_EQ(ann.externalUserId, "ext-ann");
  EXPECT_TRUE(ann.enabledFg);
  const model::ScimUser bob = User("idp", "ext-bob", "bob");
  // Creations check too: the same name in another case, the same external id.
  ExpectSentinel(ErrUserNameTakenInProvider, {[&] { User("idp", "ext-2", "ANN"); }});
  // The name "ann2" is free, so only the external id can cause the refusal.
  ExpectSentinel(ErrUserExternalIdTaken, {[&] { User("idp", "ext-ann", "ann2"); }});
  ExpectSentinel(ErrUserFullNameEmpty, {[&] { User("idp", "ext-3", "c", ""); }});
  // Another provider has its own names.
  EXPECT_EQ(User("other", "ext-ann", "ann").userName, "ann");

  // A refused change stores nothing of the call.
  const auto before = store::TableRows(*store_, "user");
  // Every other value in this call is new and valid. Had the name, full name or flag been written
  // before the check failed, the table comparison below would differ.
  ExpectSentinel(ErrUserExternalIdTaken, {[&] { UpdateScimUser(*s_, "idp", bob.userId, "ext-ann", "robert", "Robert", false); }});
  // The empty external id skips the first check, so the call reaches the name check, where "Ann"
  // meets the stored "ann" of the other user.
  ExpectSentinel(ErrUserNameTakenInProvider, {[&] { UpdateScimUser(*s_, "idp", bob.userId, "", "Ann", "Robert", false); }});
  EXPECT_EQ(store::TableRows(*store_, "user"), before);

  // Its own name in another case passes; empty texts keep what is stored.
  EXPECT_EQ(UpdateScimUser(*s_, "idp", ann.userId, "", "ANN", "", true).userName, "ANN");
  // With all three texts empty, the flag is the only value from the caller that changes.
  const model::ScimUser off = UpdateScimUser(*s_, "idp", ann.userId, "", "", "", false);
  EXPECT_EQ(off.fullName, "Ann Lee");
  EXPECT_EQ(off.externalUserId, "ext-ann");
  EXPECT_FALSE(off.enabledFg);
  EXPECT_FALSE(off.effectiveEnabledFg);
}

// Tries operations on users and teams through a provider that does not own them, and expects the
// same error as for an id that does not exist.
TEST_P(ScimServiceTest, AnotherProvidersUsersAndTeamsReadAsMissing) {
  const model::ScimUser theirs = User("other", "ext", "theirs");
  const model::ScimTeam team = CreateScimTeam(*s_, "other", "Ops", "g1");
  // A local user belongs to no SCIM provider, so it must stay as hidden as one from "other".
  store::testrows::AddInternalUser(*store_, "01LOCAL0000000000000000000", "Local");
  ExpectSentinel(ErrItemNotFound, {
                                      [&] { ReadScimUser(*s_, tool::Context::Background(), "idp", theirs.userId); },
                                      [&] { UpdateScimUser(*s_, "idp", theirs.userId, "", "", "", false); },
                                      [&] { DeleteScimUser(*s_, "idp", theirs.userId); },
                                      [&] { ReadScimUser(*s_, tool::Context::Background(), "idp", "01LOCAL0000000000000000000"); },
                                      [&] { DeleteScimUser(*s_, "idp", "01LOCAL0000000000000000000"); },
                                      [&] { ReadScimUser(*s_, tool::Context::Background(), "idp", ""); },  // the built-in account
                                      [&] { ReadScimTeam(*s_, tool::Context::Background(), "idp", team.teamId); },
                                      [&] { UpdateScimTeam(*s_, "idp", team.teamId, "Mine", ""); },
                                      [&] { DeleteScimTeam(*s_, "idp", team.teamId); },
                                      [&] { CreateScimTeamUser(*s_, "idp", {team.teamId, theirs.userId}); },
                                  });
  // An empty filter matches all of the provider's rows, so a total of 0 shows that the listings do
  // not count foreign ones either.
  EXPECT_EQ(ReadScimUsers(*s_, tool::Context::Background(), "idp", {}).totalCount, 0);
  EXPECT_EQ(ReadScimTeams(*s_, tool::Context::Background(), "idp", {}).totalCount, 0);
  // One of the refused calls asked for enabledFg false. The user is still there and still enabled,
  // so neither that update nor the deletion took effect.
  EXPECT_TRUE(ReadScimUser(*s_, tool::Context::Background(), "other", theirs.userId).enabledFg);
}

// Runs each conflict through both creation and change, since the two reach the checks by different
// paths.
TEST_P(ScimServiceTest, TeamNamesAndExternalIdsAreUniqueWithinAProvider) {
  const model::ScimTeam ops = CreateScimTeam(*s_, "idp", "Ops", "g-ops");
  // Has no external id, so that the later change to "g-dev" sets one for the first time.
  const model::ScimTeam dev = CreateScimTeam(*s_, "idp", "Dev", "");
  EXPECT_EQ(ops.externalTeamId, "g-ops");
  EXPECT_EQ(dev.externalTeamId, "");
  EXPECT_EQ(CreateScimTeam(*s_, "other", "Ops", "g-ops").name, "Ops");  // another provider's
  ExpectSentinel(ErrTeamNameAlreadyExists, {[&] { CreateScimTeam(*s_, "idp", "OPS", ""); },
                                            [&] { UpdateScimTeam(*s_, "idp", dev.teamId, "ops", ""); }});
  // In the second call the empty name means "keep", which leaves the external id as the only
  // possible conflict.
  ExpectSentinel(ErrTeamExternalIdTaken, {[&] { CreateScimTeam(*s_, "idp", "Sec", "g-ops"); },
                                          [&] { UpdateScimTeam(*s_, "idp", dev.teamId, "", "g-ops"); }});
  ExpectSentinel(ErrTeamNameEmpty, {[&] { CreateScimTeam(*s_, "idp", "", ""); }});
  EXPECT_EQ(UpdateScimTeam(*s_, "idp", ops.teamId, "OPS", "").name, "OPS");  // its own name in another case
  EXPECT_EQ(UpdateScimTeam(*s_, "idp", dev.teamId, "", "g-dev").externalTeamId, "g-dev");
}

// Follows one membership from creation to removal, with the refused variants in between while the
// team has a member.
TEST_P(ScimServiceTest, MembersOnlyOfTheTeamsProvider) {
  const model::ScimTeam team = CreateScimTeam(*s_, "idp", "Ops", "");
  const model::ScimUser ann = User("idp", "ext-ann", "ann");
  const model::ScimUser theirs = User("other", "ext", "theirs");
  EXPECT_EQ(CreateScimTeamUser(*s_, "idp", {team.teamId, ann.userId}).userId, ann.userId);
  // The team is the provider's own here, so the error names the real obstacle, the user's
  // provider. A foreign team would read as missing instead.
  ExpectSentinel(ErrTeamAcceptsOnlyProviderUsers, {[&] { CreateScimTeamUser(*s_, "idp", {team.teamId, theirs.userId}); }});
  ExpectSentinel(ErrUnknownUserId, {[&] { CreateScimTeamUser(*s_, "idp", {team.teamId, "nobody"}); }});
  ExpectSentinel(ErrUnknownTeamId, {[&] { CreateScimTeamUser(*s_, "idp", {"noteam", ann.userId}); }});
  EXPECT_EQ(DeleteScimTeamUser(*s_, "idp", team.teamId, ann.userId).userId, ann.userId);
  // The same removal a second time: the membership went with the first call, so nothing is left to
  // find.
  ExpectSentinel(ErrItemNotFound, {[&] { DeleteScimTeamUser(*s_, "idp", team.teamId, ann.userId); }});
}

QUARVEL_STORE_TEST_SUITE(ScimServiceTest);

}  // namespace
}  // namespace quarvel::service
