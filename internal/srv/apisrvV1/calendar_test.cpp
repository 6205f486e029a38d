// Calendars over the API: a manager's walk through a project calendar, who sees which calendars,
// and every refusal of the calendar routes with its code.
#include <gtest/gtest.h>

#include "internal/srv/apisrvV1/api_test_fixture.h"
#include "internal/tool/tool.h"

namespace quarvel::apisrvV1 {
namespace {

// The refusal a non-administrator gets for changing a calendar that has no project.
const std::string kGlobal = "Only admin user can manage global calendars";

// Shortens the expected answer for a request refused because of its content, as opposed to the
// caller's role.
json Bad(const std::string& text) { return Error("invalid_request", text); }

// Gives the tests two projects and makes bob a manager in just one of them, so that "ops" stands
// for his own calendars and "other" for those he must not reach.
class CalendarApiTest : public ApiServerTest {
 protected:
  void SetUp() override {
    ApiServerTest::SetUp();
    // A skip in the base SetUp only returns from that function. Without this check the set-up
    // would go on and call a server that may not have been started.
    if (IsSkipped()) return;
    for (const char* p : {"ops", "other"})
      ASSERT_EQ(Call("POST", "/projects", admin_, json({{"projectId", p}, {"name", p}}).dump()).status, 201);
    // Granted after the loop, since the project has to exist first. Bob gets no role in "other",
    // and the refusals below depend on that.
    Grant(bobId_, "ops", model::ProjectRole::Manager);
  }
  std::string Create(const std::string& token, const json& calendar) {
    const Answer a = Call("POST", "/calendars", token, calendar.dump());
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string. After a failure the caller may go on with an empty id.
    EXPECT_EQ(a.status, 201) << a.body;
    return a.body.value("calendarId", "");
  }
};

TEST_P(CalendarApiTest, AManagerFillsAProjectCalendar) {
  // The blanks around the name are deliberate: the next check shows that it is stored trimmed.
  const std::string id = Create(bob_, {{"projectId", "ops"}, {"calendarType", "INTERNAL"}, {"name", " Freeze "}});
  EXPECT_EQ(Call("GET", "/calendars/" + id, bob_).body["name"], "Freeze");

  // One hour in nanoseconds, the unit of beginTs and endTs.
  const std::int64_t h = 3600LL * 1'000'000'000;
  // Integer division rounds down to the full hour, then a day is added: at 10:25 t is 10:00
  // tomorrow. The periods therefore lie more than 23 hours ahead, whenever the test runs.
  const std::int64_t t = tool::NowNs() / h * h + 24 * h;
  auto add = [&](std::int64_t b, std::int64_t e) {
    return Call("POST", "/calendars/" + id + "/periods", bob_, json({{"beginTs", b}, {"endTs", e}}).dump());
  };
  EXPECT_EQ(add(t, t + h).status, 201);
  EXPECT_EQ(add(t + 2 * h, t + 3 * h).status, 201);
  // Fills the gap between the first two periods. Touching periods are joined, so hours 0-1, 2-3
  // and then 1-2 become one period of hours 0-3, and the answer gives that period and not the one
  // sent.
  const Answer merged = add(t + h, t + 2 * h);
  EXPECT_EQ(merged.status, 201);
  EXPECT_EQ(merged.body, json({{"calendarId", id}, {"beginTs", t}, {"endTs", t + 3 * h}}));

  // The iCalendar text is the body itself; mode=append merges with the stored periods.
  const std::string ics =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20991231T000000Z\r\nDTEND:20991231T010000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Two periods: the joined one from above and the single event of 2099, which doesn't touch it.
  EXPECT_EQ(Call("POST", "/calendars/" + id + "/importIcal?mode=append", bob_, ics).body,
            json({{"periodCount", 2}, {"errorMessage", nullptr}}));
  // Override() supplies the headers that let this POST stand for a read; the route accepts no
  // other form.
  const Answer listed = Call("POST", "/calendarPeriodReports", bob_, json({{"calendarId", id}}).dump(), Override());
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body["calendarPeriods"].size(), 2u);
  EXPECT_EQ(Call("GET", "/calendarPeriodReports", bob_, json({{"calendarId", id}}).dump()).status, 404);  // no GET form

