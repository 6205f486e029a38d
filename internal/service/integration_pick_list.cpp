/*
 * Answers the teams, labels, projects and tags that a project can pick from its issue tracker. The
 * four public functions share one path: each hands PickList the flag that enables its tracker and
 * a lambda that builds a client from the project's cached settings, fetches the items and turns
 * them into rows. PickList checks the role first, so no request leaves for a user who fails it.
 * Nothing is stored here: each call with the integration on asks the tracker again.
 */
#include "internal/service/integration_pick_list.h"

#include <algorithm>
#include <functional>

#include "internal/service/project_cache.h"
#include "internal/store/project_member.h"
#include "internal/thirdpartyclient/linearclient/linearclient.h"
#include "internal/thirdpartyclient/youtrackclient/youtrackclient.h"
#include "internal/tool/log.h"

namespace quarvel::service {
namespace {

// The common frame: the role check, the project's settings when the integration is on, then the
// tracker's items turned into rows and sorted by name.
template <class Bundle, class Fetch>
Bundle PickList(Service& s, const model::ProjectId& projectId, const std::optional<model::UserId>& userId,
                bool model::ProjectCache::*enabled, Fetch&& fetch) {
  // Without a user id the role check is skipped, so a caller acting for a user must pass the id.
  if (userId) store::CheckAtLeastProjectManager(s.store, nullptr, *userId, projectId);
  Bundle bundle;
  const auto cache = ReadProjectCache(s, projectId);
  // An unknown project and a switched-off integration look the same to the caller: a bundle
  // without items, not an error, and no request to the tracker.
  if (!cache || !((*cache).*enabled)) return bundle;
  bundle.items = fetch(*cache);
  // Rows with equal names keep the order in which the tracker gave them.
  std::stable_sort(bundle.items.begin(), bundle.items.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // Counted from the fetched rows, so it equals the number of items in the bundle.
  bundle.totalCount = static_cast<std::int64_t>(bundle.items.size());
  return bundle;
}

// An absent token is passed on as an empty one rather than refused here. The endpoints come from
// the service, not from the project.
linearclient::Client Linear(Service& s, const model::ProjectCache& cache) {
  return linearclient::NewClient(s.log, cache.linearIntegrationApiToken.value_or(""), s.issueTrackerEndpoints);
}

// Unlike Linear, the address belongs to the project's own settings, so two projects may use
// different servers.
youtrackclient::Client Youtrack(Service& s, const model::ProjectCache& cache) {
  return youtrackclient::NewClient(s.log, cache.youtrackIntegrationServiceUrl.value_or(""),
                                   cache.youtrackIntegrationApiToken.value_or(""));
}

}  // namespace

// The filter parameter is unnamed and has no effect: all the teams that the client returns are
// listed.
model::LinearIntegrationTeamReportBundle ReadLinearIntegrationTeamReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::LinearIntegrationTeamFilter&,
    const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadLinearIntegrationTeamReportBundle", s.log);
  return PickList<model::LinearIntegrationTeamReportBundle>(
      s, projectId, userId, &model::ProjectCache::linearIntegrationEnabledFg, [&](const model::ProjectCache& cache) {
        std::vector<model::LinearIntegrationTeamReport> rows;
        for (const linearclient::Item& team : Linear(s, cache).ReadTeams(ctx))
          rows.push_back({projectId, team.id, team.name, team.key});
        return rows;
      });
}

model::LinearIntegrationLabelReportBundle ReadLinearIntegrationLabelReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::LinearIntegrationLabelFilter&,
    const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadLinearIntegrationLabelReportBundle", s.log);
  return PickList<model::LinearIntegrationLabelReportBundle>(
      s, projectId, userId, &model::ProjectCache::linearIntegrationEnabledFg, [&](const model::ProjectCache& cache) {
        std::vector<model::LinearIntegrationLabelReport> rows;
        // Nothing here catches, so an exception from the client passes through PickList to the
        // caller and no partial list is answered.
        for (const linearclient::Item& label : Linear(s, cache).ReadIssueLabels(ctx))
          rows.push_back({projectId, label.id, label.name});
        return rows;
      });
}

model::YoutrackIntegrationProjectReportBundle ReadYoutrackIntegrationProjectReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::YoutrackIntegrationProjectFilter&,
    const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadYoutrackIntegrationProjectReportBundle", s.log);
  return PickList<model::YoutrackIntegrationProjectReportBundle>(
      s, projectId, userId, &model::ProjectCache::youtrackIntegrationEnabledFg, [&](const model::ProjectCache& cache) {
        std::vector<model::YoutrackIntegrationProjectReport> rows;
        for (const youtrackclient::Project& p : Youtrack(s, cache).ReadProjects(ctx)) rows.push_back({projectId, p.id, p.name});
        return rows;
      });
}

model::YoutrackIntegrationTagReportBundle ReadYoutrackIntegrationTagReportBundle(
    Service& s, const tool::Context& ctx, const model::ProjectId& projectId, const model::YoutrackIntegrationTagFilter&,
    const std::optional<model::UserId>& userId) {
  tool::TimeTrack track("ReadYoutrackIntegrationTagReportBundle", s.log);
  return PickList<model::YoutrackIntegrationTagReportBundle>(
      s, projectId, userId, &model::ProjectCache::youtrackIntegrationEnabledFg, [&](const model::ProjectCache& cache) {
        std::vector<model::YoutrackIntegrationTagReport> rows;
        // Each row carries the project id asked for, as the tracker's tag supplies only its own id
        // and name.
        for (const youtrackclient::Tag& t : Youtrack(s, cache).ReadTags(ctx)) rows.push_back({projectId, t.id, t.name});
        return rows;
      });
}

}  // namespace quarvel::service
