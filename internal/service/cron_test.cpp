#include "internal/service/cron.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <set>
#include <thread>

#include "internal/service/service_test_fixture.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/task_test_rows.h"

namespace quarvel::service {
namespace {

using namespace std::chrono_literals;
using store::tasktest::ExpectSentinel;

TEST(CronTest, IdsCountFromOneAndTheParserDecidesWhatIsRefused) {
  Cron fiveFields(entity::ParseStandardCron);
  EXPECT_EQ(fiveFields.AddFunc("30 0 * * *", [] {}), 1);
  ExpectSentinel(serviceerror::ErrCronExpressionInvalid, {[&] { fiveFields.AddFunc("0 30 0 * * *", [] {}); }});
  ExpectSentinel(serviceerror::ErrCronExpressionEmpty, {[&] { fiveFields.AddFunc("  ", [] {}); }});
  EXPECT_EQ(fiveFields.AddFunc("@daily", [] {}), 2);  // a refusal uses no id

  Cron withSeconds(entity::ParseCronWithOptionalSeconds);
  EXPECT_EQ(withSeconds.AddFunc("0 30 0 * * *", [] {}), 1);
  EXPECT_EQ(withSeconds.AddFunc("30 0 * * *", [] {}), 2);
}

// A job that counts its firings and holds each one until it is released.
struct HeldJob {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int running = 0;
  int maxRunning = 0;
  bool released = false;
  std::set<std::thread::id> threads;

  void operator()() {
    std::unique_lock lock(m);
    ++started;
    maxRunning = std::max(maxRunning, ++running);
    threads.insert(std::this_thread::get_id());
    cv.notify_all();
    cv.wait(lock, [this] { return released; });
    --running;
  }
  bool WaitStarted(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 10s, [&] { return started >= n; });
  }
};

TEST(CronTest, FiringsRunOnThreadsOfTheirOwnAndStopWaitsForThem) {
  HeldJob job;
  Cron cron(entity::ParseStandardCron);
  cron.AddFunc("@every 1s", [&job] { job(); });
  cron.Start();
  ASSERT_TRUE(job.WaitStarted(2));  // the second firing comes while the first is still held

  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    cron.Stop();
    stopped = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(stopped);  // held firings keep Stop waiting
  {
    std::lock_guard lock(job.m);
    job.released = true;
    job.cv.notify_all();
  }
  stopper.join();
  std::lock_guard lock(job.m);
  EXPECT_GE(job.maxRunning, 2);
  EXPECT_EQ(job.threads.size(), std::size_t(job.started));
  EXPECT_EQ(job.running, 0);
  const int firings = job.started;
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(job.started, firings);  // nothing fires after Stop
}

TEST(CronTest, ARemovedEntryFiresNoMoreAndAFailingJobHarmsNothing) {
  std::atomic<int> removed = 0;
  std::atomic<int> kept = 0;
  // Held by the removed entry's job alone: gone once the cron has let go of that job, that is once
  // a firing handed out before the removal has ended too.
  auto token = std::make_shared<int>();
  const std::weak_ptr<int> held = token;
  Cron cron(entity::ParseStandardCron);
  const CronEntryId id = cron.AddFunc("@every 1s", [&removed, token = std::move(token)] { ++removed; });
  cron.Start();
  cron.AddFunc("@every 1s", [&] {
    ++kept;
    throw std::runtime_error("job failure");
  });
  ASSERT_TRUE(WaitUntil([&] { return removed > 0 && kept > 0; }));
  cron.Remove(id);
  EXPECT_TRUE(WaitUntil([&] { return held.expired(); })) << "the cron still holds the removed job";
  const int firings = removed;
  const int keptBefore = kept;
  EXPECT_TRUE(WaitUntil([&] { return kept >= keptBefore + 2; }));  // the failing job keeps firing
  EXPECT_EQ(removed, firings);
  cron.Stop();
}

}  // namespace
}  // namespace quarvel::service
