// The Linear and YouTrack pick lists of a project's notifier form, for the project's managers.
#include "internal/service/integration_pick_list.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Reads the (empty) filter and answers the list of the operation. The request carries no context
// of its own yet: the tracker call is bounded by its client's time-out.
template <class Filter, class Read>
ApiHandler PickListHandler(Read read) {
  return [read](ApiServer& api, http::Request& r, http::ResponseWriter& w) {
    const auto filter = ReadBody<Filter>(r);
    WriteJsonResponse(w, 200, read(api.service, r.ctx, std::string(r.Var("projectId")), filter,
                                         api.CallerUnlessAdmin(r)));
  };
}

}  // namespace

std::vector<ApiRoute> IntegrationPickListRoutes() {
  const std::vector<const Sentinel*> errors = {&serviceerror::ErrProjectManagerRequired};
  return {
      {.method = "GET", .path = "/projects/{projectId}/linearIntegrationTeamReports",
       .operation = "read linearIntegrationTeamReports",
       .handler = PickListHandler<model::LinearIntegrationTeamFilter>(service::ReadLinearIntegrationTeamReportBundle),
       .list = true, .errors = errors, .body = "LinearIntegrationTeamFilter", .answer = "LinearIntegrationTeamReportBundle"},
      {.method = "GET", .path = "/projects/{projectId}/linearIntegrationLabelReports",
       .operation = "read linearIntegrationLabelReports",
       .handler = PickListHandler<model::LinearIntegrationLabelFilter>(service::ReadLinearIntegrationLabelReportBundle),
       .list = true, .errors = errors, .body = "LinearIntegrationLabelFilter", .answer = "LinearIntegrationLabelReportBundle"},
      {.method = "GET", .path = "/projects/{projectId}/youtrackIntegrationProjectReports",
       .operation = "read youtrackIntegrationProjectReports",
       .handler = PickListHandler<model::YoutrackIntegrationProjectFilter>(service::ReadYoutrackIntegrationProjectReportBundle),
       .list = true, .errors = errors, .body = "YoutrackIntegrationProjectFilter", .answer = "YoutrackIntegrationProjectReportBundle"},
      {.method = "GET", .path = "/projects/{projectId}/youtrackIntegrationTagReports",
       .operation = "read youtrackIntegrationTagReports",
       .handler = PickListHandler<model::YoutrackIntegrationTagFilter>(service::ReadYoutrackIntegrationTagReportBundle),
       .list = true, .errors = errors, .body = "YoutrackIntegrationTagFilter", .answer = "YoutrackIntegrationTagReportBundle"},
  };
}

}  // namespace quarvel::apisrvV1
