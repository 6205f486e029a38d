/*
 * Tests the calendar functions of the service against a store: the rules for edits, the rights of
 * roles, merging of periods, iCalendar import, URL sync and its schedule. All tests but the first,
 * which calls checkCalendarEdit alone, begin with Open, which sets the configuration, starts from
 * seeded projects and users and gives the service. They then act through the service functions and
 * look for the effect in the stored rows, the cache entry, the scheduler's map or the log.
 * IcsServer stands in for the remote side of a sync, so no test needs an outside network.
 */
#include "internal/service/calendar.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/service/calendar_cache.h"
#include "internal/service/calendar_period.h"
#include "internal/service/project.h"
#include "internal/service/scheduler.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/identity.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/calendar.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;
using namespace std::chrono_literals;
using store::tasktest::ExpectSentinel;

// Times are whole nanoseconds, but iCalendar text holds whole seconds. Tests that compare imported
// times therefore first cut the current time down to a multiple of this.
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86'400 * kSecond;

// "YYYYMMDDTHHMMSSZ" of a time in nanoseconds.
std::string IcalUtc(std::int64_t ns) {
  // The division drops any part of a second, so only a whole-second time comes back unchanged from
  // an import.
  const std::time_t t = static_cast<std::time_t>(ns / kSecond);
  std::tm tm{};
  // The trailing Z of the text means UTC; local time here would shift each event by the zone's
  // offset.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// A calendar of one-off events [begin, end) (nanoseconds, whole seconds).
std::string Ics(const std::vector<std::pair<std::int64_t, std::int64_t>>& events) {
  // Lines end in CRLF as iCalendar asks. An empty list still gives a complete calendar, which a
  // sync accepts as a document without periods. The begin doubles as the UID, so events in one
  // list should differ in their begin.
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  for (const auto& [b, e] : events)
    out += "BEGIN:VEVENT\r\nUID:" + std::to_string(b) + "\r\nDTSTART:" + IcalUtc(b) + "\r\nDTEND:" + IcalUtc(e) + "\r\nEND:VEVENT\r\n";
  return out + "END:VCALENDAR\r\n";
}

model::CalendarNew NewCalendar(model::CalendarType type, std::optional<std::string> projectId, const std::string& name = "c") {
  model::CalendarNew c;
  c.calendarType = type;
  c.projectId = std::move(projectId);
  c.name = name;
  // A URL calendar is refused without an address, so one is filled in. Tests that want a document
  // fetched put the address of their own server over it.
  if (type == model::CalendarType::Url) c.urlPath = "http://127.0.0.1:9/c.ics";
  return c;
}

// A local server of iCalendar documents: a path answers its text with 200, anything else a
// 404 HTML page.
class IcsServer {
 public:
  IcsServer() {
    // The marker in this page lets a test show that text fetched from a wrong address does not
    // turn up in the sync report.
    server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Not Found: secret-internal-page</body></html>", "text/html");
    });
    // The system picks a free port, so tests running side by side do not collide. It is known
    // before the thread starts, which is what Url relies on.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening blocks, hence the thread. The wait below keeps a test from sending a request, and
    // the destructor from stopping the server, before it is up.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~IcsServer() {
    // The order matters: stop makes listen_after_bind return, and only then can the join end.
    // Destroying a thread that is still joinable would terminate the program.
    server_.stop();
    thread_.join();
  }
  // The text is copied into the handler, so the caller's string may go. The server is already
  // running at this point, so register a path before anything asks for it.
  void Serve(const std::string& path, const std::string& text) {
    server_.Get(path, [this, text](const httplib::Request&, httplib::Response& res) {
      ++hits;
      res.set_content(text, "text/calendar");
    });
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Counts requests to registered paths only; the 404 page adds nothing. It is atomic because
  // server threads raise it while the test thread reads it.
  std::atomic<int> hits = 0;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Builds on ServiceTest, which provides the store, the configuration and the opening and closing
// of the service. Added here are the seeded rows and short readers that go past the service, so
// that a check does not depend on the function under test.
class CalendarServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip in the base set-up returns only from that function, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    // Calendar addresses are stored encrypted, so tests that create URL calendars need encryption
    // in place.
    UseAesSecretEncryption();
  }
  // allowPrivate: the configuration lets calendar URLs reach loopback addresses (the test server).
  Service& Open(bool allowPrivate = true) {
    // The current settings are copied and one field is changed, so the rest stay as the fixture
    // made them.
    config::ServerEditableConfig editable = config_->Editable();
    editable.allowPrivateNetworkUrlsFg = allowPrivate;
    config_->SetEditable(editable);
    Service& s = OpenService();
    // The role tests rest on these rows: manager runs p1 only, executor has the lesser role in p1,
    // and neither has a role in p2. They are inserted on each call, so a test that restarts the
    // service calls OpenService and not Open.
    store_->Write(nullptr, [](store::Tx& tx) {
      store::tasktest::Project(tx, "p1", "P1");
      store::tasktest::Project(tx, "p2", "P2");
      store::tasktest::User(tx, "manager");
      store::tasktest::User(tx, "executor");
      store::tasktest::Role(tx, "p1", "manager", "MANAGER");
      store::tasktest::Role(tx, "p1", "executor", "EXECUTOR");
    });
    return s;
  }
  entity::CalendarEntity Row(const model::CalendarId& id) { return store::ReadCalendarEntity(*store_, tool::Context::Background(), nullptr, id); }
  // Reads the store directly, with no role check and no cache between. Tests compare the result as
  // a list, so the ascending order by begin is checked as well.
  std::vector<std::pair<std::int64_t, std::int64_t>> Stored(const model::CalendarId& id) {
    model::CalendarPeriodFilter filter;
    filter.calendarId = id;
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& p : store::ReadCalendarPeriodEntities(*store_, tool::Context::Background(), nullptr, filter)) out.emplace_back(p.BeginTs, p.EndTs);
    return out;
  }
  bool SyncScheduled(const model::CalendarId& id) {
    // The map has a lock of its own, held here until the lookup is done.
    const tool::MutexLock lock(service_->scheduler->scheduledCalendarEntryMap.lock);
    return service_->scheduler->scheduledCalendarEntryMap.entries.contains(id);
  }
};

