/*
 * Exercises the calendar store functions on a real store: the life of a calendar row, the filtered
 * and user-scoped list, and the period queries. Small helpers build calendars and reduce result
 * rows to ids or begin-end pairs, so whole results, order included, are compared in one step. Rows
 * of other tables, such as projects, users and tasks, are inserted directly inside a write. The
 * calendars go through the functions under test.
 */
#include "internal/store/calendar.h"

#include <gtest/gtest.h>

#include "internal/service/serviceerror/common.h"
#include "internal/store/store_test_fixture.h"
#include "internal/store/workspace_test_rows.h"

namespace quarvel::store {
namespace {

using Ids = std::vector<std::string>;

// Fills the record through LoadNew, as a create request would, and sets by hand what the request
// here does not carry: id, times, project and encrypted path. Leaving scheduled out gives a
// calendar whose flag was never set, which differs from false.
entity::CalendarEntity Calendar(const std::string& id, const std::string& name, std::optional<std::string> project,
                                model::CalendarType type = model::CalendarType::Internal, std::optional<bool> scheduled = std::nullopt) {
  entity::CalendarEntity e;
  e.CalendarId = id;
  e.CreationTs = 10;
  e.UpdateTs = 10;
  e.ProjectId = std::move(project);
  model::CalendarNew request;
  request.name = name;
  request.description = "about " + name;
  request.calendarType = type;
  request.scheduledSyncFg = scheduled;
  e.LoadNew(&request);
  // The path is derived from the id, so c1 gets "enc-url-c1" and a mixed-up row would be noticed.
  if (type == model::CalendarType::Url) e.EncryptedUrlPath = "enc-url-" + id;
  return e;
}

// Keeps the row order, so comparing with an expected list also checks the sorting.
Ids IdsOf(const std::vector<entity::CalendarReportEntity>& rows) {
  Ids ids;
  for (const auto& r : rows) ids.push_back(r.CalendarId);
  return ids;
}

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

Spans SpansOf(const std::vector<entity::CalendarPeriodEntity>& rows) {
  Spans spans;
  for (const auto& r : rows) spans.emplace_back(r.BeginTs, r.EndTs);
  return spans;
}

class CalendarStoreTest : public StoreTest {};

TEST_P(CalendarStoreTest, WritesReadsAndDeletes) {
  Store& s = OpenStore();
  // The project is inserted before c2, which refers to it.
  s.Write(nullptr, [](Tx& tx) { testrows::Project(tx, "pa"); });
  CreateCalendarEntity(s, nullptr, Calendar("c1", "holidays", std::nullopt, model::CalendarType::Url, true));
  CreateCalendarEntity(s, nullptr, Calendar("c2", "project", "pa"));

  entity::CalendarEntity e = ReadCalendarEntity(s, tool::Context::Background(), nullptr, "c1");
  EXPECT_EQ(e.EncryptedUrlPath, "enc-url-c1");
  // No periods have been written yet: the count starts at 0 and the range is unset.
  EXPECT_EQ(e.PeriodCount, 0);
  EXPECT_EQ(e.FromTs, std::nullopt);
  const model::Calendar read = e.Fill();
  EXPECT_EQ(read.calendarType, model::CalendarType::Url);
  EXPECT_EQ(read.description, "about holidays");
  EXPECT_EQ(read.scheduledSyncFg, true);
  EXPECT_EQ(read.projectId, std::nullopt);

  const model::CalendarEdit edit{"renamed", "new text", std::nullopt, false, std::nullopt};
  e.LoadEdit(&edit);
  e.UpdateTs = 20;
  // No period rows exist at this point. The store writes these totals as given and does not derive
  // them.
  e.PeriodCount = 2;
  e.FromTs = 5;
  e.ToTs = 50;
  e.CreationTs = 99;                            // never written
  e.ProjectId = "pa";                           // never written
  e.CalendarType = model::CalendarType::Internal;  // never written
  UpdateCalendarEntity(s, nullptr, e);
  // Runs after the whole-row update; UpdateTs still being 20 below shows that this call leaves
  // that column alone.
  UpdateCalendarLastSync(s, nullptr, "c1", model::CalendarSyncStatus::Failed, 77);
  const entity::CalendarEntity back = ReadCalendarEntity(s, tool::Context::Background(), nullptr, "c1");
  EXPECT_EQ(back.Name, "renamed");
  EXPECT_EQ(back.ScheduledSyncFg, false);
  EXPECT_EQ(back.CronExpression, std::nullopt);
  EXPECT_EQ(back.PeriodCount, 2);
  EXPECT_EQ(back.ToTs, 50);
  EXPECT_EQ(back.UpdateTs, 20);
  // The record carried 99, "pa" and Internal for the next three fields, yet the values from
  // creation must remain.
  EXPECT_EQ(back.CreationTs, 10);
  EXPECT_EQ(back.ProjectId, std::nullopt);
  EXPECT_EQ(back.CalendarType, model::CalendarType::Url);
  EXPECT_EQ(back.LastSyncStatus, model::CalendarSyncStatus::Failed);
  EXPECT_EQ(back.LastSyncTs, 77);

  // A task that names a deleted calendar loses the reference; a deleted project takes its calendars.
  CreateCalendarPeriodEntity(s, nullptr, {"c1", 1, 2});
  s.Write(nullptr, [](Tx& tx) {
    testrows::Task(tx, "t", "pa");
    tx.Exec("UPDATE task SET calendar_id = 'c1', calendar_mode = 'EXCLUDE' WHERE task_id = 't'");
  });
  DeleteCalendarEntity(s, nullptr, "c1");
  // The repeat finds no row and must pass without an error.
  DeleteCalendarEntity(s, nullptr, "c1");
  try {
    ReadCalendarEntity(s, tool::Context::Background(), nullptr, "c1");
    FAIL();
  } catch (const Error& err) {
    EXPECT_TRUE(Is(err, serviceerror::ErrItemNotFound));
  }
  // An empty filter counts periods of all calendars, so 0 shows that the period of c1 went with
  // it.
  EXPECT_EQ(ReadCalendarPeriodEntityCount(s, tool::Context::Background(), nullptr, {}), 0);
  s.Write(nullptr, [](Tx& tx) {
    tx.Query("SELECT calendar_id FROM task", {}, [](const Row& row) { EXPECT_TRUE(row.IsNull(0)); });
    tx.Exec("DELETE FROM project WHERE project_id = 'pa'");
  });
  // c1 was deleted directly, and c2 went with project pa, so the unscoped list is empty.
  EXPECT_TRUE(ReadCalendarReportEntities(s, tool::Context::Background(), nullptr, {}, std::nullopt).empty());
}

TEST_P(CalendarStoreTest, ListFiltersAndManagerScoping) {
  Store& s = OpenStore();
  s.Write(nullptr, [](Tx& tx) {
    testrows::Project(tx, "pa");
    testrows::Project(tx, "pb");
    testrows::User(tx, "u1");
    // The same user manages pa but is only EXECUTOR in pb, which tells the role condition apart
    // from mere membership.
    testrows::EffectiveRole(tx, "pa", "u1", "MANAGER");
    testrows::EffectiveRole(tx, "pb", "u1", "EXECUTOR");
  });
  // The capital G matters: the expected order puts "Global one" before "alpha" and "global two"
  // last, so names sort with upper case ahead of lower case.
  CreateCalendarEntity(s, nullptr, Calendar("g1", "Global one", std::nullopt, model::CalendarType::Url, true));
  CreateCalendarEntity(s, nullptr, Calendar("g2", "global two", std::nullopt, model::CalendarType::Url, false));
  CreateCalendarEntity(s, nullptr, Calendar("a1", "alpha", "pa"));
  CreateCalendarEntity(s, nullptr, Calendar("b1", "beta", "pb"));
  CreateCalendarEntity(s, nullptr, Calendar("b0", "beta", "pb"));  // same name: ordered by id

  struct Case {
    const char* what;
    model::CalendarFilter filter;
    std::optional<model::UserId> user;
    Ids expected;
  };
  // These start empty, and apart from the paging one each non-empty filter sets a single field, so
  // a failing case points to one condition.
  model::CalendarFilter none, projects, globals, scheduled, unscheduled, search, name, byProject, byId, urls, page;
  projects.globalFg = false;
  globals.globalFg = true;
  scheduled.scheduledSyncFg = true;
  unscheduled.scheduledSyncFg = false;  // never set is neither
  search.nameSearch = "GLOBAL";
  name.name = "beta";
  byProject.projectId = "pb";
  byId.calendarId = "a1";
  urls.calendarType = model::CalendarType::Url;
  page.limit = 2;
  page.offset = 1;
  // Expected ids are in list order. The page case skips g1 and takes two of g1, a1, b0, b1, g2.
  // For "nobody" the join finds no match, which leaves the global calendars. Asking for pb as u1
  // gives nothing, because the filter and the scoping must both hold.
  const Case cases[] = {
      {"administrator", none, std::nullopt, {"g1", "a1", "b0", "b1", "g2"}},
      {"manager of pa only", none, "u1", {"g1", "a1", "g2"}},
      {"user without roles", none, "nobody", {"g1", "g2"}},
      {"project calendars", projects, std::nullopt, {"a1", "b0", "b1"}},
      {"project calendars of a manager", projects, "u1", {"a1"}},
      {"global calendars", globals, "u1", {"g1", "g2"}},
      {"scheduled", scheduled, std::nullopt, {"g1"}},
      {"not scheduled", unscheduled, std::nullopt, {"g2"}},
      {"name search", search, std::nullopt, {"g1", "g2"}},
      {"exact name", name, std::nullopt, {"b0", "b1"}},
      {"project", byProject, std::nullopt, {"b0", "b1"}},
      {"project not managed", byProject, "u1", {}},
      {"id", byId, std::nullopt, {"a1"}},
      {"type", urls, std::nullopt, {"g1", "g2"}},
      {"page", page, std::nullopt, {"a1", "b0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IdsOf(ReadCalendarReportEntities(s, tool::Context::Background(), nullptr, c.filter, c.user)), c.expected);
    // The count ignores paging, so it equals the number of rows only where no limit is set. The
    // paged filter is checked after the loop and gives all 5.
    if (!c.filter.limit) {
      EXPECT_EQ(ReadCalendarReportEntityCount(s, tool::Context::Background(), nullptr, c.filter, c.user), static_cast<std::int64_t>(c.expected.size()));
    }
  }
  EXPECT_EQ(ReadCalendarReportEntityCount(s, tool::Context::Background(), nullptr, page, std::nullopt), 5);

  const model::CalendarReport report = ReadCalendarReportEntities(s, tool::Context::Background(), nullptr, byId, std::nullopt)[0].Fill();
  EXPECT_EQ(report.projectId, "pa");
  EXPECT_EQ(report.periodCount, 0);
  // Values that were never written must arrive as unset, not as zero or false.
  EXPECT_FALSE(report.fromTs || report.toTs || report.scheduledSyncFg || report.lastSyncStatus || report.lastSyncTs);
}

TEST_P(CalendarStoreTest, Periods) {
  Store& s = OpenStore();
  CreateCalendarEntity(s, nullptr, Calendar("c1", "one", std::nullopt));
  CreateCalendarEntity(s, nullptr, Calendar("c2", "two", std::nullopt));

  // A calendar without periods still yields a result: zero with an open range, and no exception.
  const entity::CalendarPeriodAggregatesEntity empty = ReadCalendarPeriodAggregates(s, nullptr, "c1");
  EXPECT_EQ(empty.PeriodCount, 0);
  EXPECT_EQ(empty.FromTs, std::nullopt);
  EXPECT_EQ(empty.ToTs, std::nullopt);

  // Inserted out of order, so ascending results come from the query. 20-30 and 21-30 overlap and
  // are both accepted; the table refuses an equal begin, not an overlap.
  for (const auto& [begin, end] : Spans{{20, 30}, {0, 10}, {21, 30}, {40, 50}})
    CreateCalendarPeriodEntity(s, nullptr, {"c1", begin, end});
  // This period covers the whole range used for c1, so a query that forgot the calendar id would
  // return it.
  CreateCalendarPeriodEntity(s, nullptr, {"c2", 0, 100});
  EXPECT_ANY_THROW(CreateCalendarPeriodEntity(s, nullptr, {"c1", 20, 25}));  // same begin
  EXPECT_ANY_THROW(CreateCalendarPeriodEntity(s, nullptr, {"c1", 60, 60}));  // end not after begin
  // No calendar has this id, so the database must refuse the period.
  EXPECT_ANY_THROW(CreateCalendarPeriodEntity(s, nullptr, {"nope", 1, 2}));

  // 10 is the end of the first period and 20 the begin of the second, and touching counts. 21-30
  // begins too late.
  EXPECT_EQ(SpansOf(ReadOverlappingCalendarPeriodEntities(s, nullptr, "c1", 10, 20)), (Spans{{0, 10}, {20, 30}}));
  // 11 to 19 lies wholly in the gap between 0-10 and 20-30.
  EXPECT_EQ(SpansOf(ReadOverlappingCalendarPeriodEntities(s, nullptr, "c1", 11, 19)), Spans{});

  model::CalendarPeriodFilter filter;
  filter.calendarId = "c1";
  filter.minEndTs = 30;  // a period that ends at minEndTs is over
  EXPECT_EQ(SpansOf(ReadCalendarPeriodEntities(s, tool::Context::Background(), nullptr, filter)), (Spans{{40, 50}}));
  filter.minEndTs = 29;
  EXPECT_EQ(SpansOf(ReadCalendarPeriodEntities(s, tool::Context::Background(), nullptr, filter)), (Spans{{20, 30}, {21, 30}, {40, 50}}));
  EXPECT_EQ(ReadCalendarPeriodEntityCount(s, tool::Context::Background(), nullptr, filter), 3);
  // Of the three matches the page skips 20-30 and takes one, 21-30.
  filter.limit = 1;
  filter.offset = 1;
  EXPECT_EQ(SpansOf(ReadCalendarPeriodEntities(s, tool::Context::Background(), nullptr, filter)), (Spans{{21, 30}}));

  const entity::CalendarPeriodAggregatesEntity full = ReadCalendarPeriodAggregates(s, nullptr, "c1");
  // The three refused inserts left nothing behind: four periods, from the smallest begin 0 to the
  // largest end 50.
  EXPECT_EQ(full.PeriodCount, 4);
  EXPECT_EQ(full.FromTs, 0);
  EXPECT_EQ(full.ToTs, 50);

  EXPECT_EQ(ReadCalendarPeriodEntity(s, nullptr, "c1", 40).Fill().endTs, 50);
  DeleteCalendarPeriodEntity(s, nullptr, "c1", 40);
  // Deleting a period that is already gone must not fail.
  DeleteCalendarPeriodEntity(s, nullptr, "c1", 40);
  try {
    ReadCalendarPeriodEntity(s, nullptr, "c1", 40);
    FAIL();
  } catch (const Error& err) {
    EXPECT_TRUE(Is(err, serviceerror::ErrItemNotFound));
  }
  DeleteCalendarPeriodEntities(s, nullptr, "c1");
  EXPECT_EQ(ReadCalendarPeriodAggregates(s, nullptr, "c1").PeriodCount, 0);
  // Clearing c1 leaves the one period of c2 in place.
  EXPECT_EQ(ReadCalendarPeriodAggregates(s, nullptr, "c2").PeriodCount, 1);
}

// Instantiates the TEST_P cases above, which gtest would otherwise not run.
QUARVEL_STORE_TEST_SUITE(CalendarStoreTest);

}  // namespace
}  // namespace quarvel::store
