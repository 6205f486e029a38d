#include "apiV1/modelV1/calendars.h"

#include <gtest/gtest.h>

#include "apiV1/modelV1/record_test_util.h"

namespace quarvel::model {
namespace {

TEST(Calendars, CalendarJson) {
  // A global internal calendar: projectId is null, the URL-only keys are left out.
  ExpectJsonText(Calendar{"01C", 1, 2, std::nullopt, CalendarType::Internal, "Holidays", "", std::nullopt, std::nullopt},
                 R"({"calendarId":"01C","creationTs":1,"updateTs":2,"projectId":null,"calendarType":"INTERNAL",)"
                 R"("name":"Holidays","description":""})");
  ExpectJsonText(Calendar{"01C", 1, 2, "ops", CalendarType::Url, "Oncall", "d", true, "0 * * * *"},
                 R"({"calendarId":"01C","creationTs":1,"updateTs":2,"projectId":"ops","calendarType":"URL",)"
                 R"("name":"Oncall","description":"d","scheduledSyncFg":true,"cronExpression":"0 * * * *"})");

  CalendarNew created;
  created.calendarType = CalendarType::Url;
  created.name = "Oncall";
  created.urlPath = "https://cal/ics";
  created.scheduledSyncFg = false;
  ExpectJsonText(created, R"({"projectId":null,"calendarType":"URL","name":"Oncall","description":"",)"
                          R"("urlPath":"https://cal/ics","scheduledSyncFg":false})");

  CalendarReport row{"01C", 1, 2, "ops", CalendarType::Url, "Oncall", "", 3, 10, 20, true, "0 * * * *", CalendarSyncStatus::Failed, 30};
  ExpectJsonText(CalendarReportBundle{{row}, 0, 1},
                 R"({"calendarReports":[{"calendarId":"01C","creationTs":1,"updateTs":2,"projectId":"ops",)"
                 R"("calendarType":"URL","name":"Oncall","description":"","periodCount":3,"fromTs":10,"toTs":20,)"
                 R"("scheduledSyncFg":true,"cronExpression":"0 * * * *","lastSyncStatus":"FAILED","lastSyncTs":30}],)"
                 R"("offset":0,"totalCount":1})");
  CalendarReport internal;
  internal.calendarId = "01C";
  internal.calendarType = CalendarType::Internal;
  internal.name = "Holidays";
  ExpectJsonText(internal, R"({"calendarId":"01C","creationTs":0,"updateTs":0,"projectId":null,)"
                           R"("calendarType":"INTERNAL","name":"Holidays","description":"","periodCount":0,"fromTs":null,"toTs":null,)"
                           R"("lastSyncStatus":null,"lastSyncTs":null})");

  CalendarFilter filter;
  filter.globalFg = true;
  filter.limit = 5;
  ExpectJsonText(filter, R"({"calendarId":null,"projectId":null,"globalFg":true,"calendarType":null,)"
                         R"("scheduledSyncFg":null,"name":null,"nameSearch":null,"limit":5,"offset":null})");
}

TEST(Calendars, PeriodJson) {
  ExpectJsonText(CalendarPeriodReportBundle{{CalendarPeriod{"01C", 10, 20}}, 0, 1},
                 R"({"calendarPeriods":[{"calendarId":"01C","beginTs":10,"endTs":20}],"offset":0,"totalCount":1})");
  ExpectJsonText(CalendarPeriodNew{10, 20}, R"({"beginTs":10,"endTs":20})");
  CalendarPeriodFilter filter;
  filter.minEndTs = 15;
  ExpectJsonText(filter, R"({"calendarId":null,"minEndTs":15,"limit":null,"offset":null})");
  ExpectJsonText(CalendarIcalImportReport{0, "bad file"}, R"({"periodCount":0,"errorMessage":"bad file"})");
  ExpectJsonText(CalendarIcalImportReport{4, std::nullopt}, R"({"periodCount":4,"errorMessage":null})");
}

}  // namespace
}  // namespace quarvel::model
