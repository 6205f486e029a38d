#include "internal/service/scheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/calendar_cache.h"
#include "internal/service/execution.h"
#include "internal/service/global.h"
#include "internal/service/project.h"
#include "internal/service/project_cache.h"
#include "internal/service/service_test_fixture.h"
#include "internal/service/task.h"
#include "internal/store/calendar.h"
#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/task_test_rows.h"
#include "internal/tool/log.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace store::tasktest;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The server's zone of this test binary (read once, at the first cron computation).
const bool kParisZone = setenv("TZ", "Europe/Paris", 1) == 0;

Clock::time_point Utc(int y, unsigned m, unsigned d, int h, int min = 0, int s = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

std::int64_t Nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Next runs in Europe/Paris across the two daylight-saving changes of 2025: on 2025-03-30 the
// clocks go from 02:00 to 03:00 (01:00 UTC), on 2025-10-26 from 03:00 back to 02:00 (01:00 UTC).
// Five fields read the same with both parsers (every kind but LOCAL_COMMAND has no seconds field).
TEST(NextRun, EuropeParisAcrossTheDaylightSavingChangesOf2025) {
  ASSERT_TRUE(kParisZone);
  struct Case {
    const char* expression;
    Clock::time_point from;
    std::optional<Clock::time_point> expected;
    bool withSeconds;  // six fields: LOCAL_COMMAND only, refused for other kinds
  };
  const Case cases[] = {
      // Spring: 02:30 does not exist on the 30th and fires once when the gap ends; a daily job is never lost.
      {"30 2 * * *", Utc(2025, 3, 29, 12), Utc(2025, 3, 30, 1), false},
      {"30 2 * * *", Utc(2025, 3, 30, 1), Utc(2025, 3, 31, 0, 30), false},
      {"0 30 2 * * *", Utc(2025, 3, 29, 12), Utc(2025, 3, 30, 1), true},
      {"*/20 * * * * *", Utc(2025, 3, 30, 0, 59, 50), Utc(2025, 3, 30, 1), true},
      {"*/20 * * * * *", Utc(2025, 3, 30, 1), Utc(2025, 3, 30, 1, 0, 20), true},
      {"0 9 * * *", Utc(2025, 3, 29, 9), Utc(2025, 3, 30, 7), false},
      {"@hourly", Utc(2025, 3, 30, 0, 30), Utc(2025, 3, 30, 1), false},
      {"@hourly", Utc(2025, 3, 30, 1), Utc(2025, 3, 30, 2), false},
      {"@daily", Utc(2025, 3, 29, 23, 30), Utc(2025, 3, 30, 22), false},
      {"@midnight", Utc(2025, 3, 29, 23, 30), Utc(2025, 3, 30, 22), false},
      // Autumn: 02:00-03:00 comes twice and fires on its first pass only.
      {"30 2 * * *", Utc(2025, 10, 25, 12), Utc(2025, 10, 26, 0, 30), false},
      {"30 2 * * *", Utc(2025, 10, 26, 0, 30), Utc(2025, 10, 27, 1, 30), false},
      {"0 */30 * * * *", Utc(2025, 10, 26, 0, 45), Utc(2025, 10, 26, 2), true},
      {"@hourly", Utc(2025, 10, 26, 0), Utc(2025, 10, 26, 2), false},
      {"0 9 * * *", Utc(2025, 10, 25, 8), Utc(2025, 10, 26, 8), false},
      {"@weekly", Utc(2025, 10, 25, 12), Utc(2025, 10, 25, 22), false},
      {"@monthly", Utc(2025, 10, 26, 12), Utc(2025, 10, 31, 23), false},
      {"@yearly", Utc(2025, 10, 26, 12), Utc(2025, 12, 31, 23), false},
      {"@annually", Utc(2025, 10, 26, 12), Utc(2025, 12, 31, 23), false},
      // A zone prefix moves one expression out of the server's zone.
      {"TZ=UTC 30 2 * * *", Utc(2025, 3, 30, 0), Utc(2025, 3, 30, 2, 30), false},
      {"CRON_TZ=America/New_York 0 9 * * *", Utc(2025, 3, 30, 0), Utc(2025, 3, 30, 13), false},
      {"CRON_TZ=Asia/Tokyo 0 9 * * *", Utc(2025, 10, 25, 12), Utc(2025, 10, 26, 0), false},
      {"TZ=UTC 0 0 1 * * *", Utc(2025, 10, 26, 0, 30), Utc(2025, 10, 26, 1), true},
      // @every counts elapsed time: a clock change does not move it.
      {"@every 1h", Utc(2025, 3, 30, 0, 30), Utc(2025, 3, 30, 1, 30), false},
      {"@every 90s", Utc(2025, 10, 26, 0, 59), Utc(2025, 10, 26, 1, 0, 30), false},
      {"@every 1h30m", Utc(2025, 10, 26, 0, 30), Utc(2025, 10, 26, 2), false},
      // Both day fields restricted: the 13th or a Friday.
      {"0 12 13 * fri", Utc(2025, 10, 26, 0), Utc(2025, 10, 31, 11), false},
      // Never: no next run.
      {"0 0 30 2 *", Utc(2025, 3, 29, 12), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::optional<std::int64_t> expected = c.expected ? std::optional(Nanos(*c.expected)) : std::nullopt;
    EXPECT_EQ(computeNextExecutionTs(c.from, true, c.expression, model::TaskType::LocalCommand), expected);
    EXPECT_EQ(computeNextExecutionTs(c.from, true, c.expression, model::TaskType::BashScript),
              c.withSeconds ? std::nullopt : expected);
  }
}

constexpr std::int64_t kSecond = 1'000'000'000;

std::shared_ptr<const model::CalendarCache> Periods(std::vector<model::CalendarPeriodCache> periods) {
  model::CalendarCache cache;
  cache.periods = std::move(periods);
  if (!cache.periods.empty()) {
    cache.fromTs = cache.periods.front().beginTs;
    cache.toTs = cache.periods.back().endTs;
  }
  return std::make_shared<const model::CalendarCache>(std::move(cache));
}

TEST(CalendarPeriods, HalfOpenPeriodsFoundByBisection) {
  const auto two = Periods({{10, 20}, {30, 40}});
  struct Case {
    std::int64_t ts;
    std::optional<std::int64_t> containingBegin;
    std::optional<std::int64_t> nextBegin;
  };
  const Case cases[] = {{9, std::nullopt, 10}, {10, 10, 30}, {19, 10, 30}, {20, std::nullopt, 30},
                        {25, std::nullopt, 30}, {30, 30, std::nullopt}, {40, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    const auto period = periodContaining(two.get(), c.ts);
    EXPECT_EQ(period ? std::optional(period->beginTs) : std::nullopt, c.containingBegin);
    if (period) {
      EXPECT_EQ(period->endTs, *c.containingBegin + 10);
    }
    EXPECT_EQ(nextPeriodBegin(two.get(), c.ts), c.nextBegin);
  }
  EXPECT_FALSE(periodContaining(nullptr, 10));
  EXPECT_FALSE(nextPeriodBegin(nullptr, 0));
  EXPECT_FALSE(periodContaining(Periods({}).get(), 10));
}

TEST(NextRun, CalendarsMoveTheRunOutOfExcludedAndIntoRestrictedPeriods) {
  const auto now = Utc(2025, 6, 2, 10);  // a Monday, 12:00 in Paris
  const std::optional<std::string> hourly = "0 * * * *";
  const auto at = [&](int hoursFromNow) { return Nanos(now + std::chrono::hours(hoursFromNow)); };
  const auto next = [&](std::optional<TaskCalendar> calendar, const std::optional<std::string>& expression) {
    return computeNextExecutionTs(now, true, expression, model::TaskType::BashScript, calendar);
  };
  using model::CalendarMode;
  // Covers the next three runs (11:00, 12:00, 13:00 UTC) and ends at 14:00, when a run is allowed again.
  const auto threeHours = Periods({{at(1) - kSecond, at(4)}});
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Exclude, threeHours}, hourly), at(4));
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Restrict, threeHours}, hourly), at(1));
  // A period ahead: RESTRICT waits for its first run, EXCLUDE takes the plain run.
  const auto later = Periods({{at(5) + kSecond, at(8)}});
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Restrict, later}, hourly), at(6));
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Exclude, later}, hourly), at(1));
  // No period to come, or a calendar the cache does not know.
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Restrict, Periods({})}, hourly), std::nullopt);
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Restrict, nullptr}, hourly), std::nullopt);
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Exclude, nullptr}, hourly), at(1));
  // A restricted period without a run in it: the search goes on to the next period.
  const auto gapThenPeriod = Periods({{at(1) + kSecond, at(1) + 2 * kSecond}, {at(3) - kSecond, at(3) + kSecond}});
  EXPECT_EQ(next(TaskCalendar{CalendarMode::Restrict, gapThenPeriod}, hourly), at(3));

  // Each of 1,001 periods holds one run of an every-second schedule: 1,000 moves find none.
  const std::int64_t first = Nanos(now) + kSecond;
  std::vector<model::CalendarPeriodCache> perSecond;
  for (std::int64_t i = 0; i < 1001; ++i) perSecond.push_back({first + i * kSecond - 100, first + i * kSecond + 100});
  const std::optional<std::string> everySecond = "* * * * * *";
  const auto localNext = [&](std::shared_ptr<const model::CalendarCache> periods) {
    return computeNextExecutionTs(now, true, everySecond, model::TaskType::LocalCommand,
                                  TaskCalendar{CalendarMode::Exclude, std::move(periods)});
  };
  EXPECT_EQ(localNext(Periods(perSecond)), std::nullopt);
  perSecond.pop_back();
  perSecond.pop_back();
  EXPECT_EQ(localNext(Periods(perSecond)), first + 999 * kSecond);
}

