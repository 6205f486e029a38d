// Executions through the service on SQLite: trivial runs created by 8 concurrent callers and run
// to DONE, each a LOCAL_COMMAND task running the program `true` through its real executor.
// Reports executions per second, and the median and p99 time from the creation call to the DONE
// event minus the median time of a bare fork/exec of `true` measured in the same run.
// Budget: at least 1,000 executions per second; overhead at most 2 ms median.
// Usage: execution_bench [executions per caller] [engine]  ("engine": the executor starts no process)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/workspace.h"
#include "internal/service/execution.h"
#include "internal/service/project_cache.h"
#include "internal/srv/config/store_settings.h"
#include "internal/store/project.h"
#include "internal/tool/context.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::steady_clock;

constexpr int kCallers = 8;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The bare cost the runs are compared with: fork, exec `true`, wait.
double BareTrueMedianMs(int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("true", "true", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    times.push_back(Millis(Clock::now() - start));
  }
  return Percentile(times, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const int perCaller = argc > 1 ? std::atoi(argv[1]) : 500;
  const bool startProcess = !(argc > 2 && std::string(argv[2]) == "engine");
  const std::string dir = (std::filesystem::temp_directory_path() / ("quarvel-exec-bench-" + std::to_string(::getpid()))).string();
  int failures = 0;
  {
    config::ServerConfig config = config::NewServerConfig(dir, false);
    auto store = store::Store::Open(config::StoreSettingsOf(config));
    bench::AddWorkspace(*store);
    auto service = service::Service::New(config, *store);
    service->Start();
    service::PutProjectCache(*service, store::ReadProjectEntity(*store, nullptr, "bench"));
    // The engine mode runs the HTTP_REQUEST task with an executor that starts nothing; the default
    // runs the LOCAL_COMMAND task through its real executor.
    service->executors.httpRequest = [](service::Service&, const tool::Context&, service::ActiveExecution&,
                                        const tool::Logger&) {
      return service::ExecutorResult{model::ExecutionStatus::Done, ""};
    };

    // The time each execution's final event arrives.
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::string, std::pair<Clock::time_point, model::ExecutionStatus>> ends;
    const auto events = service->executorBroadcaster.Register({});
    std::thread listener([&] {
      while (const auto e = events->Next(tool::Context())) {
        const auto status = e->content.executionStatus;
        if (status != model::ExecutionStatus::Done && status != model::ExecutionStatus::Failed &&
            status != model::ExecutionStatus::Aborted)
          continue;
        std::lock_guard lock(mutex);
        ends[e->content.executionId] = {Clock::now(), status};
        ended.notify_all();
      }
    });

    const double bareMs = BareTrueMedianMs(200);
    std::vector<std::vector<double>> latencies(kCallers);
    std::vector<std::vector<double>> creations(kCallers);
    std::atomic<int> failed = 0;
    const auto start = Clock::now();
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&, c] {
        model::InternalExecutionNew request;
        request.taskId = startProcess ? bench::kBenchLocalTaskId : bench::kBenchTaskId;
        for (int i = 0; i < perCaller; ++i) {
          const auto created = Clock::now();
          const std::string id = service::CreateAndRunExecution(*service, request, std::string(""), std::nullopt).executionId;
          creations[c].push_back(Millis(Clock::now() - created));
          std::unique_lock lock(mutex);
          ended.wait(lock, [&] { return ends.count(id) > 0; });
          const auto [at, status] = ends[id];
          ends.erase(id);
          if (status != model::ExecutionStatus::Done) ++failed;
          latencies[c].push_back(Millis(at - created));
        }
      });
    }
    for (auto& t : callers) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    service->Close();
    listener.join();

    std::vector<double> all;
    for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::vector<double> creating;
    for (const auto& l : creations) creating.insert(creating.end(), l.begin(), l.end());
    std::printf("creation call (CreateAndRunExecution): median %.3f ms\n", Percentile(creating, 0.5));
    const double perSecond = static_cast<double>(all.size()) / seconds;
    const double median = Percentile(all, 0.5);
    const double p99 = Percentile(all, 0.99);
    std::printf("executions: %zu by %d callers in %.2f s, %.0f per second (budget >= 1000)\n", all.size(), kCallers, seconds,
                perSecond);
    std::printf("bare fork/exec of true: median %.3f ms\n", bareMs);
    std::printf("creation to DONE: median %.3f ms, p99 %.3f ms\n", median, p99);
    std::printf("overhead over bare true: median %.3f ms (budget <= 2), p99 %.3f ms\n", median - bareMs, p99 - bareMs);
    failures = failed;
    if (failures > 0) std::printf("%d executions did not end DONE\n", failures);
  }
  std::filesystem::remove_all(dir);
  return failures > 0 ? 1 : 0;
}
