#pragma once
// User accounts. One enabled administrator of the provider "internal" always remains (when one
// existed); internal login names are unique; users of a provider that provisions them over SCIM
// change only through that provider, except their administrator flag. The built-in scheduler
// account (empty id) is never read, listed, changed or deleted. The caller checks who may call.
#include <optional>
#include <string>
#include <string_view>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// Ordered by full name.
model::UserReportBundle ReadUserReportBundle(Service& s, const tool::Context& ctx, const model::UserFilter& filter);
model::UserReport ReadUserReport(Service& s, const tool::Context& ctx, const model::UserId& userId);
model::User ReadUser(Service& s, const tool::Context& ctx, const model::UserId& userId);

// A local account; the password is stored as its bcrypt hash (cost 10). A password over 72 bytes
// is refused.
model::User CreateInternalUser(Service& s, const model::UserEdit& edit);
// At the first login through a provider; an empty picture URL stores none.
model::User CreateOidcUser(Service& s, const model::AuthProviderId& authProviderId, const model::ExternalUserId& externalUserId,
                           const std::string& fullName, const std::string& pictureUrl);
// At each later login: a new full name (unless the provider provisions over SCIM) and a new
// picture; empty texts keep the stored values.
model::User UpdateOidcUser(Service& s, const model::UserId& userId, const std::string& fullName, const std::string& pictureUrl);
// The login lookup; records the login time.
model::User ReadUserFromExternalUserId(Service& s, const model::AuthProviderId& authProviderId,
                                       const model::ExternalUserId& externalUserId);
// An absent or empty password keeps the stored hash; a new one ends the user's login tokens but
// keptToken (the caller's own). The full name of an OIDC user only changes at its next login.
model::User UpdateUser(Service& s, const model::UserId& userId, const model::UserEdit& edit, std::string_view keptToken = {});
model::User DisableUser(Service& s, const model::UserId& userId);
// Gives the user as it was. Its tokens and memberships go with it.
model::User DeleteUser(Service& s, const model::UserId& userId);
// With a provider id (SCIM deprovisioning): only a user of that provider, which may be provisioned.
model::User deleteUser(Service& s, const model::UserId& userId, const std::optional<model::AuthProviderId>& authProviderId);

}  // namespace quarvel::service
