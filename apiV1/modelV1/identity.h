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
};

void AppendJson(Json& j, const OidcAuthProvider& x);
void from_json(const Json& j, OidcAuthProvider& x);

// An absent client secret keeps the stored one.
struct OidcAuthProviderEdit : OidcAuthProvider {
  std::optional<std::string> clientSecret;
};

void AppendJson(Json& j, const OidcAuthProviderEdit& x);
void from_json(const Json& j, OidcAuthProviderEdit& x);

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
};

void AppendJson(Json& j, const AuthProvider& x);
void from_json(const Json& j, AuthProvider& x);

struct AuthProviderCommon {
  std::string name;
  bool enabledFg = false;
  std::optional<OidcAuthProviderEdit> oidcAuthProvider;
};

void AppendJson(Json& j, const AuthProviderCommon& x);
void from_json(const Json& j, AuthProviderCommon& x);

struct AuthProviderNew : AuthProviderCommon {
  AuthProviderType authProviderType;
  bool scimEnabledFg = false;
  std::string externalIdMatchingClaim;
};

void AppendJson(Json& j, const AuthProviderNew& x);
void from_json(const Json& j, AuthProviderNew& x);

struct AuthProviderEdit : AuthProviderCommon {
  bool regenerateScimTokenFg = false;
};

void AppendJson(Json& j, const AuthProviderEdit& x);
void from_json(const Json& j, AuthProviderEdit& x);

struct AuthProviderReport {
  AuthProviderId authProviderId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  std::string name;
  bool enabledFg = false;
  AuthProviderType authProviderType;
  bool scimEnabledFg = false;
  std::int64_t userCount = 0;
  std::int64_t teamCount = 0;
};

void AppendJson(Json& j, const AuthProviderReport& x);
void from_json(const Json& j, AuthProviderReport& x);

using AuthProviderReportBundle = ReportBundle<AuthProviderReport>;

void to_json(Json& j, const AuthProviderReportBundle& b);
void from_json(const Json& j, AuthProviderReportBundle& b);

struct AuthProviderFilter : ListPage {
  std::optional<bool> enabledFg;
};

void AppendJson(Json& j, const AuthProviderFilter& x);
void from_json(const Json& j, AuthProviderFilter& x);

// One entry of the login page's provider list.
struct LoginAuthProvider {
  AuthProviderId authProviderId;
  std::string name;
  AuthProviderType authProviderType;
  std::string oidcAuthProviderAuthorizationUrl;
};

void AppendJson(Json& j, const LoginAuthProvider& x);
void from_json(const Json& j, LoginAuthProvider& x);

// Users.

struct InternalUser {
  std::string name;
};

void AppendJson(Json& j, const InternalUser& x);
void from_json(const Json& j, InternalUser& x);

// An absent password keeps the stored hash.
struct InternalUserEdit {
  std::string name;
  std::optional<std::string> password;
};

void AppendJson(Json& j, const InternalUserEdit& x);
void from_json(const Json& j, InternalUserEdit& x);

struct OidcUser {};

void AppendJson(Json& j, const OidcUser& x);
void to_json(Json& j, const OidcUser& x);
void from_json(const Json& j, OidcUser& x);

struct User {
  UserId userId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  AuthProviderId authProviderId;
  AuthProviderType authProviderType;
  bool enabledFg = false;
  // enabledFg and the enabled state of the user's auth provider.
  bool effectiveEnabledFg = false;
  std::string fullName;
  bool adminFg = false;
  std::optional<InternalUser> internalUser;
  std::optional<OidcUser> oidcUser;
  std::optional<std::int64_t> lastLoginTs;
};

void AppendJson(Json& j, const User& x);
void from_json(const Json& j, User& x);

struct UserEdit {
  bool enabledFg = false;
  std::string fullName;
  bool adminFg = false;
  std::optional<InternalUserEdit> internalUser;
};

void AppendJson(Json& j, const UserEdit& x);
void from_json(const Json& j, UserEdit& x);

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
};

void AppendJson(Json& j, const UserReport& x);
void from_json(const Json& j, UserReport& x);

using UserReportBundle = ReportBundle<UserReport>;

void to_json(Json& j, const UserReportBundle& b);
void from_json(const Json& j, UserReportBundle& b);

struct UserFilter : ListPage {
  std::optional<UserId> userId;
  std::optional<bool> enabledFg;
  std::optional<bool> adminFg;
  std::optional<ProjectId> excludedProjectId;
  std::optional<TeamId> excludedTeamId;
  std::optional<AuthProviderId> authProviderId;
  std::optional<std::string> internalUserName;
};

void AppendJson(Json& j, const UserFilter& x);
void from_json(const Json& j, UserFilter& x);

// The authenticated caller of an API request; demo users may not write.
struct BackendUser : User {
  bool demoFg = false;
};

void AppendJson(Json& j, const BackendUser& x);
void from_json(const Json& j, BackendUser& x);

// SCIM view of a user (in memory only).
struct ScimUser : User {
  std::string userName;
  ExternalUserId externalUserId;
};

// Filter of the SCIM user queries (in memory only).
struct ScimUserFilter : ListPage {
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
};

