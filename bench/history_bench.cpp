// A year of history on one backend: the list reads at 10,000 and at 1,000,000 stored executions,
// then the retention purge of 500,000 expired executions while runs are created.
// The history is written straight into the store (one statement per chunk), not through the
// engine: two projects, 25 tasks (20 in "bench"), executions 5 s apart over 58 days, one in ten
// FAILED, five children per hundred, two sub-executions per ten.
// Each list read is the page of 20 and its total count (the page is full, so the count runs),
// median of 21 reads. Budget: at 1,000,000 at most 1.5x the time at 10,000; the project's task
// list under 20 ms on SQLite; creation p99 during the purge under 3x its quiet value.
// Usage: history_bench sqlite|postgresql [executions] [purge batch time in us]   (PostgreSQL: QUARVEL_TEST_PG_* of
// scripts/test-services.sh)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/store/execution.h"
#include "internal/store/project.h"
#include "internal/store/store.h"
#include "internal/store/sub_execution.h"
#include "internal/store/task.h"
#include "internal/tool/context.h"
#include "internal/tool/tool.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kDay = 86'400 * kSecond;
constexpr int kTasks = 25;       // T00..T19 in "bench", T20..T24 in "other"
constexpr int kBenchTasks = 20;
constexpr int kReads = 21;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::string TaskId(int i) { return (i < 10 ? "T0" : "T") + std::to_string(i); }

// Execution i: its id, creation time (5 s apart from `base`), task, status and parent.
struct Shape {
  std::string id, creation, task, project, status, parent;
};
Shape ShapeOf(store::Backend backend, std::int64_t base) {
  const bool sqlite = backend == store::Backend::Sqlite;
  Shape s;
  s.id = sqlite ? "'E' || substr('0000000000000000000000000' || i, -25)" : "'E' || lpad(i::text, 25, '0')";
  s.creation = std::to_string(base) + " + i * " + std::to_string(5 * kSecond);
  const std::string n = sqlite ? "(i % " + std::to_string(kTasks) + ")" : "(i % " + std::to_string(kTasks) + ")::int";
  s.task = "CASE WHEN " + n + " < 10 THEN 'T0' || " + n + " ELSE 'T' || " + n + " END";
  s.project = "CASE WHEN " + n + " < " + std::to_string(kBenchTasks) + " THEN 'bench' ELSE 'other' END";
  s.status = "CASE WHEN i % 10 = 0 THEN 'FAILED' ELSE 'DONE' END";
  const std::string parentNumber = "(i - i % 100)";
  s.parent = "CASE WHEN i % 100 BETWEEN 1 AND 5 THEN " +
             (sqlite ? "'E' || substr('0000000000000000000000000' || " + parentNumber + ", -25)"
                     : "'E' || lpad(" + parentNumber + "::text, 25, '0')") +
             " END";
  return s;
}

// Writes executions from..to (inclusive) in chunks of 50,000, each chunk one transaction.
void Fill(store::Store& s, std::int64_t base, std::int64_t from, std::int64_t to) {
  const bool sqlite = s.Sqlite();
  const Shape e = ShapeOf(s.GetBackend(), base);
  const auto series = [&](std::int64_t a, std::int64_t b) {
    return sqlite ? "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(a) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(b) + ") "
                  : "WITH n(i) AS (SELECT generate_series(" + std::to_string(a) + "::bigint, " + std::to_string(b) + ")) ";
  };
  for (std::int64_t a = from; a <= to; a += 50'000) {
    const std::int64_t b = std::min(to, a + 49'999);
    s.Write(nullptr, [&](store::Tx& tx) {
      tx.Exec(series(a, b) +
              "INSERT INTO execution (execution_id, creation_ts, update_ts, task_id, execution_status, start_ts, end_ts, "
              "parent_execution_id, tech_project_id, end_report) SELECT " +
              e.id + ", " + e.creation + ", " + e.creation + " + " + std::to_string(kSecond) + ", " + e.task + ", " +
              e.status + ", " + e.creation + ", " + e.creation + " + " + std::to_string(kSecond) + ", " + e.parent + ", " +
              e.project + ", '' FROM n");
      tx.Exec(series(a, b) +
              "INSERT INTO sub_execution (execution_id, sub_execution_id, creation_ts, update_ts, execution_status, order_id) "
              "SELECT " + e.id + ", s.k, " + e.creation + ", " + e.creation + ", 'DONE', 0 FROM n CROSS JOIN "
              "(SELECT 'S1' AS k UNION ALL SELECT 'S2') s WHERE i % 10 = 0");
    });
  }
  s.Analyze();
}

