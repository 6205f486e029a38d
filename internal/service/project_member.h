#pragma once
// The roles users hold in projects: granted to a user directly (a project user) or to a team,
// whose members then hold it (a project team). Each change rebuilds, in its own transaction, the
// effective roles it touches: one user in one project for a direct grant, every user of the
// project for a team grant. The role must be one of MANAGER, ADVANCED_EXECUTOR, EXECUTOR, VIEWER,
// compared exactly ("Invalid project role", checked before anything is read). The caller checks
// who may call.
#include <optional>

#include "apiV1/modelV1/projects.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Ordered by project name, then user full name. With a scoping user, only the projects in which
// that user holds an effective role.
model::ProjectUserReportBundle ReadProjectUserReportBundle(Service& s, const tool::Context& ctx, const model::ProjectUserFilter& filter,
                                                           const std::optional<model::UserId>& scopingUserId);
model::ProjectUser CreateProjectUser(Service& s, const model::ProjectUserNew& record);
model::ProjectUser UpdateProjectUser(Service& s, const model::ProjectId& projectId, const model::UserId& userId,
                                     const model::ProjectUserEdit& edit);
// Gives the grant as it was.
model::ProjectUser DeleteProjectUser(Service& s, const model::ProjectId& projectId, const model::UserId& userId);

// Ordered by project name, then team name; scoping as for project users.
model::ProjectTeamReportBundle ReadProjectTeamReportBundle(Service& s, const tool::Context& ctx, const model::ProjectTeamFilter& filter,
                                                           const std::optional<model::UserId>& scopingUserId);
// Any team, local or provisioned.
model::ProjectTeam CreateProjectTeam(Service& s, const model::ProjectTeamNew& record);
model::ProjectTeam UpdateProjectTeam(Service& s, const model::ProjectId& projectId, const model::TeamId& teamId,
                                     const model::ProjectTeamEdit& edit);
// Gives the grant as it was.
model::ProjectTeam DeleteProjectTeam(Service& s, const model::ProjectId& projectId, const model::TeamId& teamId);

}  // namespace quarvel::service