  // Content that isn't a calendar is reported inside a 200 answer, so a client must look at
  // errorMessage and not only at the status.
  const Answer invalid = Call("POST", "/calendars/" + id + "/importIcal", bob_, "<html>nope</html>");
  EXPECT_EQ(invalid.status, 200);
  EXPECT_EQ(invalid.body, json({{"periodCount", 0}, {"errorMessage", "Invalid iCal content: no calendar found"}}));

  // Replacing drops the joined period and leaves just the event, so the count falls from 2 to 1.
  EXPECT_EQ(Call("POST", "/calendars/" + id + "/importIcal?mode=replace", bob_, ics).body["periodCount"], 1);
  const Answer report = Call("GET", "/calendarReports/" + id, bob_);
  EXPECT_EQ(report.body["periodCount"], 1);
  // With one period left, the report's fromTs is that period's begin, which is the key the delete
  // path needs.
  const std::string begin = std::to_string(report.body["fromTs"].get<std::int64_t>());
  EXPECT_EQ(Call("DELETE", "/calendars/" + id + "/periods/" + begin, bob_).status, 200);
  EXPECT_EQ(Call("DELETE", "/calendars/" + id, bob_).body["calendarId"], id);
}

// One calendar of each kind, global, in bob's project and in a foreign one, is read through the
// list, the report and the plain calendar route.
TEST_P(CalendarApiTest, WhoSeesWhichCalendars) {
  const std::string global = Create(admin_, {{"calendarType", "INTERNAL"}, {"name", "Holidays"}});
  const std::string own = Create(bob_, {{"projectId", "ops"}, {"calendarType", "INTERNAL"}, {"name", "Ops"}});
  const std::string other = Create(admin_, {{"projectId", "other"}, {"calendarType", "INTERNAL"}, {"name", "Other"}});
  std::vector<std::string> names;
  const Answer list = Call("GET", "/calendarReports", bob_, "{}");
  for (const json& r : list.body["calendarReports"]) names.push_back(r["name"]);
  // The comparison fixes the order as well as the content, and the foreign calendar must be absent
  // from the list.
  EXPECT_EQ(names, (std::vector<std::string>{"Holidays", "Ops"}));
  // The administrator sees the foreign calendar too, hence 3.
  EXPECT_EQ(Call("GET", "/calendarReports", admin_, "{}").body["totalCount"], 3);
  EXPECT_EQ(Call("GET", "/calendars/" + global, bob_).status, 200);
  // The same foreign calendar gives two different answers: its report is hidden as not found,
  // while the calendar itself is refused for want of the manager role.
  EXPECT_EQ(Call("GET", "/calendarReports/" + other, bob_).body, Error("not_found"));
  EXPECT_EQ(Call("GET", "/calendars/" + other, bob_).body, Error("forbidden", kManagerRequired));
  EXPECT_EQ(Call("GET", "/calendars/" + own, bob_).status, 200);
  // A demo user writes nothing but may list periods.
  EXPECT_EQ(Call("POST", "/calendarPeriodReports", demo_, json({{"calendarId", own}}).dump(), Override()).status, 200);
  // The demo refusal comes before the service is asked; bob gets a different refusal for syncing
  // an internal calendar.
  EXPECT_EQ(Call("POST", "/calendars/" + own + "/sync", demo_).body, Error("forbidden", "Demo users cannot perform this action"));
}

// Sets up one calendar for each reason to refuse: no project, foreign project, fed from a URL, and
// bob's own. The calls that are refused leave these in place, so the rows can share them.
TEST_P(CalendarApiTest, EveryRefusalWithItsCode) {
  const std::string global = Create(admin_, {{"calendarType", "INTERNAL"}, {"name", "Holidays"}});
  const std::string other = Create(admin_, {{"projectId", "other"}, {"calendarType", "INTERNAL"}, {"name", "Other"}});
  // Creation succeeds although nothing answers at this address, so the feed isn't needed until a
  // sync.
  const std::string url = Create(admin_, {{"projectId", "ops"}, {"calendarType", "URL"}, {"name", "Feed"},
                                          {"urlPath", "http://127.0.0.1:9/feed.ics"}});
  const std::string own = Create(bob_, {{"projectId", "ops"}, {"calendarType", "INTERNAL"}, {"name", "Ops"}});
  const json internal = {{"projectId", "ops"}, {"calendarType", "INTERNAL"}, {"name", "x"}};
  const json feed = {{"projectId", "ops"}, {"calendarType", "URL"}, {"name", "x"}, {"urlPath", "http://h/c.ics"}};
  // base is taken by value, so the shared templates stay unchanged. merge_patch removes a key
  // whose patch value is null: {"projectId", nullptr} turns the project calendar into a global
  // one, which is why that row expects the global refusal.
  auto with = [](json base, const json& patch) { return base.merge_patch(patch), base; };
  // Serves only calls that are refused before a period is stored, so its times needn't be
  // realistic.
  const json period = {{"beginTs", 10}, {"endTs", 20}};
  // Each row gives method, path, caller, body and expected error. The cron rows fail for different
  // reasons: "0 0 * * * *" has six fields, and 99 is no minute. A period from 20 to 20 is empty
  // and refused, so the end must be strictly later. The demo user's "12x" row pins the order in
  // the delete handler, where the number is parsed before the demo check.
  ExpectRefusals({
      {"POST", "/calendars", bob_, with(internal, {{"name", " "}}), Bad("Calendar name is empty")},
      {"POST", "/calendars", bob_, with(feed, {{"urlPath", " "}}), Bad("URL is empty")},
      {"POST", "/calendars", bob_, with(feed, {{"scheduledSyncFg", true}}), Bad("Cron expression is empty")},
      {"POST", "/calendars", bob_, with(feed, {{"scheduledSyncFg", true}, {"cronExpression", "0 0 * * * *"}}),
       Bad("Cron expression is invalid")},
      {"POST", "/calendars", admin_, with(internal, {{"projectId", "nope"}}), Bad("Unknown Project Id")},
      {"POST", "/calendars", bob_, with(internal, {{"projectId", nullptr}}), Error("forbidden", kGlobal)},
      {"POST", "/calendars", bob_, with(internal, {{"projectId", "other"}}), Error("forbidden", kManagerRequired)},
      {"PUT", "/calendars/" + own, bob_, json({{"name", ""}}), Bad("Calendar name is empty")},
      {"PUT", "/calendars/" + url, bob_, json({{"name", "x"}, {"scheduledSyncFg", true}}), Bad("Cron expression is empty")},
      {"PUT", "/calendars/" + url, bob_, json({{"name", "x"}, {"scheduledSyncFg", true}, {"cronExpression", "99 * * * *"}}),
       Bad("Cron expression is invalid")},
      {"PUT", "/calendars/nope", bob_, json({{"name", "x"}}), Error("not_found")},
      {"PUT", "/calendars/" + global, bob_, json({{"name", "x"}}), Error("forbidden", kGlobal)},
      {"PUT", "/calendars/" + other, bob_, json({{"name", "x"}}), Error("forbidden", kManagerRequired)},
      {"DELETE", "/calendars/" + global, bob_, nullptr, Error("forbidden", kGlobal)},
      {"DELETE", "/calendars/" + other, bob_, nullptr, Error("forbidden", kManagerRequired)},
      {"POST", "/calendars/" + own + "/sync", bob_, nullptr, Bad("Internal calendar is not syncable")},
      {"POST", "/calendars/nope/sync", bob_, nullptr, Error("not_found")},
      {"POST", "/calendars/" + global + "/periods", bob_, period, Error("forbidden", kGlobal)},
      {"POST", "/calendars/" + url + "/periods", admin_, period,
       Bad("Periods of an URL calendar can only be updated via URL sync")},
      {"POST", "/calendars/" + own + "/periods", bob_, json({{"beginTs", 20}, {"endTs", 20}}),
       Bad("Calendar period end must be after begin")},
      {"POST", "/calendars/nope/periods", bob_, period, Error("not_found")},
      {"DELETE", "/calendars/" + own + "/periods/12x", demo_, nullptr, Bad("Invalid beginTs")},
      {"DELETE", "/calendars/" + own + "/periods/15", bob_, nullptr, Error("not_found")},
      {"DELETE", "/calendars/" + url + "/periods/15", bob_, nullptr,
       Bad("Periods of an URL calendar can only be updated via URL sync")},
      {"DELETE", "/calendars/" + other + "/periods/15", bob_, nullptr, Error("forbidden", kManagerRequired)},
  });
  // Without a calendarId the filter matches no calendar, which is answered as not found and not as
  // an empty list.
  EXPECT_EQ(Call("POST", "/calendarPeriodReports", bob_, "{}", Override()).body, Error("not_found"));
  EXPECT_EQ(Call("POST", "/calendarPeriodReports", bob_, json({{"calendarId", other}}).dump(), Override()).body,
            Error("forbidden", kManagerRequired));
  // The body is no complete calendar, yet the answer is about the kind of calendar: that check
  // comes before the content counts. An administrator is bound by it too.
  EXPECT_EQ(Call("POST", "/calendars/" + url + "/importIcal", admin_, "BEGIN:VCALENDAR").body,
            Bad("Periods of an URL calendar can only be updated via URL sync"));
  // With an empty body the role refusal still wins, and in the next call so does the unknown
  // calendar.
  EXPECT_EQ(Call("POST", "/calendars/" + global + "/importIcal", bob_, "").body, Error("forbidden", kGlobal));
  EXPECT_EQ(Call("POST", "/calendars/nope/importIcal", bob_, "").body, Error("not_found"));

  // Linked to a task: not deleted.
  const json task = {{"projectId", "ops"},
                     {"name", "Nightly"},
                     {"taskType", "HTTP_REQUEST"},
                     {"scheduledFg", true},
                     {"cronExpression", "0 3 * * *"},
                     {"calendarId", own},
                     {"calendarMode", "EXCLUDE"},
                     {"httpRequestTask", {{"method", "GET"}, {"url", "http://127.0.0.1:1/"}, {"logHttpResponse", "NEVER"}}}};
  // The link is the calendarId inside the task. This must succeed, or the deletion below would
  // have nothing to stop it.
  ASSERT_EQ(Call("POST", "/tasks", bob_, task.dump()).status, 201);
  EXPECT_EQ(Call("DELETE", "/calendars/" + own, bob_).body, Bad("Existing linked task prevent this action"));

  // A sync's own failures come back inside a 200 answer, and are stored.
  const Answer sync = Call("POST", "/calendars/" + url + "/sync", bob_);
  // The status stays 200 because the sync request itself was carried out; what went wrong is in
  // errorMessage. The report read afterwards shows that the failure was kept with the calendar.
  EXPECT_EQ(sync.status, 200);
  EXPECT_EQ(sync.body["errorMessage"], "Calendar URL is unreachable");  // nothing listens there
  EXPECT_EQ(Call("GET", "/calendarReports/" + url, bob_).body["lastSyncStatus"], "FAILED");
}

QUARVEL_STORE_TEST_SUITE(CalendarApiTest);

}  // namespace
}  // namespace quarvel::apisrvV1