// The log lines, shared with the threads that write them.
class LogLines {
 public:
  void Add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  // The lines that hold every one of the texts.
  std::vector<std::string> With(std::initializer_list<std::string_view> texts) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      bool all = true;
      for (const auto text : texts) all = all && line.find(text) != std::string::npos;
      if (all) found.push_back(line);
    }
    return found;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class SchedulerTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    tool::SetLogWriter([this](std::string_view line) { logs_.Add(line); });
  }

  // A started service whose LOCAL_COMMAND and HTTP_REQUEST runs end DONE at once, unless the test
  // holds them; with project "p" and its manager "manager".
  Service& Open() {
    Service& s = OpenService();
    const Executor run = [this](Service&, const tool::Context& ctx, ActiveExecution&, const tool::Logger&) {
      if (holdRuns_) ctx.SleepFor(60s);  // until the service aborts it
      return ExecutorResult{ctx.Done() ? model::ExecutionStatus::Aborted : model::ExecutionStatus::Done, ""};
    };
    s.executors.localCommand = run;
    s.executors.httpRequest = run;
    store_->Write(nullptr, [&](store::Tx& tx) {
      Project(tx, "p", "P");
      User(tx, "manager");
      Role(tx, "p", "manager", "MANAGER");
    });
    PutProjectCache(s, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
    return s;
  }

  static model::TaskEdit LocalCommand(const std::string& cronExpression) {
    model::TaskEdit edit = Edit("local", "LOCAL_COMMAND");
    edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Concurrency;
    edit.localCommandTask = model::LocalCommandTask{};
    edit.localCommandTask->useShellFg = true;
    edit.localCommandTask->commandLine = "true";
    edit.localCommandTask->logOutput = model::LogOutput::Never;
    edit.scheduledFg = true;
    edit.cronExpression = cronExpression;
    return edit;
  }
  static model::TaskNew HttpRequest(const std::string& cronExpression) {
    model::TaskNew task;
    static_cast<model::TaskEdit&>(task) = Edit("http", "HTTP_REQUEST");
    task.projectId = "p";
    task.httpRequestTask = model::HttpRequestTask{model::HttpRequestMethod::Get, "http://x", {}, "", false,
                                                  model::LogHttpResponse::Never};
    task.scheduledFg = true;
    task.cronExpression = cronExpression;
    return task;
  }

  std::int64_t Count(const std::string& sql) {
    return store_->Read(nullptr, [&](store::Tx& tx) { return CountRows(tx, sql); });
  }
  std::int64_t Runs(const std::string& taskId) {
    return Count("SELECT COUNT(*) FROM execution WHERE task_id = '" + taskId + "'");
  }
  // The firings of the task that passed the switches and calendars, as logged.
  std::int64_t Fired(const std::string& taskId) {
    return static_cast<std::int64_t>(logs_.With({" INF ", "Scheduled task execution", "task_id=" + taskId}).size());
  }
  // The task's runs stay as they are for a few seconds (two firings of an every-two-seconds entry).
  void ExpectSilent(const std::string& taskId) {
    // A firing that passed the switch before it changed has its run stored first.
    EXPECT_TRUE(WaitUntil([&] { return Runs(taskId) == Fired(taskId); }));
    const std::int64_t before = Runs(taskId);
    std::this_thread::sleep_for(4500ms);  // watched, not waited for
    EXPECT_EQ(Runs(taskId), before);
  }
  CronEntryId EntryOf(const std::string& taskId) {
    tool::MutexLock lock(service_->scheduler->scheduledTaskEntryMap.lock);
    const auto& entries = service_->scheduler->scheduledTaskEntryMap.entries;
    const auto found = entries.find(taskId);
    return found == entries.end() ? -1 : found->second;
  }
  void SetGlobalSchedulingOff(bool off) {
    model::GlobalEdit global;
    const auto current = ReadGlobalReport(*service_);
    global.externalUrl = current->externalUrl;
    global.maxConcurrentSshConnection = current->maxConcurrentSshConnection;
    global.timeout = current->timeout;
    global.timeoutDurationUnit = current->timeoutDurationUnit;
    global.executionRetentionPeriod = current->executionRetentionPeriod;
    global.disableTaskSchedulingFg = off;
    UpdateGlobalEdit(*service_, global);
  }
  void SetProjectSchedulingOff(bool off, std::int64_t version) {
    store_->Write(nullptr, [&](store::Tx& tx) {
      tx.Exec("UPDATE project SET disable_task_scheduling_fg = :off, update_ts = :v WHERE project_id = 'p'",
              {{"off", off}, {"v", version}});
    });
    PutProjectCache(*service_, store::ReadProjectEntity(*store_, tool::Context::Background(), nullptr, "p"));
  }
  // An INTERNAL calendar with the periods, its cache entry built and put as the period operations do.
  void AddCalendar(const std::string& id, const std::optional<std::string>& projectId,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& periods) {
    store_->Write(nullptr, [&](store::Tx& tx) {
      entity::CalendarEntity calendar;
      calendar.CalendarId = id;
      calendar.CreationTs = calendar.UpdateTs = tool::NowNs();
      calendar.ProjectId = projectId;
      calendar.CalendarType = model::CalendarType::Internal;
      calendar.Name = id;
      store::CreateCalendarEntity(*store_, &tx, calendar);
      for (const auto& [begin, end] : periods) store::CreateCalendarPeriodEntity(*store_, &tx, {id, begin, end});
    });
    if (service_) PutCalendarCache(*service_, id, store_->Read(nullptr, [&](store::Tx& tx) {
      return buildCalendarCache(*service_, tx, id);
    }));
  }

  LogLines logs_;
  std::atomic<bool> holdRuns_ = false;
};

