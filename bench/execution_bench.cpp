// Executions through the service on SQLite: trivial runs created by 8 concurrent callers and run
// to DONE, each a LOCAL_COMMAND task running the program `true` through its real executor.
// The reference is the bare cost of the same processes under the same concurrency: 8 callers
// each starting `true` with posix_spawnp (as the executor does) and awaiting its exit. The two
// alternate in rounds, so that both see the same load on a shared machine.
// Reports executions per second (and as a share of the bare starts per second), and the median
// and p99 time from the creation call to the DONE event minus the bare median and p99.
// Budget: at least 1,000 executions per second; overhead at most 2 ms median.
// Usage: execution_bench [executions per caller] [engine]  ("engine": the executor starts no process)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/workspace.h"
#include "internal/service/execution.h"
#include "internal/service/project_cache.h"
#include "internal/srv/store_settings.h"
#include "internal/store/project.h"
#include "internal/tool/context.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 8;
constexpr int kRounds = 4;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The times of one kind of work, over all its rounds.
struct Series {
  std::vector<double> latencies;  // ms
  double seconds = 0;
  bool ok = true;

  double PerSecond() const { return static_cast<double>(latencies.size()) / seconds; }
};

// kCallers threads, each doing `one` count times in a row; `one` gives false on a failure.
void Concurrently(int count, const std::function<bool()>& one, Series& series) {
  std::mutex mutex;
  const auto start = Clock::now();
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < count; ++i) {
        const auto begin = Clock::now();
        const bool ok = one();
        const double ms = Millis(Clock::now() - begin);
        std::lock_guard lock(mutex);
        series.latencies.push_back(ms);
        series.ok = series.ok && ok;
      }
    });
  }
  for (auto& t : callers) t.join();
  series.seconds += std::chrono::duration<double>(Clock::now() - start).count();
}

// The bare cost of a run's process: start `true`, wait for its exit.
bool BareTrue() {
  char name[] = "true";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(const char* name, const Series& s) {
  std::printf("%s: %zu in %.2f s, %.0f per second; median %.3f ms, p99 %.3f ms\n", name, s.latencies.size(), s.seconds,
              s.PerSecond(), Percentile(s.latencies, 0.5), Percentile(s.latencies, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int perCaller = argc > 1 ? std::atoi(argv[1]) : 500;
  const bool startProcess = !(argc > 2 && std::string(argv[2]) == "engine");
  if (perCaller < kRounds) {
    std::fprintf(stderr, "usage: execution_bench [executions per caller, at least %d] [engine]\n", kRounds);
    return 2;
  }
  const std::string dir = (std::filesystem::temp_directory_path() / ("quarvel-exec-bench-" + std::to_string(::getpid()))).string();
  bool ok = false;
  {
    config::ServerConfig config = config::NewServerConfig(dir, false);
    auto store = store::Store::Open(srv::StoreSettingsOf(config));
    bench::AddWorkspace(*store);
    auto service = service::Service::New(config, *store);
    service->Start();
    service::PutProjectCache(*service, store::ReadProjectEntity(*store, tool::Context::Background(), nullptr, "bench"));
    // The engine mode runs the HTTP_REQUEST task with an executor that starts nothing; the default
    // runs the LOCAL_COMMAND task through its real executor.
    service->executors.httpRequest = [](service::Service&, const tool::Context&, service::ActiveExecution&,
                                        const tool::Logger&) {
      return service::ExecutorResult{model::ExecutionStatus::Done, ""};
    };

    // The final status of each ended execution, taken on the broadcaster's thread as its event
    // arrives; the caller waiting for it (if it waits already) is woken alone.
    std::mutex mutex;
    std::map<std::string, model::ExecutionStatus> ends;
    std::map<std::string, std::condition_variable*> waiting;
    const auto events = service->executorBroadcaster.Register({}, [&](const service::Event& e) {
      const auto status = e.content.executionStatus;
      if (status != model::ExecutionStatus::Done && status != model::ExecutionStatus::Failed &&
          status != model::ExecutionStatus::Aborted)
        return true;
      std::lock_guard lock(mutex);
      ends[e.content.executionId] = status;
      if (const auto waiter = waiting.find(e.content.executionId); waiter != waiting.end()) waiter->second->notify_one();
      return true;
    });

    model::InternalExecutionNew request;
    request.taskId = startProcess ? bench::kBenchLocalTaskId : bench::kBenchTaskId;
    const auto runToEnd = [&] {
      const std::string id = service::CreateAndRunExecution(*service, request, std::string(""), std::nullopt).executionId;
      std::condition_variable ended;
      std::unique_lock lock(mutex);
      waiting[id] = &ended;
      ended.wait(lock, [&] { return ends.count(id) > 0; });
      waiting.erase(id);
      const bool done = ends[id] == model::ExecutionStatus::Done;
      ends.erase(id);
      return done;
    };

    Series bare;
    Series runs;
    for (int round = 0; round < kRounds; ++round) {
      Concurrently(perCaller / kRounds, BareTrue, bare);
      Concurrently(perCaller / kRounds, runToEnd, runs);
    }
    service->executorBroadcaster.Unregister(events);
    service->Close();

    Report("bare posix_spawnp of true, 8 callers", bare);
    Report("executions creation to DONE, 8 callers", runs);
    std::printf("executions per second: %.0f (budget >= 1000), %.2f of the bare starts per second\n", runs.PerSecond(),
                runs.PerSecond() / bare.PerSecond());
    if (startProcess) {
      const double median = Percentile(runs.latencies, 0.5) - Percentile(bare.latencies, 0.5);
      const double p99 = Percentile(runs.latencies, 0.99) - Percentile(bare.latencies, 0.99);
      std::printf("overhead over bare true: median %.3f ms (budget <= 2), p99 %.3f ms\n", median, p99);
    }
    if (!bare.ok) std::printf("a bare start of true failed\n");
    if (!runs.ok) std::printf("executions did not all end DONE\n");
    ok = bare.ok && runs.ok;
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
