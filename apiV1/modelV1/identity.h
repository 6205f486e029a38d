/*
 * Data records for identity and access, in recurring shapes: a full record, New and Edit payloads,
 * a Report row for lists and a Filter built on ListPage. Fields passes key and member pairs to a
 * visitor, and a derived record calls its base's Fields with the same visitor, so inherited and
 * own keys end up in one flat object. The position of that base call decides whether the base's
 * keys come first or last. Row types get a ReportBundle alias and a kBundleKey that names their
 * list. The Scim types declare no Fields of their own and are not meant for JSON.
 */
#pragma once
// Identity and access: auth providers, users, teams and memberships, tokens and the caller's profile.
#include <cstdint>
#include <optional>
#include <string>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// Auth providers.

struct OidcAuthProvider {
  std::string clientId;
  std::string discoveryEndpoint;

  // A template with a deduced Self so that derived types can pass themselves in. When
  // OidcAuthProviderEdit calls it, Self is the derived type and x.clientId still names the
  // inherited member.
  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("clientId", x.clientId);
    f("discoveryEndpoint", x.discoveryEndpoint);
  }
};

// An absent client secret keeps the stored one.
struct OidcAuthProviderEdit : OidcAuthProvider {
  std::optional<std::string> clientSecret;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // The qualified name is essential: a plain Fields(x, f) would find this function again and
    // recurse. f is passed on as an lvalue so that the same visitor, with the state it has
    // gathered, goes on to clientSecret.
    OidcAuthProvider::Fields(x, f);
    f("clientSecret", x.clientSecret);
  }
};

// Read form of a provider. Its OIDC part is the type without a client secret, while the create and
// edit payloads use OidcAuthProviderEdit. Swapping in the edit type here would open a path for the
// secret into answers.
struct AuthProvider {
  AuthProviderId authProviderId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  AuthProviderType authProviderType;
  std::string name;
  bool enabledFg = false;
  std::optional<OidcAuthProvider> oidcAuthProvider;
  bool scimEnabledFg = false;
  std::string externalIdMatchingClaim;
  // Only in the answer of an operation that has just generated a SCIM token.
  std::optional<std::string> scimToken;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("authProviderId", x.authProviderId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("authProviderType", x.authProviderType);
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("oidcAuthProvider", x.oidcAuthProvider);
    f("scimEnabledFg", x.scimEnabledFg);
    f("externalIdMatchingClaim", x.externalIdMatchingClaim);
    // The third argument asks the visitor for different treatment of an absent value, as
    // PutIfPresent does in identity.cpp: no key at all instead of null. A visitor used on this
    // record must accept the two-argument and the three-argument call.
    f("scimToken", x.scimToken, Optional);
  }
};

// What creating and editing a provider have in common. A field added here becomes part of both
// payloads.
struct AuthProviderCommon {
  std::string name;
  bool enabledFg = false;
  std::optional<OidcAuthProviderEdit> oidcAuthProvider;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("oidcAuthProvider", x.oidcAuthProvider);
  }
};

// The type, the SCIM switch and the matching claim can be given on creation but have no place in
// AuthProviderEdit.
struct AuthProviderNew : AuthProviderCommon {
  AuthProviderType authProviderType;
  bool scimEnabledFg = false;
  std::string externalIdMatchingClaim;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("authProviderType", x.authProviderType);
    f("scimEnabledFg", x.scimEnabledFg);
    f("externalIdMatchingClaim", x.externalIdMatchingClaim);
    // Called last, so the keys run authProviderType, scimEnabledFg, externalIdMatchingClaim, then
    // name, enabledFg, oidcAuthProvider. OidcAuthProviderEdit does it the other way round and
    // starts with its base.
    AuthProviderCommon::Fields(x, f);
  }
};

struct AuthProviderEdit : AuthProviderCommon {
  // A command more than a setting: it stands for an action wanted with this edit, and the read
  // form of a provider has no such field. It is false by default, so an edit that does not mention
  // it asks for no new token.
  bool regenerateScimTokenFg = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("regenerateScimTokenFg", x.regenerateScimTokenFg);
    AuthProviderCommon::Fields(x, f);
  }
};

struct AuthProviderReport {
  AuthProviderId authProviderId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::string name;
  bool enabledFg = false;
  AuthProviderType authProviderType;
  bool scimEnabledFg = false;
  // Counts that belong to the row and not to the provider record, so the query that builds the
  // list has to supply them.
  std::int64_t userCount = 0;
  std::int64_t teamCount = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("authProviderId", x.authProviderId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("name", x.name);
    f("enabledFg", x.enabledFg);
    f("authProviderType", x.authProviderType);
    f("scimEnabledFg", x.scimEnabledFg);
    f("userCount", x.userCount);
    f("teamCount", x.teamCount);
  }
};