TEST_P(SchedulerTest, ALocalCommandTaskRunsEveryTwoSecondsAsTheSchedulerUntilASwitchSilencesIt) {
  Service& s = Open();
  store::tasktest::CreateTask(*store_, "T", "p", LocalCommand("*/2 * * * * *"));  // stored before the start, which schedules it
  const std::int64_t started = tool::NowNs();
  s.Start();
  ASSERT_TRUE(WaitUntil([&] { return Runs("T") >= 3; })) << Runs("T");
  // Every run is the Scheduler account's.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM execution WHERE task_id = 'T' AND (user_id IS NULL OR user_id <> '')"), 0);
  std::vector<std::int64_t> created;
  store_->Read(nullptr, [&](store::Tx& tx) {
    tx.Query("SELECT creation_ts FROM execution WHERE task_id = 'T' ORDER BY creation_ts", {},
             [&](const store::Row& row) { created.push_back(row.Int(0)); });
  });
  // Every two seconds: the third firing comes more than four seconds after the start, however late.
  EXPECT_GT(created.at(2) - started, 4 * kSecond);
  EXPECT_FALSE(logs_.With({" INF ", "Scheduled task execution", "origin=scheduler", "task_id=T"}).empty());

  SetGlobalSchedulingOff(true);
  ExpectSilent("T");
  SetGlobalSchedulingOff(false);
  SetProjectSchedulingOff(true, 2);
  ExpectSilent("T");
  EXPECT_GT(EntryOf("T"), 0);  // silenced, not removed
  SetProjectSchedulingOff(false, 3);
  const std::int64_t before = Runs("T");
  EXPECT_TRUE(WaitUntil([&] { return Runs("T") > before; }));
}

