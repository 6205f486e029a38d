#pragma once
// The caller's own account: the summary the web application shows, and the password change.
#include <string_view>

#include "apiV1/modelV1/identity.h"
#include "internal/service/service.h"

namespace quarvel::service {

model::ProfileReport ReadProfileReport(Service& s, const tool::Context& ctx, const model::UserId& userId);
// The empty record once the user and its provider are found.
model::Profile ReadProfile(Service& s, const tool::Context& ctx, const model::UserId& userId);
// A present, non-empty password becomes the new one of a local account (ignored for others);
// the user's other login tokens then end, all but keptToken (the caller's own, when the change
// came with a login token). Personal access tokens stay.
model::Profile UpdateProfile(Service& s, const model::UserId& userId, const model::ProfileEdit& edit,
                             std::string_view keptToken);

}  // namespace quarvel::service