using AuthProviderReportBundle = ReportBundle<AuthProviderReport>;
// Ties the list key to the row type, so one row type has one key. The inline keyword lets several
// source files include this header without duplicate definitions. The specialisation must be
// declared before the first use of the variable for this type, so keep it next to the alias.
template <>
inline constexpr const char* kBundleKey<AuthProviderReport> = "authProviderReports";

// Criteria are optional values: an empty optional means the criterion was not given, which for a
// flag differs from false. Paging members come from ListPage.
struct AuthProviderFilter : ListPage {
  std::optional<bool> enabledFg;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("enabledFg", x.enabledFg);
    ListPage::Fields(x, f);
  }
};

// One entry of the login page's provider list.
struct LoginAuthProvider {
  AuthProviderId authProviderId;
  std::string name;
  AuthProviderType authProviderType;
  std::string oidcAuthProviderAuthorizationUrl;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("authProviderId", x.authProviderId);
    f("name", x.name);
    f("authProviderType", x.authProviderType);
    f("oidcAuthProviderAuthorizationUrl", x.oidcAuthProviderAuthorizationUrl);
  }
};

// Users.

struct InternalUser {
  // The login name alone. This type has no member for a password or its hash, so neither can be
  // returned with a user.
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
  }
};

// An absent password keeps the stored hash.
struct InternalUserEdit {
  std::string name;
  std::optional<std::string> password;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("password", x.password);
  }
};

// Has no data: the record matters through its presence in User::oidcUser, where an empty object
// and null mean different things.
struct OidcUser {
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};

struct User {
  UserId userId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  AuthProviderId authProviderId;
  AuthProviderType authProviderType;
  // The user's own switch. It can be true while the next field is false, for example when the user
  // is enabled but the auth provider is switched off, so a check of access by this field alone
  // would let that user through.
  bool enabledFg = false;
  // enabledFg and the enabled state of the user's auth provider.
  bool effectiveEnabledFg = false;
  std::string fullName;
  bool adminFg = false;
  // The two kind-specific parts are separate optionals. The struct does not stop both or neither
  // from being set, so the code that builds a User has to keep them in line with authProviderType.
  std::optional<InternalUser> internalUser;
  std::optional<OidcUser> oidcUser;
  // Empty for a user with no recorded login, which keeps that case apart from a time stamp of 0.
  std::optional<std::int64_t> lastLoginTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("userId", x.userId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("authProviderId", x.authProviderId);
    f("authProviderType", x.authProviderType);
    f("enabledFg", x.enabledFg);
    f("effectiveEnabledFg", x.effectiveEnabledFg);
    f("fullName", x.fullName);
    f("adminFg", x.adminFg);
    f("internalUser", x.internalUser);
    f("oidcUser", x.oidcUser);
    f("lastLoginTs", x.lastLoginTs);
  }
};

// What may be changed on a user. Provider and id are missing here, so this payload cannot move a
// user to another provider.
struct UserEdit {
  bool enabledFg = false;
  std::string fullName;
  bool adminFg = false;
  std::optional<InternalUserEdit> internalUser;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("enabledFg", x.enabledFg);
    f("fullName", x.fullName);
    f("adminFg", x.adminFg);
    f("internalUser", x.internalUser);
  }
};

// Flat list row. It repeats the User fields it needs and does not derive from User, so the login
// name and the last login stay out of lists unless they are added here.
struct UserReport {
  UserId userId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  bool enabledFg = false;
  bool effectiveEnabledFg = false;
  std::string fullName;
  bool adminFg = false;
  std::optional<std::string> pictureUrl;
  AuthProviderId authProviderId;
  std::string authProviderName;
  std::int64_t teamCount = 0;
  ManagedBy managedBy;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("userId", x.userId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("enabledFg", x.enabledFg);
    f("effectiveEnabledFg", x.effectiveEnabledFg);
    f("fullName", x.fullName);
    f("adminFg", x.adminFg);
    f("pictureUrl", x.pictureUrl);
    f("authProviderId", x.authProviderId);
    f("authProviderName", x.authProviderName);
    f("teamCount", x.teamCount);
    f("managedBy", x.managedBy);
  }
};

using UserReportBundle = ReportBundle<UserReport>;
// Must equal the text used by the bundle functions for UserReport in identity.cpp, since both
// describe the same JSON list.
template <>
inline constexpr const char* kBundleKey<UserReport> = "userReports";

