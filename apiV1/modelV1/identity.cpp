/*
 * Hand-written JSON conversion for the identity records, as pairs of functions: AppendJson puts a
 * record's keys into a Json object, and from_json fills a record from one. AppendJson adds to the
 * object it is given instead of replacing it, which lets a derived record and its base write into
 * one flat object. Bundles and the two empty records have a to_json of their own. The functions
 * stand in the namespace of the records because nlohmann-style lookup finds to_json and from_json
 * through the argument's type. Keys and write order match the Fields lists in identity.h, so a
 * renamed or new field concerns both places.
 */
#include "apiV1/modelV1/identity.h"

namespace quarvel::model {

// Auth providers.

void AppendJson(Json& j, const OidcAuthProvider& x) {
  // These keys are also the first two of OidcAuthProviderEdit, which calls this overload for its
  // base part. A key added here therefore appears in the edit payload as well.
  Put(j, "clientId", x.clientId);
  Put(j, "discoveryEndpoint", x.discoveryEndpoint);
}

// Fills the given object in place. The overload for the edit type passes its own base part in
// here, so this must touch no more than the two members of the base.
void from_json(const Json& j, OidcAuthProvider& x) {
  Get(j, "clientId", x.clientId);
  Get(j, "discoveryEndpoint", x.discoveryEndpoint);
}

void AppendJson(Json& j, const OidcAuthProviderEdit& x) {
  // The cast picks the overload for the base type. Without it the call would resolve to this same
  // function and recurse without end. Casting to a reference also avoids copying the base part.
  AppendJson(j, static_cast<const OidcAuthProvider&>(x));
  Put(j, "clientSecret", x.clientSecret);
}

void from_json(const Json& j, OidcAuthProviderEdit& x) {
  // The cast to a non-const reference makes the base overload write into x itself. As in the
  // writer, it is also what stops the function from calling itself.
  from_json(j, static_cast<OidcAuthProvider&>(x));
  Get(j, "clientSecret", x.clientSecret);
}

// Writes the read form of a provider. Its OIDC part is an OidcAuthProvider, which has no member
// for a client secret, so the secret has no way into this object.
void AppendJson(Json& j, const AuthProvider& x) {
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "authProviderType", x.authProviderType);
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "oidcAuthProvider", x.oidcAuthProvider);
  Put(j, "scimEnabledFg", x.scimEnabledFg);
  Put(j, "externalIdMatchingClaim", x.externalIdMatchingClaim);
  // Differs from the Put calls above: this key is for the rare answer that carries a fresh token,
  // so it is left out when there is none, and clients do not see a null scimToken on ordinary
  // reads.
  PutIfPresent(j, "scimToken", x.scimToken);
}

void from_json(const Json& j, AuthProvider& x) {
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "authProviderType", x.authProviderType);
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "oidcAuthProvider", x.oidcAuthProvider);
  Get(j, "scimEnabledFg", x.scimEnabledFg);
  Get(j, "externalIdMatchingClaim", x.externalIdMatchingClaim);
  Get(j, "scimToken", x.scimToken);
}

// Shared tail of the create and edit payloads. The OIDC part here is the edit form, so unlike in
// AuthProvider it can carry a client secret.
void AppendJson(Json& j, const AuthProviderCommon& x) {
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "oidcAuthProvider", x.oidcAuthProvider);
}

void from_json(const Json& j, AuthProviderCommon& x) {
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "oidcAuthProvider", x.oidcAuthProvider);
}

// Writes its own keys before the shared ones, giving authProviderType, scimEnabledFg,
// externalIdMatchingClaim, name, enabledFg, oidcAuthProvider. This works because the base call
// appends: a base function that assigned a new object to j would drop the first three.
void AppendJson(Json& j, const AuthProviderNew& x) {
  Put(j, "authProviderType", x.authProviderType);
  Put(j, "scimEnabledFg", x.scimEnabledFg);
  Put(j, "externalIdMatchingClaim", x.externalIdMatchingClaim);
  AppendJson(j, static_cast<const AuthProviderCommon&>(x));
}

// Reads the base first although the writer puts it last. Values are looked up by key, so the order
// of reading does not have to follow the order of the text.
void from_json(const Json& j, AuthProviderNew& x) {
  from_json(j, static_cast<AuthProviderCommon&>(x));
  Get(j, "authProviderType", x.authProviderType);
  Get(j, "scimEnabledFg", x.scimEnabledFg);
  Get(j, "externalIdMatchingClaim", x.externalIdMatchingClaim);
}