// checkCalendarEdit either throws or rewrites the edit in place, so the accepted cases look at the
// same object they passed in.
TEST_P(CalendarServiceTest, EditsAreNormalisedAndChecked) {
  using model::CalendarType;
  const struct {
    const char* name;
    CalendarType type;
    std::function<void(model::CalendarEdit&)> change;
    const Sentinel* refusal;
  } refused[] = {
      {"blank name", CalendarType::Internal, [](auto& e) { e.name = "  "; }, &ErrCalendarNameEmpty},
      {"blank URL", CalendarType::Url, [](auto& e) { e.urlPath = " \t"; }, &ErrURLEmpty},
      {"no URL", CalendarType::Url, [](auto& e) { e.urlPath.reset(); }, &ErrURLEmpty},
      {"sync without cron", CalendarType::Url, [](auto& e) { e.scheduledSyncFg = true, e.cronExpression = "  "; },
       &ErrCronExpressionEmpty},
      {"sync with a seconds field", CalendarType::Url,
       [](auto& e) { e.scheduledSyncFg = true, e.cronExpression = "*/2 * * * * *"; }, &ErrCronExpressionInvalid},
  };
  // Each row starts from a new, valid calendar and breaks it in one place, so the refusal must
  // come from that change. The last row has six cron fields: a calendar sync refuses that form,
  // while the task in the last test of this suite runs on it.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    model::CalendarNew calendar = NewCalendar(c.type, std::nullopt);
    c.change(calendar);
    ExpectSentinel(*c.refusal, {[&] { checkCalendarEdit(calendar, c.type, true); }});
  }

  // Sync settings on an INTERNAL calendar are cleared, not refused. The expression is a valid one,
  // so it is the calendar's type that removes it.
  model::CalendarEdit internal = NewCalendar(CalendarType::Internal, std::nullopt, "  Freeze ");
  internal.scheduledSyncFg = true;
  internal.cronExpression = "0 * * * *";
  checkCalendarEdit(internal, CalendarType::Internal, true);
  EXPECT_EQ(internal.name, "Freeze");
  EXPECT_FALSE(internal.urlPath || internal.scheduledSyncFg || internal.cronExpression);

  model::CalendarEdit url = NewCalendar(CalendarType::Url, std::nullopt);
  url.urlPath = "  http://h/c.ics ";
  url.cronExpression = "not a cron";  // dropped: the sync is off
  checkCalendarEdit(url, CalendarType::Url, true);
  EXPECT_EQ(url.urlPath, "http://h/c.ics");
  EXPECT_EQ(url.scheduledSyncFg, false);
  EXPECT_FALSE(url.cronExpression);
}

