#pragma once
// Projects: the list with its counters, the light report, the rows the project cache is built
// from, the constants, and the rows of the project's set filters.
#include <cstdint>
#include <optional>
#include <vector>

#include "apiV1/modelV1/projects.h"
#include "internal/store/entity/project.h"
#include "internal/store/store.h"
#include "internal/tool/context.h"

namespace quarvel::store {

// scopingUserId: none for an administrator; otherwise only the projects in which that user holds
// an effective role, with that role. countersOff leaves the execution counters out (NULL).
std::vector<entity::ProjectReportEntity> ReadProjectReportEntities(Store& s, const tool::Context& ctx, Tx* tx,
                                                                   const model::ProjectFilter& filter,
                                                                   const std::optional<model::UserId>& scopingUserId,
                                                                   bool countersOff);
std::int64_t ReadProjectReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectFilter& filter,
                                          const std::optional<model::UserId>& scopingUserId);
// Not found also when the scoping user holds no effective role in the project.
entity::ProjectLightReportEntity ReadProjectLightReportEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectId& id,
                                                              const std::optional<model::UserId>& scopingUserId);
entity::ProjectEntity ReadProjectEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectId& id);
// Every project, by name: what the project cache is filled from.
std::vector<entity::ProjectEntity> ReadProjectEntities(Store& s, const tool::Context& ctx, Tx* tx);
void CreateProjectEntity(Store& s, Tx* tx, const entity::ProjectEntity& e);
// The settings, set-filter flags, integrations and update_ts; never the id, creation_ts, the
// creator or the constants.
void UpdateProjectEntity(Store& s, Tx* tx, const entity::ProjectEntity& e);
// Everything of the project goes with it: tasks and their executions, notifiers, calendars,
// members, team roles, effective roles and set-filter rows.
void DeleteProjectEntity(Store& s, Tx* tx, const model::ProjectId& id);
entity::ProjectContextEntity ReadProjectContextEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::ProjectId& id);
// Sets the constants and context_update_ts only.
void UpdateProjectContextEntity(Store& s, Tx* tx, const entity::ProjectContextEntity& e);
void CreateProjectNodeFilterNodeNameEntity(Store& s, Tx* tx, const entity::ProjectNodeFilterNodeNameEntity& e);
void CreateProjectNodeFilterTagNameEntity(Store& s, Tx* tx, const entity::ProjectNodeFilterTagNameEntity& e);
void CreateProjectDatabaseFilterDatabaseNameEntity(Store& s, Tx* tx, const entity::ProjectDatabaseFilterDatabaseNameEntity& e);
void CreateProjectDatabaseFilterTagNameEntity(Store& s, Tx* tx, const entity::ProjectDatabaseFilterTagNameEntity& e);

// The rows of the project's set filter as its four lists, each ordered by name; empty lists when
// the project has no rows (whether the filter is null is the project row's flag).
model::NodeSetFilter ReadProjectNodeSetFilter(Store& s, Tx* tx, const model::ProjectId& id);
model::DatabaseSetFilter ReadProjectDatabaseSetFilter(Store& s, Tx* tx, const model::ProjectId& id);
// Deletes every row of the project's set filter, then writes the rows of the given filter (none
// for a null one). A name or tag given twice, in any two of a filter's lists, fails with the
// database's error.
void ReplaceProjectNodeSetFilter(Store& s, Tx* tx, const model::ProjectId& id, const std::optional<model::NodeSetFilter>& filter);
void ReplaceProjectDatabaseSetFilter(Store& s, Tx* tx, const model::ProjectId& id,
                                     const std::optional<model::DatabaseSetFilter>& filter);

}  // namespace quarvel::store