TEST_P(SchedulerTest, CalendarsGateEachFiring) {
  Service& s = Open();
  const std::int64_t now = tool::NowNs();
  const std::int64_t hour = 3600 * kSecond;
  AddCalendar("now", std::nullopt, {{now - hour, now + hour}});
  AddCalendar("later", std::nullopt, {{now + hour, now + 2 * hour}});
  s.Start();
  using model::CalendarMode;
  const struct {
    const char* taskId;
    const char* calendarId;
    std::optional<CalendarMode> mode;
    const char* skip;  // the skip message, or null when the task runs
  } cases[] = {
      {"excludedNow", "now", CalendarMode::Exclude, "current time is in excluded calendar period"},
      {"restrictedLater", "later", CalendarMode::Restrict, "current time is outside restricted calendar period"},
      {"restrictedUnknown", "unknown", CalendarMode::Restrict, "current time is outside restricted calendar period"},
      {"restrictedNow", "now", CalendarMode::Restrict, nullptr},
      {"excludedLater", "later", CalendarMode::Exclude, nullptr},
      {"excludedUnknown", "unknown", CalendarMode::Exclude, nullptr},
      {"withoutMode", "now", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    model::TaskEdit edit = LocalCommand("* * * * * *");
    edit.scheduledFg = false;  // scheduled here, with the calendar given to the scheduler
    store::tasktest::CreateTask(*store_, c.taskId, "p", edit);
    s.scheduler->ScheduleTask(c.taskId, "p", "* * * * * *", std::string(c.calendarId), c.mode);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taskId);
    const std::string task = std::string("task_id=") + c.taskId + " ";
    if (c.skip) {
      EXPECT_TRUE(WaitUntil([&] {
        return !logs_.With({" INF ", "Skip scheduled task execution: ", c.skip, task, std::string("calendar_id=") + c.calendarId})
                    .empty();
      }));
    } else {
      EXPECT_TRUE(WaitUntil([&] { return Runs(c.taskId) > 0; }));
    }
  }
  for (const auto& c : cases) {
    if (c.skip) {
      EXPECT_EQ(Runs(c.taskId), 0) << c.taskId;
    }
  }
}

