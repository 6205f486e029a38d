#pragma once
// A project's constants: an ordered list of [name, value] pairs given to every run of the
// project's tasks. Names are upper-cased and must then follow the upper-case name rule; values
// are kept as given; a name may repeat. The list's length and its total size are limited
// (service/limits.h). With a user id, both operations require the user to be
// at least MANAGER of the project; without one (internal callers) nothing is checked.
#include <optional>

#include "apiV1/modelV1/projects.h"
#include "internal/service/service.h"

namespace quarvel::service {

// "Unable to find the item" for an unknown project (before the role check).
model::ProjectContext ReadProjectContext(Service& s, const tool::Context& ctx, const model::ProjectId& projectId,
                                         const std::optional<model::UserId>& userId);
// Replaces the whole list; the role check comes first, then the names, then the project's existence.
model::ProjectContext UpdateProjectContext(Service& s, const model::ProjectId& projectId, model::ProjectContextEdit edit,
                                           const std::optional<model::UserId>& userId);

}  // namespace quarvel::service
