/*
 * Spells out the JSON form of the identity records: auth providers, users, teams, memberships,
 * tokens and profiles. Each test fills records by hand and passes them to ExpectJsonText with the
 * complete text expected, so key names, key order and the choice between a null and a left-out key
 * are all part of what is stated. UserJson also goes the other way and reads a record with
 * FromJson. The tests share no state, so they may run in any order.
 */
#include "apiV1/modelV1/identity.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(Identity, AuthProviderJson) {
  // The braces fill the members by position, so inserting or reordering a member of the record
  // shifts these values. creationTs and updateTs get different numbers, 1 and 2, so that
  // exchanging them would show in the text.
  AuthProvider oidc{"01P", 1, 2, AuthProviderType::Oidc, "Corp", true, OidcAuthProvider{"cid", "https://idp/.well-known"}, true,
                    "sub", "tok"};
  // Enum values appear as upper-case texts, here Oidc as "OIDC". The slashes of the endpoint stay
  // bare, since JsonOut::String does not treat them as special.
  ExpectJsonText(oidc,
                 R"({"authProviderId":"01P","creationTs":1,"updateTs":2,"authProviderType":"OIDC","name":"Corp",)"
                 R"("enabledFg":true,"oidcAuthProvider":{"clientId":"cid","discoveryEndpoint":"https://idp/.well-known"},)"
                 R"("scimEnabledFg":true,"externalIdMatchingClaim":"sub","scimToken":"tok"})");
  // No OIDC section: null; no fresh SCIM token: the key is left out.
  AuthProvider internal{"internal", 1, 2, AuthProviderType::Internal, "Local", true, std::nullopt, false, "", std::nullopt};
  // An empty externalIdMatchingClaim keeps its key with "" as the value; being empty is not the
  // same as having no value.
  ExpectJsonText(internal,
                 R"({"authProviderId":"internal","creationTs":1,"updateTs":2,"authProviderType":"INTERNAL",)"
                 R"("name":"Local","enabledFg":true,"oidcAuthProvider":null,"scimEnabledFg":false,)"
                 R"("externalIdMatchingClaim":""})");

  // Included records stand flat beside the record's own keys.
  AuthProviderNew created;
  created.authProviderType = AuthProviderType::Oidc;
  created.scimEnabledFg = true;
  created.externalIdMatchingClaim = "email";
  created.name = "Corp";
  created.enabledFg = true;
  // The inner braces fill the nested part with clientId and discoveryEndpoint; the nullopt after
  // them is the client secret. It is written as null, unlike an absent scimToken in AuthProvider,
  // whose key disappears.
  created.oidcAuthProvider = OidcAuthProviderEdit{{"cid", "https://idp"}, std::nullopt};
  ExpectJsonText(created,
                 R"({"authProviderType":"OIDC","scimEnabledFg":true,"externalIdMatchingClaim":"email","name":"Corp",)"
                 R"("enabledFg":true,"oidcAuthProvider":{"clientId":"cid","discoveryEndpoint":"https://idp",)"
                 R"("clientSecret":null}})");
  AuthProviderEdit edit;
  edit.regenerateScimTokenFg = true;
  edit.name = "Corp";
  // enabledFg and oidcAuthProvider were not assigned, so this text also fixes their defaults,
  // false and null.
  ExpectJsonText(edit, R"({"regenerateScimTokenFg":true,"name":"Corp","enabledFg":false,"oidcAuthProvider":null})");

  AuthProviderReportBundle bundle{{AuthProviderReport{"01P", 1, 2, "Corp", true, AuthProviderType::Oidc, true, 3, 4}}, 0, 1};
  ExpectJsonText(bundle,
                 R"({"authProviderReports":[{"authProviderId":"01P","creationTs":1,"updateTs":2,"name":"Corp",)"
                 R"("enabledFg":true,"authProviderType":"OIDC","scimEnabledFg":true,"userCount":3,"teamCount":4}],)"
                 R"("offset":0,"totalCount":1})");
  AuthProviderFilter filter;
  filter.limit = 10;
  // Criteria that are not set are written as null rather than left out, so a filter shows its full
  // set of keys.
  ExpectJsonText(filter, R"({"enabledFg":null,"limit":10,"offset":null})");
  ExpectJsonText(LoginAuthProvider{"01P", "Corp", AuthProviderType::Oidc, "https://idp/auth"},
                 R"({"authProviderId":"01P","name":"Corp","authProviderType":"OIDC",)"
                 R"("oidcAuthProviderAuthorizationUrl":"https://idp/auth"})");
}

