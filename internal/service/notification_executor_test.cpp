#include "internal/service/notification_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace quarvel::service {
namespace {

TEST(NotificationExecutorTest, FullQueueDropsAndStopCancelsWhatIsLeft) {
  NotificationExecutor executor(1, 2);
  std::mutex m;
  std::condition_variable_any cv;
  std::atomic<bool> started = false;
  std::atomic<int> ran = 0, cancelled = 0;
  // The one thread is held by a send that waits for its context: a server that never answers.
  ASSERT_TRUE(executor.Submit([&](const tool::Context& ctx) {
    {
      std::lock_guard lock(m);
      started = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    ctx.Wait(cv, lock, [] { return false; });
    ++cancelled;
  }));
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started.load(); });
  }
  const auto queued = [&](const tool::Context& ctx) {
    ++ran;
    if (ctx.Done()) ++cancelled;
  };
  EXPECT_TRUE(executor.Submit(queued));
  EXPECT_TRUE(executor.Submit(queued));
  EXPECT_FALSE(executor.Submit(queued));  // never blocks the caller
  EXPECT_EQ(executor.Dropped(), 1);

  // No grace: the held send is cancelled, the queued ones still run (and see the end at once).
  executor.Stop(std::chrono::seconds(0));
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(cancelled, 3);
  EXPECT_FALSE(executor.Submit(queued));
  EXPECT_EQ(executor.Dropped(), 2);
}

TEST(NotificationExecutorTest, StopWaitsForSendsWithinTheGrace) {
  NotificationExecutor executor(2, 10);
  std::atomic<int> done = 0;
  for (int i = 0; i < 6; ++i)
    executor.Submit([&](const tool::Context& ctx) {
      if (!ctx.Done()) ++done;
    });
  executor.Stop(std::chrono::seconds(30));
  EXPECT_EQ(done, 6);
}

}  // namespace
}  // namespace quarvel::service