// Three calendars cover the cases: one without a project, one in the project that manager runs,
// and one in a project where neither user has a role. Calls without a user id do the set-up that
// manager has no right to.
TEST_P(CalendarServiceTest, RoleRulesOfGlobalAndProjectCalendars) {
  Service& s = Open();
  const auto global = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, std::nullopt, "global"), std::nullopt);
  const auto own = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p1", "own"), "manager");
  const auto other = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p2", "other"), std::nullopt);
  // Managing a project gives no right to change a calendar that belongs to none, whichever way the
  // change is made.
  ExpectSentinel(ErrAdminUserManageGlobalCalendars,
                 {[&] { CreateCalendar(s, NewCalendar(model::CalendarType::Internal, std::nullopt), "manager"); },
                  [&] { UpdateCalendar(s, global.calendarId, NewCalendar(model::CalendarType::Internal, std::nullopt), "manager"); },
                  [&] { DeleteCalendar(s, global.calendarId, "manager"); },
                  [&] { ImportCalendarIcal(s, global.calendarId, Ics({}), false, "manager"); },
                  [&] { CreateCalendarPeriod(s, global.calendarId, {1, 2}, "manager"); }});
  // No user id is given, so this is not a matter of roles: the project itself has to exist.
  ExpectSentinel(ErrUnknownProjectId, {[&] { CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "nope"), std::nullopt); }});
  // The right ends at the manager's own project, so p2 is refused. For a project calendar, even
  // reading it or its periods takes the manager role, which executor lacks.
  ExpectSentinel(ErrProjectManagerRequired,
                 {[&] { CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p2"), "manager"); },
                  [&] { ReadCalendar(s, tool::Context::Background(), own.calendarId, "executor"); },
                  [&] { ReadCalendarPeriodReportBundle(s, tool::Context::Background(), {{}, own.calendarId, std::nullopt}, "executor"); },
                  [&] { DeleteCalendar(s, other.calendarId, "manager"); }});
  // The list row of a calendar the user may not manage does not exist for them.
  ExpectSentinel(ErrItemNotFound, {[&] { ReadCalendarReport(s, tool::Context::Background(), own.calendarId, "executor"); }});
  // For global calendars reading is wider than writing: executor manages nothing and still gets
  // both views.
  EXPECT_EQ(ReadCalendar(s, tool::Context::Background(), global.calendarId, "executor").name, "global");
  EXPECT_EQ(ReadCalendarReport(s, tool::Context::Background(), global.calendarId, "executor").name, "global");

  // The calendar in p2 is left out of the manager's list without an error, and without a user id
  // all three come back.
  std::vector<std::string> seen;
  for (const auto& r : ReadCalendarReportBundle(s, tool::Context::Background(), {}, "manager").items) seen.push_back(r.name);
  EXPECT_EQ(seen, (std::vector<std::string>{"global", "own"}));
  EXPECT_EQ(ReadCalendarReportBundle(s, tool::Context::Background(), {}, std::nullopt).items.size(), 3u);
}