TEST(Identity, UserJson) {
  BackendUser caller;
  // The cast assigns just the User part of the caller and leaves demoFg alone, which is set
  // separately below. In the text the User keys come first and demoFg last.
  static_cast<User&>(caller) = User{"01U", 1, 2, "internal", AuthProviderType::Internal, true, true, "Ann", true,
                                    InternalUser{"ann"}, std::nullopt, 5};
  caller.demoFg = true;
  ExpectJsonText(caller,
                 R"({"userId":"01U","creationTs":1,"updateTs":2,"authProviderId":"internal",)"
                 R"("authProviderType":"INTERNAL","enabledFg":true,"effectiveEnabledFg":true,"fullName":"Ann",)"
                 R"("adminFg":true,"internalUser":{"name":"ann"},"oidcUser":null,"lastLoginTs":5,"demoFg":true})");
  // enabledFg is true while effectiveEnabledFg is false: the two are independent values, and
  // writing does not derive one from the other.
  User oidc{"01V", 1, 2, "01P", AuthProviderType::Oidc, true, false, "Bob", false, std::nullopt, OidcUser{}, std::nullopt};
  // An OidcUser that is present but has no members gives {}, whereas the absent internalUser gives
  // null. The difference tells a reader which kind of user this is.
  ExpectJsonText(oidc,
                 R"({"userId":"01V","creationTs":1,"updateTs":2,"authProviderId":"01P","authProviderType":"OIDC",)"
                 R"("enabledFg":true,"effectiveEnabledFg":false,"fullName":"Bob","adminFg":false,)"
                 R"("internalUser":null,"oidcUser":{},"lastLoginTs":null})");

  ExpectJsonText(UserEdit{true, "Ann", false, InternalUserEdit{"ann", "secret"}},
                 R"({"enabledFg":true,"fullName":"Ann","adminFg":false,)"
                 R"("internalUser":{"name":"ann","password":"secret"}})");
  // A missing or null password keeps the stored one.
  for (const char* text : {R"({"name":"ann"})", R"({"name":"ann","password":null})"}) {
    // Both inputs are needed because JsonIn::Member tells them apart: an absent key gives nullopt,
    // a null gives a value of kind Null. The text is streamed so that a failure names the input
    // concerned.
    EXPECT_FALSE(FromJson<InternalUserEdit>(text).password) << text;
  }

  // One row with offset 5 and totalCount 6 reads as the last row of six. The total is a value of
  // its own and not the length of the list, which is 1 here.
  UserReportBundle bundle{{UserReport{"01U", 1, 2, true, true, "Ann", false, std::nullopt, "internal", "Local", 2,
                                      ManagedBy::Internal}},
                          5, 6};
  ExpectJsonText(bundle,
                 R"({"userReports":[{"userId":"01U","creationTs":1,"updateTs":2,"enabledFg":true,)"
                 R"("effectiveEnabledFg":true,"fullName":"Ann","adminFg":false,"pictureUrl":null,)"
                 R"("authProviderId":"internal","authProviderName":"Local","teamCount":2,"managedBy":"INTERNAL"}],)"
                 R"("offset":5,"totalCount":6})");
  UserFilter filter;
  filter.excludedTeamId = "01T";
  filter.offset = 20;
  ExpectJsonText(filter,
                 R"({"userId":null,"enabledFg":null,"adminFg":null,"excludedProjectId":null,"excludedTeamId":"01T",)"
                 R"("authProviderId":null,"internalUserName":null,"limit":null,"offset":20})");
}