void Workspace(store::Store& s) {
  s.Write(nullptr, [&](store::Tx& tx) {
    for (const char* p : {"bench", "other"})
      tx.Exec(std::string("INSERT INTO project (project_id, creation_ts, update_ts, name, description, node_set_filter_fg, "
                          "database_set_filter_fg) VALUES ('") + p + "', 1, 1, '" + p + "', '', false, false)");
    for (int i = 0; i < kTasks; ++i)
      tx.Exec("INSERT INTO task (task_id, creation_ts, update_ts, project_id, name, description, scheduled_fg, task_type, "
              "multiple_execution_policy, parameterizable_fg) VALUES (:id, 1, 1, :project, :name, '', false, "
              "'LOCAL_COMMAND', 'CONCURRENCY', false)",
              {{"id", TaskId(i)}, {"project", std::string(i < kBenchTasks ? "bench" : "other")},
               {"name", "task " + TaskId(i)}});
    tx.Exec("INSERT INTO \"user\" (user_id, creation_ts, update_ts, enabled_fg, full_name, admin_fg, internal_user_name, "
            "auth_provider_id) VALUES ('viewer', 1, 1, true, 'Viewer', false, 'viewer', 'internal')");
    tx.Exec("INSERT INTO project_effective_user (project_id, user_id, project_role) VALUES ('bench', 'viewer', 'VIEWER')");
  });
}

struct Read {
  std::string name;
  std::function<std::size_t()> run;  // gives the page's size
};

// The list reads as the API makes them: a page of 20 and, the page being full, its count.
std::vector<Read> Reads(store::Store& s) {
  const tool::Context ctx;
  const auto executions = [&s, ctx](model::ExecutionFilter f, std::optional<model::UserId> user = std::nullopt) {
    f.limit = 20;
    return [&s, ctx, f, user] {
      const std::size_t rows = store::ReadExecutionReportEntities(s, ctx, nullptr, f, user).size();
      store::ReadExecutionReportEntityCount(s, ctx, nullptr, f, user);
      return rows;
    };
  };
  model::ExecutionFilter byProject, byTask, byStatus, byParent, byEnded;
  byProject.projectId = "bench";
  byTask.taskId = "T03";
  byStatus.executionStatusList = {model::ExecutionStatus::Failed};
  byParent.parentExecutionId = "E0000000000000000000000100";
  byEnded.hasEnded = true;
  model::TaskFilter tasks;
  tasks.projectId = "bench";
  tasks.limit = 20;
  model::ProjectFilter projects;
  projects.limit = 20;
  model::SubExecutionFilter subs;
  subs.executionId = "E0000000000000000000000010";
  subs.limit = 20;
  return {
      {"task list of a project", [&s, ctx, tasks] {
         const std::size_t rows = store::ReadTaskReportEntities(s, ctx, nullptr, tasks, std::nullopt, false).size();
         store::ReadTaskReportEntityCount(s, ctx, nullptr, tasks, std::nullopt);
         return rows;
       }},
      {"project list", [&s, ctx, projects] {
         return store::ReadProjectReportEntities(s, ctx, nullptr, projects, std::nullopt, false).size();
       }},
      {"executions", executions({})},
      {"executions of a project", executions(byProject)},
      {"executions of a task", executions(byTask)},
      {"executions FAILED", executions(byStatus)},
      {"executions of a parent", executions(byParent)},
      {"executions ended", executions(byEnded)},
      {"executions, a viewer", executions({}, "viewer")},
      {"sub-executions", [&s, subs] {
         return store::ReadSubExecutionReportEntities(s, tool::Context::Background(), nullptr, subs, std::nullopt).size();
       }},
  };
}

// The median time of each read; a read whose page is empty measures nothing and ends the bench.
std::map<std::string, double> Measure(const std::vector<Read>& reads) {
  std::map<std::string, double> medians;
  for (const Read& r : reads) {
    r.run();  // warm: statements prepared, pages cached
    std::vector<double> times;
    for (int i = 0; i < kReads; ++i) {
      const auto start = Clock::now();
      if (r.run() == 0) {
        std::fprintf(stderr, "history_bench: the read \"%s\" found nothing\n", r.name.c_str());
        std::exit(1);
      }
      times.push_back(Millis(Clock::now() - start));
    }
    medians[r.name] = Percentile(times, 0.5);
  }
  return medians;
}