// Follows a calendar's entry in the scheduler's map. The first half runs without Start, so create
// and update must enter and remove it themselves. An hourly schedule makes it unlikely that a sync
// fires meanwhile.
TEST_P(CalendarServiceTest, SyncScheduleFollowsCreateUpdateDeleteAndProjectDeletion) {
  Service& s = Open();
  model::CalendarNew synced = NewCalendar(model::CalendarType::Url, "p1");
  synced.scheduledSyncFg = true;
  synced.cronExpression = " @hourly ";
  const auto created = CreateCalendar(s, synced, std::nullopt);
  EXPECT_EQ(created.cronExpression, "@hourly");
  EXPECT_TRUE(SyncScheduled(created.calendarId));
  // Kept in its stored, encrypted form, to compare with the row after an edit that gives no
  // address.
  const std::string storedUrl = Row(created.calendarId).EncryptedUrlPath.value();

  // An edit without the switch turns the sync off and keeps the address when none is given.
  model::CalendarEdit edit;
  edit.name = "renamed";
  edit.urlPath = "";
  const auto updated = UpdateCalendar(s, created.calendarId, edit, "manager");
  EXPECT_EQ(updated.scheduledSyncFg, false);
  EXPECT_FALSE(updated.cronExpression);
  EXPECT_FALSE(SyncScheduled(created.calendarId));
  EXPECT_EQ(Row(created.calendarId).EncryptedUrlPath, storedUrl);

  // Switched on again so that the restart below has a scheduled calendar to find in the store.
  UpdateCalendar(s, created.calendarId, synced, std::nullopt);
  EXPECT_TRUE(SyncScheduled(created.calendarId));
  // A restarted server schedules the stored ones again.
  CloseService();
  // The rows of Open are already in the store, so the service is opened directly. From here on
  // only the new reference may be used, since s named the closed service.
  Service& restarted = OpenService();
  restarted.Start();
  EXPECT_TRUE(SyncScheduled(created.calendarId));
  DeleteCalendar(restarted, created.calendarId, std::nullopt);
  EXPECT_FALSE(SyncScheduled(created.calendarId));
  // A deleted calendar has no cache entry at all, which differs from a calendar without periods,
  // whose entry holds an empty list.
  EXPECT_EQ(ReadCalendarCache(restarted, created.calendarId), nullptr);

  const auto ofProject = CreateCalendar(restarted, synced, std::nullopt);
  EXPECT_TRUE(SyncScheduled(ofProject.calendarId));
  // The test never deletes this calendar itself: removing the project has to take its schedule and
  // cache entry along.
  DeleteProject(restarted, "p1");
  EXPECT_FALSE(SyncScheduled(ofProject.calendarId));
  EXPECT_EQ(ReadCalendarCache(restarted, ofProject.calendarId), nullptr);
}

TEST_P(CalendarServiceTest, ACalendarNamedByATaskCannotBeDeleted) {
  Service& s = Open();
  const auto calendar = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p1"), std::nullopt);
  model::TaskEdit task = store::tasktest::Edit("t", "COMMAND");
  task.calendarId = calendar.calendarId;
  task.calendarMode = model::CalendarMode::Exclude;
  store::tasktest::CreateTask(*store_, "T", "p1", task);  // not scheduled: still counts
  // Called without a user id, so the refusal comes from the link held by the task and not from a
  // missing role.
  ExpectSentinel(ErrLinkedTaskExists, {[&] { DeleteCalendar(s, calendar.calendarId, std::nullopt); }});
  EXPECT_EQ(Row(calendar.calendarId).Name, "c");
}