// An edit has no keys for the provider type, the SCIM switch or the matching claim. Those three
// are written just for a new provider and for the read form.
void AppendJson(Json& j, const AuthProviderEdit& x) {
  Put(j, "regenerateScimTokenFg", x.regenerateScimTokenFg);
  AppendJson(j, static_cast<const AuthProviderCommon&>(x));
}

void from_json(const Json& j, AuthProviderEdit& x) {
  from_json(j, static_cast<AuthProviderCommon&>(x));
  Get(j, "regenerateScimTokenFg", x.regenerateScimTokenFg);
}

// Order differs from AuthProvider: name and enabledFg come before authProviderType here and after
// it there. Keep the two lists apart when copying lines between them.
void AppendJson(Json& j, const AuthProviderReport& x) {
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "name", x.name);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "authProviderType", x.authProviderType);
  Put(j, "scimEnabledFg", x.scimEnabledFg);
  Put(j, "userCount", x.userCount);
  Put(j, "teamCount", x.teamCount);
}

void from_json(const Json& j, AuthProviderReport& x) {
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "name", x.name);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "authProviderType", x.authProviderType);
  Get(j, "scimEnabledFg", x.scimEnabledFg);
  Get(j, "userCount", x.userCount);
  Get(j, "teamCount", x.teamCount);
}

// A bundle has its own to_json because it writes a list of rows under a named key. The name must
// be the same string in both directions and equal to kBundleKey<AuthProviderReport> in identity.h,
// or what is written would not be found on reading.
void to_json(Json& j, const AuthProviderReportBundle& b) { PutBundle(j, "authProviderReports", b); }
void from_json(const Json& j, AuthProviderReportBundle& b) { GetBundle(j, "authProviderReports", b); }

void AppendJson(Json& j, const AuthProviderFilter& x) {
  Put(j, "enabledFg", x.enabledFg);
  // The paging keys follow the filter's own keys in the same flat object, with no nested page
  // object. A filter key must therefore not repeat a ListPage key. The other filters below are
  // built the same way.
  AppendJson(j, static_cast<const ListPage&>(x));
}

// Own keys and paging keys are read from the same object, so both calls get the unchanged j.
void from_json(const Json& j, AuthProviderFilter& x) {
  Get(j, "enabledFg", x.enabledFg);
  from_json(j, static_cast<ListPage&>(x));
}

// Repeats three keys of the provider and adds the authorization URL. Client id, discovery endpoint
// and SCIM settings have no key in this entry.
void AppendJson(Json& j, const LoginAuthProvider& x) {
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "name", x.name);
  Put(j, "authProviderType", x.authProviderType);
  Put(j, "oidcAuthProviderAuthorizationUrl", x.oidcAuthProviderAuthorizationUrl);
}

void from_json(const Json& j, LoginAuthProvider& x) {
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "name", x.name);
  Get(j, "authProviderType", x.authProviderType);
  Get(j, "oidcAuthProviderAuthorizationUrl", x.oidcAuthProviderAuthorizationUrl);
}

// Users.

void AppendJson(Json& j, const InternalUser& x) { Put(j, "name", x.name); }

// Reads the name alone. A password in the same object is not picked up by this type;
// InternalUserEdit is the one that takes it.
void from_json(const Json& j, InternalUser& x) { Get(j, "name", x.name); }

// Separate from InternalUser instead of derived from it, so the name key is listed in both. A
// change to that key has to be made in the two pairs.
void AppendJson(Json& j, const InternalUserEdit& x) {
  Put(j, "name", x.name);
  Put(j, "password", x.password);
}

void from_json(const Json& j, InternalUserEdit& x) {
  Get(j, "name", x.name);
  Get(j, "password", x.password);
}

// Adds no keys, since the record has no members. The overload is still needed so that code
// handling records uniformly can call it.
void AppendJson(Json&, const OidcUser&) {}
// Sets an empty object explicitly. AppendJson adds no key here, so nothing else would turn a fresh
// null value into an object, and a user with an OIDC part would look like one without it.
void to_json(Json& j, const OidcUser&) { j = Json::object(); }
// Nothing to read: whatever the object holds is ignored and the record stays as it is. For
// User::oidcUser the presence of the part is the whole information.
void from_json(const Json&, OidcUser&) {}