void AppendJson(Json& j, const Team& x);
void from_json(const Json& j, Team& x);

struct TeamEdit {
  std::string name;
  std::string description;
};

void AppendJson(Json& j, const TeamEdit& x);
void from_json(const Json& j, TeamEdit& x);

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
};

void AppendJson(Json& j, const TeamReport& x);
void from_json(const Json& j, TeamReport& x);

using TeamReportBundle = ReportBundle<TeamReport>;

void to_json(Json& j, const TeamReportBundle& b);
void from_json(const Json& j, TeamReportBundle& b);

struct TeamFilter : ListPage {
  std::optional<TeamId> teamId;
  std::optional<ProjectId> excludedProjectId;
  std::optional<UserId> excludedUserId;
  std::optional<std::string> name;
  std::optional<AuthProviderId> authProviderId;
  std::optional<std::string> nameSearch;
};

void AppendJson(Json& j, const TeamFilter& x);
void from_json(const Json& j, TeamFilter& x);

// SCIM view of a team (in memory only).
struct ScimTeam : Team {
  ExternalTeamId externalTeamId;
};

// Filter of the SCIM group queries (in memory only).
struct ScimTeamFilter : ListPage {
  std::optional<TeamId> teamId;
  std::optional<std::string> name;
  std::optional<ExternalTeamId> externalTeamId;
};

struct TeamUserNew {
  TeamId teamId;
  UserId userId;
};

void AppendJson(Json& j, const TeamUserNew& x);
void from_json(const Json& j, TeamUserNew& x);

struct TeamUser : TeamUserNew {
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
};

void AppendJson(Json& j, const TeamUser& x);
void from_json(const Json& j, TeamUser& x);

struct TeamUserReport {
  TeamId teamId;
  UserId userId;
  std::string teamName;
  ManagedBy teamManagedBy;
  std::string userFullName;
  std::string userAuthProviderName;
};

void AppendJson(Json& j, const TeamUserReport& x);
void from_json(const Json& j, TeamUserReport& x);

using TeamUserReportBundle = ReportBundle<TeamUserReport>;

void to_json(Json& j, const TeamUserReportBundle& b);
void from_json(const Json& j, TeamUserReportBundle& b);

struct TeamUserFilter : ListPage {
  std::optional<TeamId> teamId;
  std::optional<UserId> userId;
};

void AppendJson(Json& j, const TeamUserFilter& x);
void from_json(const Json& j, TeamUserFilter& x);

// Tokens and profile.

// Answer of a successful login.
struct Token {
  std::string access_token;
  std::string token_type;
  UserId userId;
};

void AppendJson(Json& j, const Token& x);
void from_json(const Json& j, Token& x);

// A personal access token as read: its value is never read back.
struct PersonalAccessToken {
  PersonalAccessTokenId personalAccessTokenId;
  std::int64_t creationTs = 0;
  UserId userId;
  std::string name;
  std::optional<std::int64_t> expirationTs;
};

void AppendJson(Json& j, const PersonalAccessToken& x);
void from_json(const Json& j, PersonalAccessToken& x);

// No expirationTs: the token does not expire.
struct PersonalAccessTokenNew {
  std::string name;
  std::optional<std::int64_t> expirationTs;
};

void AppendJson(Json& j, const PersonalAccessTokenNew& x);
void from_json(const Json& j, PersonalAccessTokenNew& x);

// Answer of a token creation: the only record that carries the token value.
struct PersonalAccessTokenCreated : PersonalAccessToken {
  std::string personalAccessTokenValue;
};

void AppendJson(Json& j, const PersonalAccessTokenCreated& x);
void from_json(const Json& j, PersonalAccessTokenCreated& x);

// A list row has the fields of the token itself.
struct PersonalAccessTokenReport : PersonalAccessToken {};

using PersonalAccessTokenReportBundle = ReportBundle<PersonalAccessTokenReport>;

void to_json(Json& j, const PersonalAccessTokenReportBundle& b);
void from_json(const Json& j, PersonalAccessTokenReportBundle& b);

struct PersonalAccessTokenFilter : ListPage {
  std::optional<UserId> userId;
};

void AppendJson(Json& j, const PersonalAccessTokenFilter& x);
void from_json(const Json& j, PersonalAccessTokenFilter& x);

struct ProfileReport {
  UserId userId;
  std::string fullName;
  bool adminFg = false;
  std::optional<std::string> pictureUrl;
  bool managerOfAtLeastOneProject = false;
  AuthProviderId authProviderId;
  std::string authProviderName;
  AuthProviderType authProviderType;
};

void AppendJson(Json& j, const ProfileReport& x);
void from_json(const Json& j, ProfileReport& x);

// A new password (local users only).
struct ProfileEdit {
  std::optional<std::string> password;
};

void AppendJson(Json& j, const ProfileEdit& x);
void from_json(const Json& j, ProfileEdit& x);

struct Profile {};

void AppendJson(Json& j, const Profile& x);
void to_json(Json& j, const Profile& x);
void from_json(const Json& j, Profile& x);

}  // namespace quarvel::model