TEST_P(CalendarServiceTest, PeriodsAreMergedDeletedAndListed) {
  Service& s = Open();
  const auto id = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p1"), std::nullopt).calendarId;
  const std::int64_t t = tool::NowNs() + kDay;  // coming periods: the cache lists them
  CreateCalendarPeriod(s, id, {t, t + 10}, "manager");
  CreateCalendarPeriod(s, id, {t + 20, t + 30}, "manager");
  // This one touches both stored periods and overlaps neither: counted from t, 10-20 fits between
  // 0-10 and 20-30. All three become the single row 0-30, and PeriodCount falls back to 1.
  const auto merged = CreateCalendarPeriod(s, id, {t + 10, t + 20}, "manager");
  EXPECT_EQ(std::make_pair(merged.beginTs, merged.endTs), std::make_pair(t, t + 30));
  EXPECT_EQ(Stored(id), (std::vector<std::pair<std::int64_t, std::int64_t>>{{t, t + 30}}));
  EXPECT_EQ(Row(id).PeriodCount, 1);
  // t + 25 was in the second period before the merge, so a match shows that the merged range
  // reached the lookup too.
  EXPECT_TRUE(MatchCalendarPeriod(s, id, std::chrono::system_clock::time_point(std::chrono::nanoseconds(t + 25))));

  // Inside a stored period: nothing changes, the stored bounds come back.
  const auto inside = CreateCalendarPeriod(s, id, {t + 5, t + 6}, std::nullopt);
  EXPECT_EQ(std::make_pair(inside.beginTs, inside.endTs), std::make_pair(t, t + 30));

  ExpectSentinel(ErrCalendarPeriodEndMustAfterBegin, {[&] { CreateCalendarPeriod(s, id, {t, t}, std::nullopt); }});
  // t + 5 lies inside the stored period but is not its begin, and only the exact begin finds a
  // period to delete. The listing fails because its filter names no calendar.
  ExpectSentinel(ErrItemNotFound, {[&] { DeleteCalendarPeriod(s, id, t + 5, std::nullopt); },
                                   [&] { ReadCalendarPeriodReportBundle(s, tool::Context::Background(), {}, std::nullopt); }});

  CreateCalendarPeriod(s, id, {t + 100, t + 200}, std::nullopt);
  model::CalendarPeriodFilter after;
  after.calendarId = id;
  after.minEndTs = t + 30;  // the first one ends exactly there: left out
  const auto listed = ReadCalendarPeriodReportBundle(s, tool::Context::Background(), after, "manager");
  ASSERT_EQ(listed.items.size(), 1u);
  EXPECT_EQ(listed.items[0].beginTs, t + 100);

  DeleteCalendarPeriod(s, id, t + 100, std::nullopt);
  // The merge kept t as the begin, so it still finds the period, and the answer carries the merged
  // end.
  const auto deleted = DeleteCalendarPeriod(s, id, t, "manager");
  EXPECT_EQ(deleted.endTs, t + 30);
  const auto row = Row(id);
  EXPECT_EQ(row.PeriodCount, 0);
  EXPECT_FALSE(row.FromTs || row.ToTs);
  // Asserted, so that a null entry ends the test here and is not dereferenced in the next line.
  ASSERT_NE(ReadCalendarCache(s, id), nullptr);
  EXPECT_TRUE(ReadCalendarCache(s, id)->periods.empty());

  const auto url = CreateCalendar(s, NewCalendar(model::CalendarType::Url, "p1"), std::nullopt).calendarId;
  // The import is made by executor, who has no right to write, and still gets the read-only error:
  // the type is checked before the rights.
  ExpectSentinel(ErrUrlCalendarPeriodsReadOnly, {[&] { CreateCalendarPeriod(s, url, {t, t + 1}, std::nullopt); },
                                                 [&] { DeleteCalendarPeriod(s, url, t, std::nullopt); },
                                                 [&] { ImportCalendarIcal(s, url, Ics({}), false, "executor"); }});
}

TEST_P(CalendarServiceTest, ImportReplacesOrAppendsAndKeepsRecentPeriodsOnly) {
  Service& s = Open();
  const auto id = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p1"), std::nullopt).calendarId;
  const std::int64_t now = tool::NowNs() / kSecond * kSecond;
  const std::int64_t h = 3600 * kSecond;
  // Ended 31 days ago: dropped; 29 days ago: kept; two touching events: one period.
  auto report = ImportCalendarIcal(
      s, id, Ics({{now - 32 * kDay, now - 31 * kDay}, {now - 30 * kDay, now - 29 * kDay}, {now + h, now + 2 * h}, {now + 2 * h, now + 3 * h}}),
      false, "manager");
  EXPECT_EQ(report.errorMessage, std::nullopt);
  // Counts the periods stored after merging and dropping, not the events read: four events went
  // in.
  EXPECT_EQ(report.periodCount, 2);
  EXPECT_EQ(Stored(id), (std::vector<std::pair<std::int64_t, std::int64_t>>{{now - 30 * kDay, now - 29 * kDay}, {now + h, now + 3 * h}}));
  // A period is judged by its end alone and kept whole. This one began 30 days back, at the edge
  // of the limit or beyond it, and its begin is not cut.
  EXPECT_EQ(Row(id).FromTs, now - 30 * kDay);
  EXPECT_EQ(Row(id).ToTs, now + 3 * h);

  // Append: a touching period joins a stored one.
  report = ImportCalendarIcal(s, id, Ics({{now + 3 * h, now + 4 * h}, {now + 10 * h, now + 11 * h}}), true, std::nullopt);
  // The number covers the whole calendar, not what was added: two stored and two new periods, with
  // one pair joined, make three.
  EXPECT_EQ(report.periodCount, 3);
  EXPECT_EQ(Stored(id), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                            {now - 30 * kDay, now - 29 * kDay}, {now + h, now + 4 * h}, {now + 10 * h, now + 11 * h}}));

  // An invalid document changes nothing, and its text does not come back.
  const auto before = Row(id);
  // The failure comes back in the report and not as an exception, so the caller has to look at
  // errorMessage.
  report = ImportCalendarIcal(s, id, "<html>secret-page</html>", false, std::nullopt);
  EXPECT_EQ(report.periodCount, 0);
  EXPECT_EQ(report.errorMessage, "Invalid iCal content: no calendar found");
  EXPECT_EQ(Row(id).UpdateTs, before.UpdateTs);
  EXPECT_EQ(Stored(id).size(), 3u);

  // Replace.
  report = ImportCalendarIcal(s, id, Ics({{now + 20 * h, now + 21 * h}}), false, std::nullopt);
  EXPECT_EQ(report.periodCount, 1);
  EXPECT_EQ(Stored(id), (std::vector<std::pair<std::int64_t, std::int64_t>>{{now + 20 * h, now + 21 * h}}));
  EXPECT_EQ(ReadCalendarCache(s, id)->periods.size(), 1u);
}