// Full form of a user. internalUser and oidcUser are two optional parts written under separate
// keys, so a reader can tell the kind of account by which one is filled, next to authProviderType.
void AppendJson(Json& j, const User& x) {
  Put(j, "userId", x.userId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "authProviderType", x.authProviderType);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "effectiveEnabledFg", x.effectiveEnabledFg);
  Put(j, "fullName", x.fullName);
  Put(j, "adminFg", x.adminFg);
  Put(j, "internalUser", x.internalUser);
  Put(j, "oidcUser", x.oidcUser);
  Put(j, "lastLoginTs", x.lastLoginTs);
}

void from_json(const Json& j, User& x) {
  Get(j, "userId", x.userId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "authProviderType", x.authProviderType);
  Get(j, "enabledFg", x.enabledFg);
  // Taken from the object as it stands and not derived again from enabledFg. An input with
  // enabledFg true and effectiveEnabledFg false keeps exactly those two values.
  Get(j, "effectiveEnabledFg", x.effectiveEnabledFg);
  Get(j, "fullName", x.fullName);
  Get(j, "adminFg", x.adminFg);
  Get(j, "internalUser", x.internalUser);
  Get(j, "oidcUser", x.oidcUser);
  Get(j, "lastLoginTs", x.lastLoginTs);
}

// The payload has no key for the user's id, provider or timestamps, so the target of an edit has
// to be known from outside this object.
void AppendJson(Json& j, const UserEdit& x) {
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "fullName", x.fullName);
  Put(j, "adminFg", x.adminFg);
  Put(j, "internalUser", x.internalUser);
}

void from_json(const Json& j, UserEdit& x) {
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "fullName", x.fullName);
  Get(j, "adminFg", x.adminFg);
  Get(j, "internalUser", x.internalUser);
}

// A list row, not an extension of User: it leaves out the internal and OIDC parts and the last
// login, and adds the provider's name, a team count, a picture URL and managedBy. New User fields
// do not show up here by themselves.
void AppendJson(Json& j, const UserReport& x) {
  Put(j, "userId", x.userId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "effectiveEnabledFg", x.effectiveEnabledFg);
  Put(j, "fullName", x.fullName);
  Put(j, "adminFg", x.adminFg);
  Put(j, "pictureUrl", x.pictureUrl);
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "authProviderName", x.authProviderName);
  Put(j, "teamCount", x.teamCount);
  Put(j, "managedBy", x.managedBy);
}

void from_json(const Json& j, UserReport& x) {
  Get(j, "userId", x.userId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "effectiveEnabledFg", x.effectiveEnabledFg);
  Get(j, "fullName", x.fullName);
  Get(j, "adminFg", x.adminFg);
  Get(j, "pictureUrl", x.pictureUrl);
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "authProviderName", x.authProviderName);
  Get(j, "teamCount", x.teamCount);
  Get(j, "managedBy", x.managedBy);
}

void to_json(Json& j, const UserReportBundle& b) { PutBundle(j, "userReports", b); }
void from_json(const Json& j, UserReportBundle& b) { GetBundle(j, "userReports", b); }

// Optional criteria first, then the paging keys. The optional flags keep false apart from not
// given, so enabledFg false asks for something different from a missing enabledFg.
void AppendJson(Json& j, const UserFilter& x) {
  Put(j, "userId", x.userId);
  Put(j, "enabledFg", x.enabledFg);
  Put(j, "adminFg", x.adminFg);
  Put(j, "excludedProjectId", x.excludedProjectId);
  Put(j, "excludedTeamId", x.excludedTeamId);
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "internalUserName", x.internalUserName);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, UserFilter& x) {
  Get(j, "userId", x.userId);
  Get(j, "enabledFg", x.enabledFg);
  Get(j, "adminFg", x.adminFg);
  Get(j, "excludedProjectId", x.excludedProjectId);
  Get(j, "excludedTeamId", x.excludedTeamId);
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "internalUserName", x.internalUserName);
  from_json(j, static_cast<ListPage&>(x));
}

// Base first here, so demoFg ends the object after lastLoginTs. The cast selects the User
// overload; the plain argument would select this function again.
void AppendJson(Json& j, const BackendUser& x) {
  AppendJson(j, static_cast<const User&>(x));
  Put(j, "demoFg", x.demoFg);
}

// The User overload fills the inherited members, then the one extra flag is read from the same
// object.
void from_json(const Json& j, BackendUser& x) {
  from_json(j, static_cast<User&>(x));
  Get(j, "demoFg", x.demoFg);
}

// Teams.