TEST_P(SchedulerTest, TaskWritesKeepOneEntryPerScheduledTask) {
  Service& s = Open();
  s.Start();
  const model::Task task = CreateTask(s, HttpRequest("@hourly"), "manager");
  const CronEntryId first = EntryOf(task.taskId);
  EXPECT_GT(first, 0);
  EXPECT_FALSE(logs_.With({"Schedule task", "task_id=" + task.taskId, "cron_expression=@hourly"}).empty());

  model::TaskEdit edit = HttpRequest("@daily");
  UpdateTask(s, task.taskId, edit, std::nullopt);
  const CronEntryId second = EntryOf(task.taskId);
  EXPECT_GT(second, first);
  EXPECT_EQ(s.scheduler->scheduledTaskEntryMap.entries.size(), 1u);

  edit.scheduledFg = false;
  UpdateTask(s, task.taskId, edit, std::nullopt);
  EXPECT_EQ(EntryOf(task.taskId), -1);
  EXPECT_EQ(logs_.With({"Unschedule task", "task_id=" + task.taskId}).size(), 1u);

  // A refused expression is logged and keeps the id 0; unscheduling it removes nothing from the cron.
  s.scheduler->ScheduleTask(task.taskId, "p", "61 * * * *", std::nullopt, std::nullopt);
  EXPECT_EQ(EntryOf(task.taskId), 0);
  EXPECT_EQ(logs_.With({" ERR ", "Unable to schedule task", "task_id=" + task.taskId, "error="}).size(), 1u);
  s.scheduler->UnscheduleTask(task.taskId);
  s.scheduler->UnscheduleTask(task.taskId);  // no entry: nothing, and no log line
  EXPECT_EQ(EntryOf(task.taskId), -1);
  EXPECT_EQ(logs_.With({"Unschedule task", "task_id=" + task.taskId}).size(), 2u);

  edit.scheduledFg = true;
  UpdateTask(s, task.taskId, edit, std::nullopt);
  EXPECT_GT(EntryOf(task.taskId), second);
  DeleteTask(s, task.taskId, std::nullopt);
  EXPECT_EQ(EntryOf(task.taskId), -1);

  // A project's deletion takes the entries of its tasks and the cache entries of its calendars.
  const model::Task other = CreateTask(s, HttpRequest("@hourly"), "manager");
  AddCalendar("pc", std::string("p"), {});
  ASSERT_TRUE(ReadCalendarCache(s, "pc"));
  DeleteProject(s, "p");
  EXPECT_EQ(EntryOf(other.taskId), -1);
  EXPECT_FALSE(ReadCalendarCache(s, "pc"));
}