TEST_P(CalendarServiceTest, UrlSyncFromALocalServer) {
  IcsServer server;
  const std::int64_t now = tool::NowNs() / kSecond * kSecond;
  server.Serve("/c.ics", Ics({{now + kDay, now + 2 * kDay}}));
  Service& s = Open();
  model::CalendarNew calendar = NewCalendar(model::CalendarType::Url, "p1");
  calendar.urlPath = server.Url("/c.ics");
  const auto id = CreateCalendar(s, calendar, std::nullopt).calendarId;

  auto report = SyncCalendarUrl(s, id, "manager");
  EXPECT_EQ(report.errorMessage, std::nullopt);
  EXPECT_EQ(report.periodCount, 1);
  EXPECT_EQ(Row(id).LastSyncStatus, model::CalendarSyncStatus::Done);
  EXPECT_EQ(Stored(id), (std::vector<std::pair<std::int64_t, std::int64_t>>{{now + kDay, now + 2 * kDay}}));

  // A 404 HTML page: FAILED, the periods kept, the page's text not echoed.
  model::CalendarEdit edit = calendar;
  // Only the address changes, so the period from the first sync is still there to be kept or lost.
  edit.urlPath = server.Url("/missing.ics");
  UpdateCalendar(s, id, edit, std::nullopt);
  report = SyncCalendarUrl(s, id, std::nullopt);
  ASSERT_TRUE(report.errorMessage);
  // The fetch hands on the body whatever the HTTP status, so a 404 shows up as unreadable content
  // and not as an unreachable address.
  EXPECT_TRUE(report.errorMessage->starts_with("Invalid iCal content: ")) << *report.errorMessage;
  EXPECT_EQ(report.errorMessage->find("secret-internal-page"), std::string::npos);
  EXPECT_EQ(Row(id).LastSyncStatus, model::CalendarSyncStatus::Failed);
  EXPECT_EQ(Stored(id).size(), 1u);

  // Nothing is expected to listen on this port, so the connection itself fails and the message is
  // the one for an unreachable address.
  edit.urlPath = "http://127.0.0.1:9/closed.ics";
  UpdateCalendar(s, id, edit, std::nullopt);
  EXPECT_EQ(SyncCalendarUrl(s, id, std::nullopt).errorMessage, ErrCalendarURLUnreachable.Text());

  const auto internal = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p1"), std::nullopt).calendarId;
  // A wrong type is thrown out of the call, because it is found before the part whose failures go
  // into the report. It also comes before the rights, as executor may not sync.
  ExpectSentinel(ErrInternalCalendarNotSyncable, {[&] { SyncCalendarUrl(s, internal, "executor"); }});
}