void AppendJson(Json& j, const Team& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  Put(j, "authProviderId", x.authProviderId);
}

// Names and timestamps are copied without checks or trimming, so validation of a team belongs to
// the code that uses the record.
void from_json(const Json& j, Team& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "authProviderId", x.authProviderId);
}

void AppendJson(Json& j, const TeamEdit& x) {
  Put(j, "name", x.name);
  Put(j, "description", x.description);
}

void from_json(const Json& j, TeamEdit& x) {
  Get(j, "name", x.name);
  Get(j, "description", x.description);
}

// Carries the provider as id, name and type together, so a client can show a team row without a
// second lookup. Team itself holds the id alone.
void AppendJson(Json& j, const TeamReport& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "name", x.name);
  Put(j, "description", x.description);
  Put(j, "userCount", x.userCount);
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "authProviderName", x.authProviderName);
  Put(j, "authProviderType", x.authProviderType);
  Put(j, "managedBy", x.managedBy);
}

void from_json(const Json& j, TeamReport& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "name", x.name);
  Get(j, "description", x.description);
  Get(j, "userCount", x.userCount);
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "authProviderName", x.authProviderName);
  Get(j, "authProviderType", x.authProviderType);
  Get(j, "managedBy", x.managedBy);
}

void to_json(Json& j, const TeamReportBundle& b) { PutBundle(j, "teamReports", b); }
void from_json(const Json& j, TeamReportBundle& b) { GetBundle(j, "teamReports", b); }

// name and nameSearch are two separate criteria under two keys, and both can be present at once.
// Mixing them up would compile, as both are optional strings.
void AppendJson(Json& j, const TeamFilter& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "excludedProjectId", x.excludedProjectId);
  Put(j, "excludedUserId", x.excludedUserId);
  Put(j, "name", x.name);
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "nameSearch", x.nameSearch);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, TeamFilter& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "excludedProjectId", x.excludedProjectId);
  Get(j, "excludedUserId", x.excludedUserId);
  Get(j, "name", x.name);
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "nameSearch", x.nameSearch);
  from_json(j, static_cast<ListPage&>(x));
}

// The pair of ids that identifies a membership. TeamUser reuses this function for its last two
// keys.
void AppendJson(Json& j, const TeamUserNew& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "userId", x.userId);
}

void from_json(const Json& j, TeamUserNew& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "userId", x.userId);
}

// Timestamps come first and the ids last: creationTs, updateTs, teamId, userId. Moving the base
// call to the top would keep the data but change the text.
void AppendJson(Json& j, const TeamUser& x) {
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  AppendJson(j, static_cast<const TeamUserNew&>(x));
}

void from_json(const Json& j, TeamUser& x) {
  from_json(j, static_cast<TeamUserNew&>(x));
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
}

// A row with both ids and the display names of both sides. It does not build on TeamUserNew, so
// the id keys are listed again here.
void AppendJson(Json& j, const TeamUserReport& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "userId", x.userId);
  Put(j, "teamName", x.teamName);
  Put(j, "teamManagedBy", x.teamManagedBy);
  Put(j, "userFullName", x.userFullName);
  Put(j, "userAuthProviderName", x.userAuthProviderName);
}

void from_json(const Json& j, TeamUserReport& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "userId", x.userId);
  Get(j, "teamName", x.teamName);
  Get(j, "teamManagedBy", x.teamManagedBy);
  Get(j, "userFullName", x.userFullName);
  Get(j, "userAuthProviderName", x.userAuthProviderName);
}

// The key is in the singular-plural form of the row type, teamUserReports, and has to match its
// twin in the next line and the specialisation in identity.h.
void to_json(Json& j, const TeamUserReportBundle& b) { PutBundle(j, "teamUserReports", b); }
void from_json(const Json& j, TeamUserReportBundle& b) { GetBundle(j, "teamUserReports", b); }

void AppendJson(Json& j, const TeamUserFilter& x) {
  Put(j, "teamId", x.teamId);
  Put(j, "userId", x.userId);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, TeamUserFilter& x) {
  Get(j, "teamId", x.teamId);
  Get(j, "userId", x.userId);
  from_json(j, static_cast<ListPage&>(x));
}

// Tokens and profile.

void AppendJson(Json& j, const Token& x) {
  // Snake case, unlike the other keys: access_token and token_type are the field names of an OAuth
  // 2.0 token response. Renaming them to match the rest would break clients that expect that form.
  Put(j, "access_token", x.access_token);
  // An empty token_type leaves the key out, so the object can consist of access_token and userId
  // alone. An access_token is written even when it is empty.
  PutOmitEmpty(j, "token_type", x.token_type);
  Put(j, "userId", x.userId);
}

