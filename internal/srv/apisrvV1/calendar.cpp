// Calendars and their periods. No route is reserved to administrators: the service decides per
// calendar from the caller's project role (global calendars: read by all, changed by
// administrators; the role refusals are answered by every route). The iCalendar import takes the request body as the document itself.
#include <charconv>

#include "internal/service/calendar.h"
#include "internal/service/calendar_period.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/srv/apisrvV1/api_server.h"

namespace quarvel::apisrvV1 {
namespace {

// Copies the path variable into a string of its own, since Var yields a view.
std::string CalendarIdOf(const http::Request& r) { return std::string(r.Var("calendarId")); }

// CallerUnlessAdmin is how the role rule reaches the service: it passes on the caller whose
// project roles must be checked, and lifts that restriction for an administrator. The handlers
// here all hand it over, and a new one that left it out would skip the per-calendar decision.
void readCalendarReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::CalendarFilter>(r);
  WriteJsonResponse(w, 200, service::ReadCalendarReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

// Reports and plain calendars differ for a caller without a role in the project: the report
// answers not found, while readCalendar answers forbidden.
void readCalendarReport(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadCalendarReport(api.service, r.ctx, CalendarIdOf(r), api.CallerUnlessAdmin(r)));
}

void readCalendar(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  WriteJsonResponse(w, 200, service::ReadCalendar(api.service, r.ctx, CalendarIdOf(r), api.CallerUnlessAdmin(r)));
}

// CheckNotDemo stands before the body is read and the service called, so a demo user is turned
// away whatever was sent. It says nothing about project roles; those are still decided in the
// service.
void createCalendar(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  auto calendar = ReadBody<model::CalendarNew>(r);
  WriteJsonResponse(w, 201, service::CreateCalendar(api.service, std::move(calendar), api.CallerUnlessAdmin(r)));
}

void updateCalendar(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  // Not const, because the edit is moved into the service; a const value would be copied silently.
  auto edit = ReadBody<model::CalendarEdit>(r);
  WriteJsonResponse(w, 200, service::UpdateCalendar(api.service, CalendarIdOf(r), std::move(edit), api.CallerUnlessAdmin(r)));
}

void deleteCalendar(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteCalendar(api.service, CalendarIdOf(r), api.CallerUnlessAdmin(r)));
}

// r.body goes to the service as it came, without ReadBody, because iCalendar text isn't JSON. Text
// that holds no calendar is no HTTP error: the answer is still 200, with a periodCount of 0 and an
// errorMessage.
void importCalendarIcal(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  // Only the exact text "append" keeps the stored periods. A missing mode or another value, such
  // as "replace", makes the import replace them.
  const bool append = r.Query("mode").value_or("") == "append";
  WriteJsonResponse(
      w, 200, service::ImportCalendarIcal(api.service, CalendarIdOf(r), r.body, append, api.CallerUnlessAdmin(r)));
}

// Reads no body: the address to fetch is stored with the calendar. A feed that can't be reached is
// reported inside the 200 answer.
void syncCalendar(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  WriteJsonResponse(w, 200, service::SyncCalendarUrl(api.service, CalendarIdOf(r), api.CallerUnlessAdmin(r)));
}

// Has no demo check though its route is a POST, because it only reads.
void readCalendarPeriodReports(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const auto filter = ReadBody<model::CalendarPeriodFilter>(r);
  WriteJsonResponse(w, 200, service::ReadCalendarPeriodReportBundle(api.service, r.ctx, filter, api.CallerUnlessAdmin(r)));
}

void createCalendarPeriod(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  if (!api.CheckNotDemo(r, w)) return;
  const auto period = ReadBody<model::CalendarPeriodNew>(r);
  WriteJsonResponse(w, 201, service::CreateCalendarPeriod(api.service, CalendarIdOf(r), period, api.CallerUnlessAdmin(r)));
}

// A period is named by its calendar and its begin, so the begin comes as text in the path and has
// to be parsed here.
void deleteCalendarPeriod(ApiServer& api, http::Request& r, http::ResponseWriter& w) {
  const std::string_view text = r.Var("beginTs");
  std::int64_t beginTs = 0;
  // from_chars stops at the first character it can't use and still reports success, so end must be
  // compared too: "12x" gives 12 with end on the x and is refused. A number too large for 64 bits
  // sets error. A leading minus is accepted, a leading plus or blank is not.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), beginTs);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return apiErrorResponse(w, model::InvalidRequestErrorCode, "Invalid beginTs");
  // Comes after the parsing, unlike in the other writing handlers, so a demo user who sends a
  // malformed beginTs gets the invalid request answer and not the demo refusal.
  if (!api.CheckNotDemo(r, w)) return;
  WriteJsonResponse(w, 200, service::DeleteCalendarPeriod(api.service, CalendarIdOf(r), beginTs, api.CallerUnlessAdmin(r)));
}

}  // namespace