struct UserFilter : ListPage {
  std::optional<UserId> userId;
  std::optional<bool> enabledFg;
  std::optional<bool> adminFg;
  // The two excluded ids work the opposite way to the other criteria: they describe users to be
  // left out of the result, not users to be found.
  std::optional<ProjectId> excludedProjectId;
  std::optional<TeamId> excludedTeamId;
  std::optional<AuthProviderId> authProviderId;
  std::optional<std::string> internalUserName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("userId", x.userId);
    f("enabledFg", x.enabledFg);
    f("adminFg", x.adminFg);
    f("excludedProjectId", x.excludedProjectId);
    f("excludedTeamId", x.excludedTeamId);
    f("authProviderId", x.authProviderId);
    f("internalUserName", x.internalUserName);
    ListPage::Fields(x, f);
  }
};

// The authenticated caller of an API request; demo users may not write.
struct BackendUser : User {
  bool demoFg = false;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // Base keys first, so demoFg is the last key. User::Fields reaches the inherited members
    // through x, whose type is still BackendUser.
    User::Fields(x, f);
    f("demoFg", x.demoFg);
  }
};

// SCIM view of a user (in memory only).
struct ScimUser : User {
  // Fields is inherited from User and does not list this member or the next. Visiting a ScimUser
  // as a record would go through without an error and leave both out.
  std::string userName;
  ExternalUserId externalUserId;
};

// Filter of the SCIM user queries (in memory only).
struct ScimUserFilter : ListPage {
  // As with ScimUser, the inherited Fields covers the paging members alone, so these criteria have
  // to be read directly by the query code.
  std::optional<UserId> userId;
  std::optional<std::string> userName;
  std::optional<ExternalUserId> externalUserId;
};

// Teams.

struct Team {
  TeamId teamId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::string name;
  std::string description;
  // "internal" for a local team, else the provider that provisions it.
  AuthProviderId authProviderId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("name", x.name);
    f("description", x.description);
    f("authProviderId", x.authProviderId);
  }
};

// Has no authProviderId, so an edit cannot turn a local team into a provisioned one or the
// reverse.
struct TeamEdit {
  std::string name;
  std::string description;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("description", x.description);
  }
};

// Adds the member count, the provider's name and type and managedBy to the data of Team. These are
// values of the row, to be filled by whoever builds the list.
struct TeamReport {
  TeamId teamId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::string name;
  std::string description;
  std::int64_t userCount = 0;
  AuthProviderId authProviderId;
  std::string authProviderName;
  AuthProviderType authProviderType;
  ManagedBy managedBy;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("name", x.name);
    f("description", x.description);
    f("userCount", x.userCount);
    f("authProviderId", x.authProviderId);
    f("authProviderName", x.authProviderName);
    f("authProviderType", x.authProviderType);
    f("managedBy", x.managedBy);
  }
};

using TeamReportBundle = ReportBundle<TeamReport>;
template <>
inline constexpr const char* kBundleKey<TeamReport> = "teamReports";

struct TeamFilter : ListPage {
  std::optional<TeamId> teamId;
  std::optional<ProjectId> excludedProjectId;
  std::optional<UserId> excludedUserId;
  // Kept apart from nameSearch below. Both are optional strings and both have their own key, so a
  // caller can set either one or the two together.
  std::optional<std::string> name;
  std::optional<AuthProviderId> authProviderId;
  std::optional<std::string> nameSearch;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("excludedProjectId", x.excludedProjectId);
    f("excludedUserId", x.excludedUserId);
    f("name", x.name);
    f("authProviderId", x.authProviderId);
    f("nameSearch", x.nameSearch);
    ListPage::Fields(x, f);
  }
};

// SCIM view of a team (in memory only).
struct ScimTeam : Team {
  // Absent from the inherited Team::Fields, so the external id stays in memory and does not get
  // into the JSON of a team.
  ExternalTeamId externalTeamId;
};

// Filter of the SCIM group queries (in memory only).
struct ScimTeamFilter : ListPage {
  std::optional<TeamId> teamId;
  std::optional<std::string> name;
  std::optional<ExternalTeamId> externalTeamId;
};

// The id pair on its own is enough to create a membership. TeamUser adds the timestamps to it,
// which a request therefore has no field for.
struct TeamUserNew {
  TeamId teamId;
  UserId userId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("userId", x.userId);
  }
};

struct TeamUser : TeamUserNew {
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    // Placed after the timestamps, which gives creationTs, updateTs, teamId, userId. identity.cpp
    // writes the same order.
    TeamUserNew::Fields(x, f);
  }
};