void from_json(const Json& j, Token& x) {
  Get(j, "access_token", x.access_token);
  Get(j, "token_type", x.token_type);
  Get(j, "userId", x.userId);
}

// Describes a token without its value. PersonalAccessTokenReport adds no members to this type, so
// these five keys also cover a list row.
void AppendJson(Json& j, const PersonalAccessToken& x) {
  Put(j, "personalAccessTokenId", x.personalAccessTokenId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "userId", x.userId);
  Put(j, "name", x.name);
  Put(j, "expirationTs", x.expirationTs);
}

void from_json(const Json& j, PersonalAccessToken& x) {
  Get(j, "personalAccessTokenId", x.personalAccessTokenId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "userId", x.userId);
  Get(j, "name", x.name);
  Get(j, "expirationTs", x.expirationTs);
}

// No user id among the keys, so a request cannot state through this object whom the token is for.
void AppendJson(Json& j, const PersonalAccessTokenNew& x) {
  Put(j, "name", x.name);
  Put(j, "expirationTs", x.expirationTs);
}

void from_json(const Json& j, PersonalAccessTokenNew& x) {
  Get(j, "name", x.name);
  Get(j, "expirationTs", x.expirationTs);
}

void AppendJson(Json& j, const PersonalAccessTokenCreated& x) {
  AppendJson(j, static_cast<const PersonalAccessToken&>(x));
  // The one place in these functions where the token value is written. It comes after the five
  // base keys and must not move into the base function, which would put it into the output of
  // plain reads too.
  Put(j, "personalAccessTokenValue", x.personalAccessTokenValue);
}

void from_json(const Json& j, PersonalAccessTokenCreated& x) {
  from_json(j, static_cast<PersonalAccessToken&>(x));
  Get(j, "personalAccessTokenValue", x.personalAccessTokenValue);
}

void to_json(Json& j, const PersonalAccessTokenReportBundle& b) { PutBundle(j, "personalAccessTokenReports", b); }
void from_json(const Json& j, PersonalAccessTokenReportBundle& b) { GetBundle(j, "personalAccessTokenReports", b); }

void AppendJson(Json& j, const PersonalAccessTokenFilter& x) {
  // One own criterion before the paging keys. As an optional it can be absent, which is different
  // from an empty id.
  Put(j, "userId", x.userId);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, PersonalAccessTokenFilter& x) {
  Get(j, "userId", x.userId);
  from_json(j, static_cast<ListPage&>(x));
}

// A selection of user fields joined with the provider's name and type. managerOfAtLeastOneProject
// has no counterpart in User or UserReport, so it has to be filled separately.
void AppendJson(Json& j, const ProfileReport& x) {
  Put(j, "userId", x.userId);
  Put(j, "fullName", x.fullName);
  Put(j, "adminFg", x.adminFg);
  Put(j, "pictureUrl", x.pictureUrl);
  Put(j, "managerOfAtLeastOneProject", x.managerOfAtLeastOneProject);
  Put(j, "authProviderId", x.authProviderId);
  Put(j, "authProviderName", x.authProviderName);
  Put(j, "authProviderType", x.authProviderType);
}

void from_json(const Json& j, ProfileReport& x) {
  Get(j, "userId", x.userId);
  Get(j, "fullName", x.fullName);
  Get(j, "adminFg", x.adminFg);
  Get(j, "pictureUrl", x.pictureUrl);
  Get(j, "managerOfAtLeastOneProject", x.managerOfAtLeastOneProject);
  Get(j, "authProviderId", x.authProviderId);
  Get(j, "authProviderName", x.authProviderName);
  Get(j, "authProviderType", x.authProviderType);
}

void AppendJson(Json& j, const ProfileEdit& x) { Put(j, "password", x.password); }

// Reads the password as an optional, so a request without a new password can be told apart from
// one with an empty text.
void from_json(const Json& j, ProfileEdit& x) { Get(j, "password", x.password); }

void AppendJson(Json&, const Profile&) {}
// The same arrangement as for OidcUser: the explicit object gives an empty record the form {}
// where an untouched value would stay null.
void to_json(Json& j, const Profile&) { j = Json::object(); }
void from_json(const Json&, Profile&) {}

}  // namespace quarvel::model
