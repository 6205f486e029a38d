#pragma once
// Projects: the scoped reads, the save checks with the live checks of supplied issue-tracker
// tokens, and create, update and delete. The caller decides who may write (administrators only)
// and who may read a full project.
//
// Tokens live encrypted in the row; a token omitted from an edit keeps the stored one while its
// integration stays enabled. Supplied tokens are checked against their trackers before any
// transaction opens. The project cache is rebuilt after each committed write.
#include <optional>
#include <string_view>

#include "apiV1/modelV1/projects.h"
#include "internal/service/service.h"
#include "internal/store/entity/project.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// With a user id only the projects where the user has an effective role, each with that role.
model::ProjectReportBundle ReadProjectReportBundle(Service& s, const tool::Context& ctx, const model::ProjectFilter& filter,
                                                   const std::optional<model::UserId>& userId);
// With a user id, "Unable to find the item" unless the project gives the user an effective role.
model::ProjectLightReport ReadProjectLightReport(Service& s, const tool::Context& ctx, const model::ProjectId& projectId,
                                                 const std::optional<model::UserId>& userId);
// With its set filters; in the given transaction, or a read transaction of its own.
model::Project ReadProject(Service& s, const tool::Context& ctx, store::Tx* tx, const model::ProjectId& projectId);

// Answer with the set filters as given.
model::Project CreateProject(Service& s, model::ProjectNew project, const model::UserId& creatorUserId);
// A full replacement of the editable fields (an omitted set filter admits nothing any more);
// only omitted tokens are kept.
model::Project UpdateProject(Service& s, const model::ProjectId& projectId, model::ProjectEdit edit);
// Refused while an execution of the project has not ended. Gives the project as it was.
model::Project DeleteProject(Service& s, const model::ProjectId& projectId);

// The size limits (service/limits.h), then the live check of each token supplied for an enabled
// integration (GitHub, Jira, Linear, YouTrack, GitLab, in this order); the first refusal throws
// "Wrong <Tracker> credential".
void precheckProject(Service& s, const model::ProjectEdit& edit);
// Checks and normalises the edit in place (unit, retention); stored is the project's row on an
// update, for the tokens that an enabled integration keeps.
void checkProject(model::ProjectEdit& edit, const entity::ProjectEntity* stored);
// Lower-case letters and digits in groups joined by single hyphens.
bool IsValidProjectId(std::string_view projectId);

}  // namespace quarvel::service