// Lists the refusals that belong to each route. Those for a missing project role apply throughout
// and are left out of these lists.
std::vector<ApiRoute> CalendarRoutes() {
  using namespace serviceerror;
  // Shared by the routes that change a calendar or its periods. The reading routes don't list it,
  // as global calendars are open to read.
  const Sentinel* global = &ErrAdminUserManageGlobalCalendars;
  const std::vector<const Sentinel*> checks = {&ErrCalendarNameEmpty, &ErrURLEmpty, &ErrCronExpressionEmpty,
                                               &ErrCronExpressionInvalid, global};
  // Creation can name a project that doesn't exist, and an update can name a calendar that
  // doesn't; apart from this the two share their checks.
  std::vector<const Sentinel*> create = checks;
  create.push_back(&ErrUnknownProjectId);
  std::vector<const Sentinel*> update = checks;
  update.push_back(&ErrItemNotFound);
  // Period reports are reached by POST with a method override only, as overrideOnly says; a plain
  // GET on that path finds no route. For the two creating routes the status 201 must agree with
  // the one their handlers write.
  return {
      {.method = "GET", .path = "/calendarReports", .operation = "read calendarReports", .handler = readCalendarReports,
       .list = true, .body = "CalendarFilter", .answer = "CalendarReportBundle"},
      {.method = "GET", .path = "/calendarReports/{calendarId}", .operation = "read calendarReport",
       .handler = readCalendarReport, .errors = {&ErrItemNotFound}, .answer = "CalendarReport"},
      {.method = "GET", .path = "/calendars/{calendarId}", .operation = "read calendar", .handler = readCalendar,
       .errors = {&ErrItemNotFound}, .answer = "Calendar"},
      {.method = "POST", .path = "/calendars", .operation = "create calendar", .handler = createCalendar, .errors = create, .body = "CalendarNew", .answer = "Calendar", .status = 201},
      {.method = "PUT", .path = "/calendars/{calendarId}", .operation = "update calendar", .handler = updateCalendar,
       .errors = update, .body = "CalendarEdit", .answer = "Calendar"},
      {.method = "DELETE", .path = "/calendars/{calendarId}", .operation = "delete calendar", .handler = deleteCalendar,
       .errors = {&ErrItemNotFound, &ErrLinkedTaskExists, global}, .answer = "Calendar"},
      {.method = "POST", .path = "/calendars/{calendarId}/importIcal", .operation = "import calendar ical",
       .handler = importCalendarIcal, .errors = {&ErrUrlCalendarPeriodsReadOnly, &ErrItemNotFound, global}, .answer = "CalendarIcalImportReport"},
      {.method = "POST", .path = "/calendars/{calendarId}/sync", .operation = "sync calendar", .handler = syncCalendar,
       .errors = {&ErrItemNotFound, &ErrInternalCalendarNotSyncable, &ErrCalendarURLUnreachable, global}, .answer = "CalendarIcalImportReport"},
      {.method = "POST", .path = "/calendarPeriodReports", .operation = "read calendarPeriodReports",
       .handler = readCalendarPeriodReports, .overrideOnly = true, .errors = {&ErrItemNotFound}, .body = "CalendarPeriodFilter", .answer = "CalendarPeriodReportBundle"},
      {.method = "POST", .path = "/calendars/{calendarId}/periods", .operation = "create calendar period",
       .handler = createCalendarPeriod,
       .errors = {&ErrItemNotFound, &ErrCalendarPeriodEndMustAfterBegin, &ErrUrlCalendarPeriodsReadOnly, global}, .body = "CalendarPeriodNew", .answer = "CalendarPeriod", .status = 201},
      {.method = "DELETE", .path = "/calendars/{calendarId}/periods/{beginTs}", .operation = "delete calendar period",
       .handler = deleteCalendarPeriod, .errors = {&ErrItemNotFound, &ErrUrlCalendarPeriodsReadOnly, global}, .answer = "CalendarPeriod"},
  };
}

}  // namespace quarvel::apisrvV1
