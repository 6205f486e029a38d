#pragma once
// The pick lists of the Linear and YouTrack notifier forms, fetched live from the tracker with the
// project's integration settings (nothing is stored or cached): Linear teams and issue labels,
// YouTrack projects and tags, each sorted by name (byte order; equal names keep the tracker's
// order). A project without the integration switched on (or without a project) gives an empty
// list without any call. With a user id, the user must be at least MANAGER of the project. The
// context is the request's: the call ends with it.
#include <optional>

#include "apiV1/modelV1/projects.h"
#include "internal/service/service.h"
#include "internal/tool/context.h"

namespace quarvel::service {

model::LinearIntegrationTeamReportBundle ReadLinearIntegrationTeamReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::LinearIntegrationTeamFilter& filter,
    const std::optional<model::UserId>& userId);
model::LinearIntegrationLabelReportBundle ReadLinearIntegrationLabelReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::LinearIntegrationLabelFilter& filter,
    const std::optional<model::UserId>& userId);
model::YoutrackIntegrationProjectReportBundle ReadYoutrackIntegrationProjectReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId,
    const model::YoutrackIntegrationProjectFilter& filter, const std::optional<model::UserId>& userId);
model::YoutrackIntegrationTagReportBundle ReadYoutrackIntegrationTagReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::YoutrackIntegrationTagFilter& filter,
    const std::optional<model::UserId>& userId);

}  // namespace quarvel::service
