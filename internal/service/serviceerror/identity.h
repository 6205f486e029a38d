/*
 * Defines one constant per refusal, each built from the message it reports. Because the constants
 * are inline, the whole program shares one object per name however many source files include this
 * header, so an error raised in one file can be matched in another with Is, even when a further
 * error wraps it. sentinels.h defines these same names: a source file can include one of the two
 * headers but not both, and an entry changed here must be changed identically there, since an
 * inline variable needs the same definition everywhere.
 */
#pragma once
// The fixed errors of identity and access: users, teams, auth providers, personal access tokens
// and the project roles a caller needs.
#include "internal/service/serviceerror/error.h"

namespace quarvel::serviceerror {

// Project roles
inline const Sentinel ErrProjectViewerRequired{"User must be at least a project viewer to perform this action"};
// The texts of the four role errors say "at least", so each names a minimum and not an exact role:
// a caller ranked above executor also meets this one.
inline const Sentinel ErrProjectExecutorRequired{"User must be at least a project executor to perform this action"};
inline const Sentinel ErrProjectAdvancedExecutorRequired{"User must be at least a project advanced executor to perform this action"};
inline const Sentinel ErrProjectManagerRequired{"User must be at least a project manager to perform this action"};

// Auth providers, users, teams and personal access tokens
inline const Sentinel ErrAuthProviderNameEmpty{"Auth provider name is empty"};
inline const Sentinel ErrMissingOpenidConnectAuthProviderDetails{"Missing openid connect auth provider details"};
inline const Sentinel ErrAuthProviderClientIDEmpty{"Auth provider client ID is empty"};
inline const Sentinel ErrAuthProviderClientSecretEmpty{"Auth provider client secret is empty"};
inline const Sentinel ErrAuthProviderDiscoveryEndpointEmpty{"Auth provider discovery endpoint is empty"};
inline const Sentinel ErrAuthProviderDiscoveryEndpointUnreachable{"Auth provider discovery endpoint is unreachable"};
inline const Sentinel ErrInvalidExternalIdMatchingClaim{"Invalid external id matching claim"};
inline const Sentinel ErrInternalAuthProviderCreationForbidden{"Internal auth provider creation is forbidden"};
// Creating, updating and deleting an internal provider have separate errors, so the message tells
// which operation was refused.
inline const Sentinel ErrInternalAuthProviderNotUpdatable{"Internal auth provider is not updatable"};
inline const Sentinel ErrInternalAuthProviderNotDeletable{"Internal auth provider is not deletable"};
inline const Sentinel ErrUnknownUserId{"Unknown User Id"};
inline const Sentinel ErrUserFullNameEmpty{"User full name is empty"};
// Differs from ErrUsernameEmpty in workspace.h by one capital letter; that one sits with the node
// errors, this one with the user accounts.
inline const Sentinel ErrUserNameEmpty{"User name is empty"};
// Lower end of the password length. The upper end is counted in bytes, not characters: 72 ASCII
// letters fit, while 37 two-byte UTF-8 characters make 74 bytes and do not.
inline const Sentinel ErrPasswordEmpty{"Password is empty"};
// bcrypt reads at most 72 bytes; a longer password is refused rather than silently cut.
inline const Sentinel ErrPasswordTooLong{"Password is longer than 72 bytes"};
inline const Sentinel ErrAnotherInternalUserSameName{"Another internal user has the same name"};
inline const Sentinel ErrMissingInternalUserDetails{"Missing internal user details"};
inline const Sentinel ErrUserManagedByScim{"This user is provisioned by an external identity provider: only that provider can change it"};
inline const Sentinel ErrUserExternalIdTaken{"Another user of this identity provider already has this external id"};
// The clash is limited to one identity provider, whereas ErrAnotherInternalUserSameName concerns
// internal users.
inline const Sentinel ErrUserNameTakenInProvider{"Another user of this identity provider already has this user name"};
inline const Sentinel ErrUnknownTeamId{"Unknown Team Id"};
inline const Sentinel ErrTeamNameEmpty{"Team name is empty"};
inline const Sentinel ErrTeamNameAlreadyExists{"A team with this name already exists"};
inline const Sentinel ErrTeamManagedByScim{"This team is provisioned by an external identity provider: only that provider can change it"};
inline const Sentinel ErrTeamExternalIdTaken{"Another team of this identity provider already has this external id"};
inline const Sentinel ErrTeamAcceptsOnlyProviderUsers{"This team only accepts users provisioned by the identity provider owning it"};
inline const Sentinel ErrInvalidProjectRole{"Invalid project role"};
inline const Sentinel ErrLastEnabledAdmin{"There should be at least one enabled internal admin user"};
inline const Sentinel ErrWrongProviderType{"Wrong provider type"};
inline const Sentinel ErrPatNameEmpty{"Personal access token name is empty"};
inline const Sentinel ErrPatExpirationInPast{"Personal access token expiration date is in the past"};
inline const Sentinel ErrNotAllowed{"Not allowed"};

}  // namespace quarvel::serviceerror