struct TeamUserReport {
  TeamId teamId;
  UserId userId;
  std::string teamName;
  // States how the team is managed, not the user, so a client can tell from a membership row
  // whether the team side is kept by hand or by a provider.
  ManagedBy teamManagedBy;
  std::string userFullName;
  std::string userAuthProviderName;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("userId", x.userId);
    f("teamName", x.teamName);
    f("teamManagedBy", x.teamManagedBy);
    f("userFullName", x.userFullName);
    f("userAuthProviderName", x.userAuthProviderName);
  }
};

using TeamUserReportBundle = ReportBundle<TeamUserReport>;
template <>
inline constexpr const char* kBundleKey<TeamUserReport> = "teamUserReports";

// Both ids are optional, so the same filter can describe the members of one team, the teams of one
// user or a single membership.
struct TeamUserFilter : ListPage {
  std::optional<TeamId> teamId;
  std::optional<UserId> userId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("teamId", x.teamId);
    f("userId", x.userId);
    ListPage::Fields(x, f);
  }
};

// Tokens and profile.

// Answer of a successful login.
struct Token {
  // Member names are in snake case because they equal the JSON keys, here those of an OAuth 2.0
  // token response.
  std::string access_token;
  std::string token_type;
  UserId userId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("access_token", x.access_token);
    // OmitEmpty drops the key when the text is empty, in line with PutOmitEmpty in identity.cpp.
    // The other two keys are written regardless of their value.
    f("token_type", x.token_type, OmitEmpty);
    f("userId", x.userId);
  }
};

// A personal access token as read: its value is never read back.
struct PersonalAccessToken {
  PersonalAccessTokenId personalAccessTokenId;
  std::int64_t creationTs = 0;
  UserId userId;
  std::string name;
  // An empty optional stands for a token without an end date. Code that compares times has to test
  // for it first, as there is no special number for that case.
  std::optional<std::int64_t> expirationTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("personalAccessTokenId", x.personalAccessTokenId);
    f("creationTs", x.creationTs);
    f("userId", x.userId);
    f("name", x.name);
    f("expirationTs", x.expirationTs);
  }
};

// No expirationTs: the token does not expire.
struct PersonalAccessTokenNew {
  std::string name;
  std::optional<std::int64_t> expirationTs;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("expirationTs", x.expirationTs);
  }
};

// Answer of a token creation: the only record that carries the token value.
struct PersonalAccessTokenCreated : PersonalAccessToken {
  // Kept in this derived type so that PersonalAccessToken and the list rows have no member that
  // could hold the value. Moving it to the base would expose it in each read.
  std::string personalAccessTokenValue;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    PersonalAccessToken::Fields(x, f);
    f("personalAccessTokenValue", x.personalAccessTokenValue);
  }
};

// A list row has the fields of the token itself.
struct PersonalAccessTokenReport : PersonalAccessToken {};

using PersonalAccessTokenReportBundle = ReportBundle<PersonalAccessTokenReport>;
template <>
inline constexpr const char* kBundleKey<PersonalAccessTokenReport> = "personalAccessTokenReports";

struct PersonalAccessTokenFilter : ListPage {
  std::optional<UserId> userId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    // The paging keys follow userId in the same object, as in the other filters of this header.
    f("userId", x.userId);
    ListPage::Fields(x, f);
  }
};

struct ProfileReport {
  UserId userId;
  std::string fullName;
  bool adminFg = false;
  std::optional<std::string> pictureUrl;
  // Condenses the caller's project roles to one yes or no. It says nothing about which projects
  // are meant, so it cannot replace a check on a particular project.
  bool managerOfAtLeastOneProject = false;
  AuthProviderId authProviderId;
  std::string authProviderName;
  AuthProviderType authProviderType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("userId", x.userId);
    f("fullName", x.fullName);
    f("adminFg", x.adminFg);
    f("pictureUrl", x.pictureUrl);
    f("managerOfAtLeastOneProject", x.managerOfAtLeastOneProject);
    f("authProviderId", x.authProviderId);
    f("authProviderName", x.authProviderName);
    f("authProviderType", x.authProviderType);
  }
};

// A new password (local users only).
struct ProfileEdit {
  // Optional, so leaving the password out and sending a text are two distinct requests.
  std::optional<std::string> password;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("password", x.password);
  }
};

// An empty record with an empty Fields, so it can go through the same serialising code as the
// others and comes out as an empty object.
struct Profile {
  template <class Self, class F>
  static void Fields(Self&, F&&) {}
};

}  // namespace quarvel::model