TEST_P(CalendarServiceTest, PrivateNetworkUrlsAreRefusedUnlessTheConfigurationAllowsThem) {
  IcsServer server;
  server.Serve("/c.ics", Ics({}));
  Service& s = Open(false);
  for (const std::string& url : {server.Url("/c.ics"), "http://localhost:" + server.Url("/c.ics").substr(17)}) {
    SCOPED_TRACE(url);
    model::CalendarNew calendar = NewCalendar(model::CalendarType::Url, std::nullopt);
    calendar.urlPath = url;
    // Creating the calendar succeeds: the address is judged only when a sync connects.
    const auto id = CreateCalendar(s, calendar, std::nullopt).calendarId;
    EXPECT_EQ(SyncCalendarUrl(s, id, std::nullopt).errorMessage, ErrCalendarURLPrivateNetwork.Text());
    EXPECT_EQ(Row(id).LastSyncStatus, model::CalendarSyncStatus::Failed);
  }
  EXPECT_EQ(server.hits, 0);  // refused before the request went out
}

TEST_P(CalendarServiceTest, AScheduledSyncRunsUntilTheCalendarIsDeleted) {
  IcsServer server;
  server.Serve("/c.ics", Ics({}));
  Service& s = Open();
  s.Start();
  model::CalendarNew calendar = NewCalendar(model::CalendarType::Url, "p1");
  calendar.urlPath = server.Url("/c.ics");
  calendar.scheduledSyncFg = true;
  calendar.cronExpression = "@every 1s";
  const auto id = CreateCalendar(s, calendar, std::nullopt).calendarId;
  // Two hits, because one would not show that the schedule repeats.
  ASSERT_TRUE(WaitUntil([&] { return server.hits >= 2; }));
  // The server counts a hit before the sync has stored its outcome, so the status has to be waited
  // for as well.
  EXPECT_TRUE(WaitUntil([&] { return Row(id).LastSyncStatus == model::CalendarSyncStatus::Done; }));
  DeleteCalendar(s, id, std::nullopt);
  // A firing that started before the delete may still end; none starts after it.
  const int afterDelete = server.hits + 1;
  // A schedule still alive would normally add two hits in 2.5 seconds, one more than the limit
  // above allows.
  std::this_thread::sleep_for(2500ms);  // two intervals watched, not waited for
  EXPECT_LE(server.hits, afterDelete);
}

TEST_P(CalendarServiceTest, AnExcludeCalendarFilledFromIcsSkipsTheRunsInItsPeriod) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // A skipped run is reported in the log, so the test listens there. Lines may arrive from
  // scheduler threads, hence the mutex. The writer holds references to local variables, so it must
  // be taken out before this test returns.
  tool::SetLogWriter([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  const auto skipped = [&] {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("Skip scheduled task execution: current time is in excluded calendar period") != std::string::npos &&
             l.find("task_id=T") != std::string::npos;
    });
  };
  Service& s = Open();
  const auto id = CreateCalendar(s, NewCalendar(model::CalendarType::Internal, "p1"), std::nullopt).calendarId;
  const std::int64_t now = tool::NowNs() / kSecond * kSecond;
  // The period reaches a day to either side of now, so every firing during the test falls into it.
  // Asserted, because without the period the task would really run.
  ASSERT_EQ(ImportCalendarIcal(s, id, Ics({{now - kDay, now + kDay}}), false, std::nullopt).periodCount, 1);
  model::TaskEdit task = store::tasktest::Edit("t", "LOCAL_COMMAND");
  task.localCommandTask = model::LocalCommandTask{};
  task.localCommandTask->commandLine = "true";
  task.scheduledFg = true;
  // Six fields, so the task is due every second and the first skip comes soon.
  task.cronExpression = "* * * * * *";
  task.calendarId = id;
  task.calendarMode = model::CalendarMode::Exclude;
  // Written to the store before Start, which has to find the task there and schedule it.
  store::tasktest::CreateTask(*store_, "T", "p1", task);
  s.Start();
  EXPECT_TRUE(WaitUntil(skipped));
  // The log line alone would not prove that nothing ran; a skipped run must leave no execution row
  // either.
  EXPECT_EQ(store_->Read(nullptr, [](store::Tx& tx) {
    return store::tasktest::CountRows(tx, "SELECT COUNT(*) FROM execution WHERE task_id = 'T'");
  }), 0);
  CloseService();  // no line is written after the writer goes
  tool::SetLogWriter(nullptr);
}

// Tests written with TEST_P run only for the parameters their suite is instantiated with, so
// without this line none of the above would run.
QUARVEL_STORE_TEST_SUITE(CalendarServiceTest);

}  // namespace
}  // namespace quarvel::service