TEST(Identity, TeamJson) {
  ExpectJsonText(Team{"01T", 1, 2, "Ops", "", "internal"},
                 R"({"teamId":"01T","creationTs":1,"updateTs":2,"name":"Ops","description":"",)"
                 R"("authProviderId":"internal"})");
  ExpectJsonText(TeamEdit{"Ops", "night shift"}, R"({"name":"Ops","description":"night shift"})");
  ExpectJsonText(TeamReportBundle{{TeamReport{"01T", 1, 2, "Ops", "", 3, "01P", "Corp", AuthProviderType::Oidc, ManagedBy::Scim}}, 0, 1},
                 R"({"teamReports":[{"teamId":"01T","creationTs":1,"updateTs":2,"name":"Ops","description":"",)"
                 R"("userCount":3,"authProviderId":"01P","authProviderName":"Corp","authProviderType":"OIDC",)"
                 R"("managedBy":"SCIM"}],"offset":0,"totalCount":1})");
  TeamFilter filter;
  filter.nameSearch = "op";
  // name and nameSearch are separate criteria: setting nameSearch leaves name null.
  ExpectJsonText(filter,
                 R"({"teamId":null,"excludedProjectId":null,"excludedUserId":null,"name":null,)"
                 R"("authProviderId":null,"nameSearch":"op","limit":null,"offset":null})");

  // The membership's own keys come first, then those of the included create request.
  TeamUser member;
  member.teamId = "01T";
  member.userId = "01U";
  member.creationTs = 1;
  member.updateTs = 2;
  // The order of the assignments has no effect on the text: teamId was set first but stands third.
  ExpectJsonText(member, R"({"creationTs":1,"updateTs":2,"teamId":"01T","userId":"01U"})");
  ExpectJsonText(TeamUserReportBundle{{TeamUserReport{"01T", "01U", "Ops", ManagedBy::Internal, "Ann", "Local"}}, 0, 1},
                 R"({"teamUserReports":[{"teamId":"01T","userId":"01U","teamName":"Ops","teamManagedBy":"INTERNAL",)"
                 R"("userFullName":"Ann","userAuthProviderName":"Local"}],"offset":0,"totalCount":1})");
  TeamUserFilter memberFilter;
  memberFilter.userId = "01U";
  ExpectJsonText(memberFilter, R"({"teamId":null,"userId":"01U","limit":null,"offset":null})");
}

TEST(Identity, TokenAndProfileJson) {
  ExpectJsonText(Token{"abc", "Bearer", "01U"}, R"({"access_token":"abc","token_type":"Bearer","userId":"01U"})");
  // An empty token type drops its key altogether, unlike other empty texts such as a team's
  // description, which are written as "".
  ExpectJsonText(Token{"abc", "", "01U"}, R"({"access_token":"abc","userId":"01U"})");

  PersonalAccessTokenCreated created;
  // Only the inherited part is assigned here; the token value is added afterwards and is written
  // after the inherited keys. Without an expiration, expirationTs is null.
  static_cast<PersonalAccessToken&>(created) = PersonalAccessToken{"01K", 1, "01U", "ci", std::nullopt};
  created.personalAccessTokenValue = "qvpat_x";
  ExpectJsonText(created,
                 R"({"personalAccessTokenId":"01K","creationTs":1,"userId":"01U","name":"ci","expirationTs":null,)"
                 R"("personalAccessTokenValue":"qvpat_x"})");
  ExpectJsonText(PersonalAccessTokenNew{"ci", 9}, R"({"name":"ci","expirationTs":9})");
  PersonalAccessTokenReport row;
  static_cast<PersonalAccessToken&>(row) = PersonalAccessToken{"01K", 1, "01U", "ci", 9};
  // The row contributes no keys beyond those of PersonalAccessToken, so its token value does not
  // appear in the list.
  ExpectJsonText(PersonalAccessTokenReportBundle{{row}, 0, 1},
                 R"({"personalAccessTokenReports":[{"personalAccessTokenId":"01K","creationTs":1,"userId":"01U",)"
                 R"("name":"ci","expirationTs":9}],"offset":0,"totalCount":1})");
  PersonalAccessTokenFilter filter;
  filter.userId = "01U";
  ExpectJsonText(filter, R"({"userId":"01U","limit":null,"offset":null})");

  ExpectJsonText(ProfileReport{"01U", "Ann", false, "https://pic", true, "internal", "Local", AuthProviderType::Internal},
                 R"({"userId":"01U","fullName":"Ann","adminFg":false,"pictureUrl":"https://pic",)"
                 R"("managerOfAtLeastOneProject":true,"authProviderId":"internal","authProviderName":"Local",)"
                 R"("authProviderType":"INTERNAL"})");
  // An absent password is written as null here, with its key kept.
  ExpectJsonText(ProfileEdit{std::nullopt}, R"({"password":null})");
  // A record without keys is still an object, so the text is {} and not null.
  ExpectJsonText(Profile{}, "{}");
}

}  // namespace
}  // namespace quarvel::model
