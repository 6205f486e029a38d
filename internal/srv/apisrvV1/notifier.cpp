// Notifiers of projects, managed and tested by the managers of their project; a non-administrator
// lists and reads only those (the service checks the role).
#include "internal/service/notification.h"
#include "internal/service/notifier.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/notification.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Serves the notifier routes by passing the request, with the caller's identity, to the notifier
// service. Report reads hand over the caller only when it is not an administrator, to narrow the
// result, while the other handlers hand over the user id whoever calls and leave the role check to
// the service. Changes and tests first turn demo users away. Service errors pass through as
// exceptions, except a failed test message, which testNotifier answers itself.
std::string NotifierIdOf(const http::Request& r) { return std::string(r.Var("notifierId")); }

void readNotifierReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::NotifierFilter>(r);
  // CallerUnlessAdmin is empty for an administrator, which means no restriction. For other users
  // it holds the user id, and the list shrinks to what that user may see, down to an empty list.
  WriteJsonResponse(w, 200, service::ReadNotifierReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void readNotifierReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // A notifier the caller may not see counts as not found here, whereas readNotifier answers the
  // same caller with forbidden.
  WriteJsonResponse(w, 200, service::ReadNotifierReport(api.service, r.ctx, NotifierIdOf(r), api.CallerUnlessAdmin(r)));
}

void readNotifier(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // The plain user id is passed, for administrators too, so the service decides on the role in
  // each case.
  WriteJsonResponse(w, 200, service::ReadNotifier(api.service, r.ctx, NotifierIdOf(r), api.GetCaller(r).user.userId));
}

void createNotifier(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  // This check runs before the body is decoded, so a demo user gets the same refusal whatever was
  // sent.
  if (!api.CheckNotDemo(r, w)) return;
  auto notifier = ReadBody<model::NotifierNew>(r);
  // The body is moved into the call and must not be used afterwards. Reading the caller in the
  // same argument list is fine, since it does not touch the body.
  WriteJsonResponse(w, 201, service::CreateNotifier(api.service, std::move(notifier), api.GetCaller(r).user.userId));
}

void updateNotifier(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  auto edit = ReadBody<model::NotifierEdit>(r);
  // An edit may leave out a secret such as the Slack URL, and the stored one is then kept.
  WriteJsonResponse(
      w, 200, service::UpdateNotifier(api.service, NotifierIdOf(r), std::move(edit), api.GetCaller(r).user.userId));
}

void deleteNotifier(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteNotifier(api.service, NotifierIdOf(r), api.GetCaller(r).user.userId));
}

void testNotifier(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  try {
    service::TestNotifier(api.service, NotifierIdOf(r), api.GetCaller(r).user.userId);
  } catch (const serviceerror::ErrNotSendableNotification& e) {
    // The text varies with the cause, for example "HTTP status code = 400" at its end, so it is
    // taken from the exception and not from a fixed entry in the route's errors. The caller gets
    // it as an invalid request because the notifier's settings are the caller's.
    apiErrorResponse(w, "invalid_request", e.Text());
    // Without this return the success body below would follow the error.
    return;
  }
  // A test has no result to report beyond success, so the body is an empty object and the route
  // declares no .answer.
  http::WriteJsonText(w, 200, "{}");
}

}  // namespace

std::vector<ApiRoute> NotifierRoutes() {
  using namespace serviceerror;
  // The checks of a notifier edit; the secret rules also hold on update when the kind changes to
  // one whose secret the notifier has none of.
  const std::vector<const Sentinel*> checks = {
      &ErrNotifierNameEmpty,           &ErrNotifierNameForbidden,          &ErrMissingDiscordNotifierDetails,
      &ErrMissingMattermostNotifierDetails, &ErrMissingMicrosoftTeamsNotifierDetails, &ErrMissingSlackNotifierDetails,
      &ErrNotifierURLUndefined,        &ErrMissingNtfyNotifierDetails,     &ErrNtfyTopicEmpty,
      &ErrMissingEmailNotifierDetails, &ErrEmailNotifierSMTPPasswordUndefined, &ErrSMTPHostEmpty,
      &ErrSMTPPortInvalid,             &ErrEmailEmpty,                     &ErrEmailFromEmpty,
      &ErrMissingGithubNotifierDetails, &ErrGithubRepoOwnerEmpty,          &ErrGithubRepoNameEmpty,
      &ErrMissingGitlabNotifierDetails, &ErrGitlabProjectIDEmpty,          &ErrMissingJiraNotifierDetails,
      &ErrJiraProjectKeyEmpty,         &ErrMissingLinearNotifierDetails,   &ErrLinearTeamIDEmpty,
      &ErrMissingTelegramNotifierDetails, &ErrTelegramChatIDInvalid,       &ErrMissingYoutrackNotifierDetails,
      &ErrYoutrackProjectIDEmpty,      &ErrProjectManagerRequired};
  // Both lists start as copies, so an addition to one does not reach the other. Only creation can
  // name an unknown project, and only an update can name an unknown notifier.
  std::vector<const Sentinel*> create = checks;
  create.push_back(&ErrUnknownProjectId);
  std::vector<const Sentinel*> update = checks;
  update.push_back(&ErrItemNotFound);
  // The report route declares only ErrItemNotFound, as it hides what the caller may not see; the
  // routes on the notifier itself also declare ErrProjectManagerRequired. Deletion adds
  // ErrLinkedTaskExists, because a notifier that a task uses cannot be removed.
  return {
      {.method = "GET", .path = "/notifierReports", .operation = "read notifierReports", .handler = readNotifierReports,
       .list = true, .body = "NotifierFilter", .answer = "NotifierReportBundle"},
      {.method = "GET", .path = "/notifierReports/{notifierId}", .operation = "read notifierReport",
       .handler = readNotifierReport, .errors = {&ErrItemNotFound}, .answer = "NotifierReport"},
      {.method = "GET", .path = "/notifiers/{notifierId}", .operation = "read notifier", .handler = readNotifier,
       .errors = {&ErrItemNotFound, &ErrProjectManagerRequired}, .answer = "Notifier"},
      {.method = "POST", .path = "/notifiers", .operation = "create the notifier", .handler = createNotifier,
       .errors = create, .body = "NotifierNew", .answer = "Notifier", .status = 201},
      {.method = "PUT", .path = "/notifiers/{notifierId}", .operation = "update the notifier", .handler = updateNotifier,
       .errors = update, .body = "NotifierEdit", .answer = "Notifier"},
      {.method = "DELETE", .path = "/notifiers/{notifierId}", .operation = "delete notifier", .handler = deleteNotifier,
       .errors = {&ErrLinkedTaskExists, &ErrProjectManagerRequired, &ErrItemNotFound}, .answer = "Notifier"},
      {.method = "POST", .path = "/notifiers/{notifierId}/test", .operation = "test notifier", .handler = testNotifier,
       .errors = {&ErrProjectManagerRequired, &ErrItemNotFound}},
  };
}

}  // namespace quarvel::apisrvV1
