#include "internal/tool/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarvel::tool {
namespace {

using namespace std::chrono_literals;

// Pieces of work run so far on the calling thread.
thread_local int workOnThisThread = 0;

// Work that stays blocked until `count` pieces of it run at the same time: were any piece queued
// behind another, the round would never complete.
struct Round {
  explicit Round(std::size_t count) : count(count) {}
  std::function<void()> Work() {
    return [this] {
      std::unique_lock lock(mutex);
      ++started;
      if (++workOnThisThread > 1) ++reused;
      changed.notify_all();
      changed.wait_for(lock, 30s, [&] { return started >= count; });
      ++ended;
      changed.notify_all();
    };
  }
  bool WaitEnded() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return ended == count; });
  }
  const std::size_t count;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t started = 0;
  std::size_t ended = 0;
  std::size_t reused = 0;  // pieces that ran on a thread that had run work before
};

TEST(ThreadGroup, WorkRunsAtOnceOnIdleOrNewThreads) {
  ThreadGroup group;
  const std::size_t count = ThreadGroup::kMaxIdle + 4;
  Round first(count);
  for (std::size_t i = 0; i < count; ++i) group.Start(first.Work());
  ASSERT_TRUE(first.WaitEnded());
  EXPECT_EQ(first.reused, 0u);

  // The second round runs all at once too, partly on the threads the first left idle.
  Round second(count);
  for (std::size_t i = 0; i < count; ++i) group.Start(second.Work());
  ASSERT_TRUE(second.WaitEnded());
  EXPECT_GT(second.reused, 0u);
}

TEST(ThreadGroup, JoinAllWaitsForAllWorkAndTheGroupGoesOn) {
  ThreadGroup group;
  std::atomic<int> done = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 20; ++i)
      group.Start([&done] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    group.JoinAll();
    EXPECT_EQ(done, 20 * (round + 1));
  }
  // Work handed to an idle thread while another caller joins is not lost.
  std::thread joiner([&] { group.JoinAll(); });
  for (int i = 0; i < 20; ++i) group.Start([&done] { ++done; });
  joiner.join();
  group.JoinAll();
  EXPECT_EQ(done, 80);
}

}  // namespace
}  // namespace quarvel::tool
