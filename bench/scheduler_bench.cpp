// The scheduler's cron engine under load: 10,000 entries of the task scheduler's parser firing
// every second ("* * * * * *"). Each job records its lateness (the time from its second to its
// start on its firing thread). Reports the median, p99 and maximum lateness over the measured
// seconds (the first second, while the firing threads are created, is reported apart), as times
// and as a share of the one-second period, and the CPU time of the timer thread per second (its
// share of one core).
// Budget: p99 lateness at most 20 ms.
// Usage: scheduler_bench [entries] [measured seconds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/cron.h"

namespace {

using namespace quarvel;
using Clock = std::chrono::system_clock;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The CPU time used so far by this process's thread named "cron", in nanoseconds (the scheduler's
// run time from schedstat), or -1 when there is none.
long long CronThreadCpuNanos() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "cron") continue;
    std::ifstream schedstat(task.path() / "schedstat");
    long long runNanos = -1;
    schedstat >> runNanos;
    return runNanos;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  if (entries <= 0 || seconds <= 0) {
    std::fprintf(stderr, "usage: scheduler_bench [entries] [measured seconds]\n");
    return 2;
  }

  const std::size_t capacity = static_cast<std::size_t>(entries) * static_cast<std::size_t>(seconds + 3);
  std::vector<double> lateness(capacity);
  std::vector<Clock::time_point> firedSecond(capacity);
  std::atomic<std::size_t> count{0};

  service::Cron cron(entity::ParseCronWithOptionalSeconds);
  for (int i = 0; i < entries; ++i) {
    cron.AddFunc("* * * * * *", [&] {
      const auto now = Clock::now();
      const auto second = std::chrono::floor<std::chrono::seconds>(now);
      const std::size_t slot = count.fetch_add(1, std::memory_order_relaxed);
      if (slot >= capacity) return;
      lateness[slot] = Millis(now - second);
      firedSecond[slot] = second;
    });
  }

  // Start just after a second begins, so that the first firing is a whole second away.
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(Clock::now()) + std::chrono::milliseconds(50));
  const auto firstSecond = std::chrono::ceil<std::chrono::seconds>(Clock::now());
  cron.Start();
  std::this_thread::sleep_until(firstSecond + std::chrono::milliseconds(900));  // the warm-up second
  const long long cpuBefore = CronThreadCpuNanos();
  const auto measuredFrom = firstSecond + std::chrono::seconds(1);
  const auto measuredTo = measuredFrom + std::chrono::seconds(seconds);
  std::this_thread::sleep_until(measuredTo - std::chrono::milliseconds(100));
  const long long cpuAfter = CronThreadCpuNanos();
  cron.Stop();

  std::vector<double> warmUp;
  std::vector<double> measured;
  const std::size_t n = std::min(count.load(), capacity);
  for (std::size_t i = 0; i < n; ++i) {
    if (firedSecond[i] == firstSecond) warmUp.push_back(lateness[i]);
    else if (firedSecond[i] >= measuredFrom && firedSecond[i] < measuredTo) measured.push_back(lateness[i]);
  }

  const double expected = static_cast<double>(entries) * seconds;
  std::printf("scheduler_bench: %d entries firing every second, %d measured seconds\n", entries, seconds);
  std::printf("  firings measured      %zu of %.0f expected (%.1f%%)\n", measured.size(), expected,
              100.0 * static_cast<double>(measured.size()) / expected);
  std::printf("  lateness median       %.2f ms (%.2f%% of the period)\n", Percentile(measured, 0.5),
              Percentile(measured, 0.5) / 10);
  std::printf("  lateness p99          %.2f ms (%.2f%% of the period; budget 20 ms: %.2fx of budget)\n",
              Percentile(measured, 0.99), Percentile(measured, 0.99) / 10, Percentile(measured, 0.99) / 20);
  std::printf("  lateness max          %.2f ms\n", Percentile(measured, 1.0));
  std::printf("  first second p99      %.2f ms (%zu firings, while the firing threads are created)\n",
              Percentile(warmUp, 0.99), warmUp.size());
  if (cpuBefore >= 0 && cpuAfter >= cpuBefore) {
    const double perSecond = static_cast<double>(cpuAfter - cpuBefore) / 1e6 / (seconds - 0.0);
    std::printf("  timer thread CPU      %.2f ms per second (%.2f%% of one core)\n", perSecond, perSecond / 10);
  } else {
    std::printf("  timer thread CPU      unknown (no thread named cron)\n");
  }
  return 0;
}