TEST_P(SchedulerTest, AFiringThatThePolicyRefusesIsLoggedAndTheNextOneComes) {
  Service& s = Open();
  holdRuns_ = true;
  model::TaskEdit edit = LocalCommand("* * * * * *");
  edit.multipleExecutionPolicy = model::MultipleExecutionPolicy::Reject;
  store::tasktest::CreateTask(*store_, "T", "p", edit);
  s.Start();
  EXPECT_TRUE(WaitUntil([&] {
    return logs_.With({" WRN ", "Unable to execute task", "task_id=T", "Concurrent executions are forbidden"}).size() >= 2;
  }));
  EXPECT_EQ(Runs("T"), 1);
  s.Close();  // aborts the held run: the service stops with the scheduler first
  EXPECT_EQ(Count("SELECT COUNT(*) FROM execution WHERE task_id = 'T' AND execution_status = 'ABORTED'"), 1);
}

TEST_P(SchedulerTest, TheCalendarCacheHoldsComingPeriodsAndNeverGoesBack) {
  OpenStore();
  const std::int64_t now = tool::NowNs();
  const std::int64_t hour = 3600 * kSecond;
  AddCalendar("c", std::nullopt, {{now - 3 * hour, now - 2 * hour}, {now - hour, now + hour}, {now + 2 * hour, now + 3 * hour}});
  Service& s = OpenService();  // builds the entries at start
  const auto cached = ReadCalendarCache(s, "c");
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->periods.size(), 2u);  // the ended period is left out
  EXPECT_EQ(cached->fromTs, now - hour);
  EXPECT_EQ(cached->toTs, now + 3 * hour);
  EXPECT_TRUE(MatchCalendarPeriod(s, "c", Clock::now()));
  EXPECT_FALSE(MatchCalendarPeriod(s, "c", Clock::now() + std::chrono::seconds(3600 + 1800)));
  EXPECT_FALSE(MatchCalendarPeriod(s, "unknown", Clock::now()));

  // Versions: an older entry never replaces a newer one; a deleted calendar stays deleted.
  const auto version = [&](std::int64_t v) {
    return CalendarCacheEntry{v, std::make_shared<const model::CalendarCache>()};
  };
  const std::int64_t stored = s.calendarCache.Version("c");
  PutCalendarCache(s, "c", version(stored - 1));
  EXPECT_EQ(ReadCalendarCache(s, "c"), cached);
  PutCalendarCache(s, "c", version(stored + 1));
  EXPECT_TRUE(ReadCalendarCache(s, "c")->periods.empty());
  RemoveCalendarCache(s, "c", stored + 2);
  PutCalendarCache(s, "c", version(stored + 1));
  EXPECT_FALSE(ReadCalendarCache(s, "c"));
}

QUARVEL_STORE_TEST_SUITE(SchedulerTest);

}  // namespace
}  // namespace quarvel::service
