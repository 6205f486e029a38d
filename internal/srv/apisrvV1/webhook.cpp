// Inbound-webhook definitions, managed by the managers of the task's project (an administrator
// for a task that runs on the server itself, as the service checks); a non-administrator lists and
// reads only those.
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/service/webhook.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Usable only from routes whose path has a {webhookId} part.
std::string WebhookIdOf(const http::Request& r) { return std::string(r.Var("webhookId")); }

void readWebhookReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::WebhookFilter>(r);
  // There is no permission check in the handler: CallerUnlessAdmin tells the service whose view to
  // apply, and the service narrows the list. A user who manages no project gets an empty list and
  // not a refusal.
  WriteJsonResponse(w, 200, service::ReadWebhookReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void readWebhookReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadWebhookReport(api.service, r.ctx, WebhookIdOf(r), api.CallerUnlessAdmin(r)));
}

void readWebhook(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // Unlike the report routes, this read refuses a project member who is not a manager with
  // "forbidden", where the report answers "not_found".
  WriteJsonResponse(w, 200, service::ReadWebhook(api.service, r.ctx, WebhookIdOf(r), api.CallerUnlessAdmin(r)));
}

// CheckNotDemo answers a demo user itself and comes before the body is read.
void createWebhook(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  auto webhook = ReadBody<model::WebhookNew>(r);
  // Writes pass the caller's id even for an administrator, unlike the reads, because the service
  // judges the right by the task and the created webhook carries this id as its userId.
  WriteJsonResponse(w, 201, service::CreateWebhook(api.service, std::move(webhook), api.GetCaller(r).user.userId));
}

void updateWebhook(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  auto edit = ReadBody<model::WebhookEdit>(r);
  // The webhook is chosen by the id in the path, and the edit is moved since it is not used
  // afterwards.
  WriteJsonResponse(
      w, 200, service::UpdateWebhook(api.service, WebhookIdOf(r), std::move(edit), api.GetCaller(r).user.userId));
}

void deleteWebhook(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  // The service returns the deleted webhook, which becomes the answer.
  WriteJsonResponse(w, 200, service::DeleteWebhook(api.service, WebhookIdOf(r), api.GetCaller(r).user.userId));
}

}  // namespace

// Ties the paths to the handlers and lists for each route the service errors the client may be
// told about. The handlers throw nothing of their own, so a new check in the service belongs in
// these lists too.
std::vector<ApiRoute> WebhookRoutes() {
  using namespace serviceerror;
  // The checks of a webhook edit; a forge kind needs a secret when none is stored yet.
  const std::vector<const Sentinel*> checks = {&ErrWebhookNameEmpty,           &ErrExecutionConditionInvalid,
                                               &ErrMissingGithubWebhookDetails, &ErrMissingGitlabWebhookDetails,
                                               &ErrMissingGiteaWebhookDetails,  &ErrMissingForgejoWebhookDetails,
                                               &ErrUndefinedWebhookSecret};
  std::vector<const Sentinel*> create = checks;
  // Creation names its task in the body, so the task can be unknown; an update names an existing
  // webhook in its path, so there it is the webhook that can be missing. Both can be refused when
  // the task runs on the server and the caller is no administrator.
  create.insert(create.end(), {&ErrUnknownTaskId, &ErrAdminUserPerformAction});
  std::vector<const Sentinel*> update = checks;
  update.insert(update.end(), {&ErrItemNotFound, &ErrAdminUserPerformAction});
  // The .list flag marks the route that takes a filter and answers a bundle. The .status of the
  // POST has to match the 201 its handler writes.
  return {
      {.method = "GET", .path = "/webhookReports", .operation = "read webhookReports", .handler = readWebhookReports,
       .list = true, .body = "WebhookFilter", .answer = "WebhookReportBundle"},
      {.method = "GET", .path = "/webhookReports/{webhookId}", .operation = "read webhookReport",
       .handler = readWebhookReport, .errors = {&ErrItemNotFound}, .answer = "WebhookReport"},
      {.method = "GET", .path = "/webhooks/{webhookId}", .operation = "read webhook", .handler = readWebhook,
       .errors = {&ErrItemNotFound}, .answer = "Webhook"},
      {.method = "POST", .path = "/webhooks", .operation = "create the webhook", .handler = createWebhook, .errors = create, .body = "WebhookNew", .answer = "Webhook", .status = 201},
      {.method = "PUT", .path = "/webhooks/{webhookId}", .operation = "update the webhook", .handler = updateWebhook,
       .errors = update, .body = "WebhookEdit", .answer = "Webhook"},
      {.method = "DELETE", .path = "/webhooks/{webhookId}", .operation = "delete webhook", .handler = deleteWebhook,
       .errors = {&ErrItemNotFound, &ErrAdminUserPerformAction}, .answer = "Webhook"},
  };
}

}  // namespace quarvel::apisrvV1