// Creations of one PENDING execution each, in its own write, one every 2 ms until `stop`;
// their times in ms.
std::vector<double> Creations(store::Store& s, const std::function<bool(int)>& stop) {
  std::vector<double> times;
  static std::atomic<std::int64_t> next{0};
  for (int i = 0; !stop(i); ++i) {
    entity::ExecutionEntity e;
    e.ExecutionId = "N" + std::to_string(next++);
    e.CreationTs = e.UpdateTs = tool::NowNs();
    e.TaskId = TaskId(i % kTasks);
    e.TechProjectId = i % kTasks < kBenchTasks ? "bench" : "other";
    e.ExecutionStatus = model::ExecutionStatus::Pending;
    const auto start = Clock::now();
    store::CreateExecutionEntity(s, nullptr, e);
    times.push_back(Millis(Clock::now() - start));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string backend = argc > 1 ? argv[1] : "sqlite";
  const std::int64_t total = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  const std::int64_t small = 10'000;
  // The purge as the service runs it: batches of about the backend's batch time, 1,000 rows at most.
  const std::int64_t maxBatchSize = 1000;
  tool::SetLogWriter([](std::string_view) {});

  std::string dir = (std::filesystem::temp_directory_path() / "quarvel-history-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  store::StoreSettings settings;
  settings.configDir = dir;
  settings.sqliteFile = dir + "/db.sqlite";
  settings.sqliteMemoryTempStore = true;
  std::string pgName;
  const auto admin = [&](const std::string& sql) {
    auto db = store::Database::Open({store::Backend::Postgresql,
                                     "host=" + std::string(Env("QUARVEL_TEST_PG_HOST")) + " port=" + Env("QUARVEL_TEST_PG_PORT") +
                                         " user=" + store::PostgresConnectValue(Env("QUARVEL_TEST_PG_USER")) +
                                         " password=" + store::PostgresConnectValue(Env("QUARVEL_TEST_PG_PASSWORD")) +
                                         " dbname=postgres",
                                     {},
                                     1});
    db->Session()->Exec(sql);
    db->Close();
  };
  if (backend == "postgresql") {
    if (*Env("QUARVEL_TEST_PG_HOST") == '\0') {
      std::fprintf(stderr, "history_bench postgresql: no QUARVEL_TEST_PG_HOST (scripts/test-services.sh start)\n");
      return 1;
    }
    pgName = "qv_history_bench_" + std::to_string(::getpid());
    admin("CREATE DATABASE " + pgName);
    settings.backend = store::Backend::Postgresql;
    settings.postgresql = {Env("QUARVEL_TEST_PG_HOST"), std::atoll(Env("QUARVEL_TEST_PG_PORT")), Env("QUARVEL_TEST_PG_USER"),
                           Env("QUARVEL_TEST_PG_PASSWORD"), pgName};
  }
  {
    const auto s = store::Store::Open(settings);
    Workspace(*s);
    // Half of the history (executions 1 to total/2) ended more than the 30 days of the global
    // retention ago.
    const std::int64_t base = tool::NowNs() - 30 * kDay - (total / 2 * 5 + 3) * kSecond;
    const std::vector<Read> reads = Reads(*s);
    Fill(*s, base, 1, small);
    const auto before = Measure(reads);
    const auto fillStart = Clock::now();
    Fill(*s, base, small + 1, total);
    std::printf("history_bench %s: %lld executions written in %.1f s\n", backend.c_str(), static_cast<long long>(total),
                Millis(Clock::now() - fillStart) / 1000);
    const auto after = Measure(reads);
    std::printf("%-26s %9lld    %9lld %8s\n", "list read (page + count)", static_cast<long long>(small),
                static_cast<long long>(total), "ratio");
    for (const Read& r : reads)
      std::printf("%-26s %9.2f ms %9.2f ms %7.2fx\n", r.name.c_str(), before.at(r.name), after.at(r.name),
                  after.at(r.name) / before.at(r.name));

    // Enough quiet creations that their p99 is not that of a handful.
    const std::vector<double> quiet = Creations(*s, [](int i) { return i >= 3000; });
    const std::chrono::nanoseconds batchTime =
        argc > 3 ? std::chrono::microseconds(std::atoll(argv[3])) : store::PurgeBatchTime(*s);
    std::atomic<bool> purging{true};
    std::int64_t purged = 0;
    std::vector<double> batches;
    double purgeMs = 0;
    std::thread purge([&] {
      const auto start = Clock::now();
      auto last = Clock::now();
      purged = store::PurgeOldExecutions(*s, tool::NowNs(), maxBatchSize, batchTime, [&](const std::vector<model::ExecutionId>&) {
        batches.push_back(Millis(Clock::now() - last));
        last = Clock::now();
      });
      purgeMs = Millis(Clock::now() - start);
      purging = false;
    });
    const std::vector<double> during = Creations(*s, [&](int) { return !purging; });
    purge.join();
    std::printf("purge of %lld expired executions in batches of %lld us: %.1f s in %zu batches (batch median %.2f ms, p99 %.2f ms, max %.2f ms); "
                "creation p99 quiet %.2f ms, during the purge %.2f ms (%.2fx, %zu creations)\n",
                static_cast<long long>(purged), static_cast<long long>(batchTime.count() / 1000), purgeMs / 1000, batches.size(),
                Percentile(batches, 0.5), Percentile(batches, 0.99),
                Percentile(batches, 1), Percentile(quiet, 0.99), Percentile(during, 0.99),
                Percentile(during, 0.99) / Percentile(quiet, 0.99), during.size());
    s->Close();
  }
  if (!pgName.empty()) admin("DROP DATABASE IF EXISTS " + pgName + " WITH (FORCE)");
  std::filesystem::remove_all(dir);
  return 0;
}
