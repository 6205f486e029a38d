/*
 * Checks how a Context ends, by Cancel(), by its deadline or through its parent, and what token
 * callbacks, waits and the timer thread do then. Events on other threads are awaited by polling
 * with Eventually, while effects of Cancel() on the test's own thread are checked straight after
 * the call. Callbacks count their runs in atomics because a deadline fires them on another thread.
 * ThreadCount lets the last test see the timer thread come and go.
 */
#include "internal/tool/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace quarvel::tool {
namespace {

using namespace std::chrono_literals;
using Cause = Context::Cause;

// Polls cond for up to five seconds.
bool Eventually(const std::function<bool()>& cond) {
  for (const auto until = Context::Clock::now() + 5s; Context::Clock::now() < until;) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the time is up, so a condition that came true during the final sleep still
  // counts.
  return cond();
}

// Linux lists one entry per thread of the process in this directory, so a thread that starts or
// ends changes the count by one.
std::size_t ThreadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(Context, CauseIsFixedByTheFirstEnd) {
  // The parent is a temporary that is gone after this line; the checks below also show that losing
  // the parent object does not end the child.
  const Context cancelled = Context::WithCancel(Context());
  EXPECT_FALSE(cancelled.Done());
  EXPECT_EQ(cancelled.EndCause(), std::nullopt);
  cancelled.Cancel();
  EXPECT_TRUE(cancelled.Done());
  EXPECT_EQ(cancelled.EndCause(), Cause::Canceled);
  EXPECT_TRUE(cancelled.Cancelled());

  const Context timed = Context::WithTimeout(Context(), 10ms);
  // Watches the token rather than Done(), so this passes once a stop was really requested and not
  // merely because the clock is past the deadline.
  ASSERT_TRUE(Eventually([&] { return timed.Token().stop_requested(); }));
  timed.Cancel();  // too late: it ended by its deadline
  EXPECT_EQ(timed.EndCause(), Cause::DeadlineExceeded);
  EXPECT_FALSE(timed.Cancelled());

  // Cancelled before its deadline: stays Canceled after the deadline passes.
  const Context early = Context::WithTimeout(Context(), 20ms);
  early.Cancel();
  // Cancelled at about 0 ms with a deadline at 20 ms; sleeping 30 ms puts the check past the
  // deadline.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(early.EndCause(), Cause::Canceled);

  // A deadline already past ends the context at once.
  EXPECT_EQ(Context::WithTimeout(Context(), -1s).EndCause(), Cause::DeadlineExceeded);
}

TEST(Context, BackgroundNeverEndsButItsChildrenDo) {
  const Context& background = Context::Background();
  EXPECT_EQ(&background, &Context::Background());
  EXPECT_FALSE(background.Token().stop_possible());
  background.Cancel();
  EXPECT_FALSE(background.Done());
  EXPECT_EQ(background.EndCause(), std::nullopt);

  const Context child = Context::WithCancel(background);
  EXPECT_TRUE(child.Token().stop_possible());
  child.Cancel();
  EXPECT_EQ(child.EndCause(), Cause::Canceled);
  EXPECT_EQ(Context::WithTimeout(background, -1s).EndCause(), Cause::DeadlineExceeded);
  EXPECT_FALSE(background.Done());
}

TEST(Context, CallbacksRunOnce) {
  const Context ctx = Context::WithCancel(Context());
  std::atomic<int> runs = 0;
  const Context::Callback callback(ctx.Token(), [&] { ++runs; });
  ctx.Cancel();
  ctx.Cancel();
  // No polling needed: Cancel() runs the callbacks on this thread before it returns, and the
  // second call adds no run.
  EXPECT_EQ(runs, 1);
  const Context::Callback late(ctx.Token(), [&] { ++runs; });  // runs at registration
  EXPECT_EQ(runs, 2);
}

TEST(Context, DeadlineRunsCallbacksWithoutAWaiter) {
  const Context ctx = Context::WithTimeout(Context(), 20ms);
  std::atomic<int> runs = 0;
  std::atomic<bool> otherThread = false;
  const auto self = std::this_thread::get_id();
  const Context::Callback callback(ctx.Token(), [&] {
    // Stored before runs is raised, so a test thread that sees runs == 1 also sees the final
    // otherThread.
    otherThread = std::this_thread::get_id() != self;
    ++runs;
  });
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  EXPECT_TRUE(otherThread);
  // Leaves time for a wrong second run to show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs, 1);
}

TEST(Context, ParentEndReachesDescendantsWithItsCause) {
  const Context parent = Context::WithCancel(Context());
  // The hour is far away, so the Canceled cause checked below can come only from the parent.
  const Context child = Context::WithTimeout(parent, 1h);
  const Context grandchild = Context::WithCancel(child);
  std::atomic<int> runs = 0;
  const Context::Callback callback(grandchild.Token(), [&] { ++runs; });
  const Context sibling = Context::WithCancel(parent);
  sibling.Cancel();  // a child's end leaves the parent alone
  EXPECT_FALSE(parent.Done());
  parent.Cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(grandchild.EndCause(), Cause::Canceled);
  EXPECT_EQ(child.EndCause(), Cause::Canceled);

  // The parent's deadline ends a child that has none of its own, callbacks included.
  const Context timed = Context::WithTimeout(Context(), 20ms);
  const Context inner = Context::WithCancel(timed);
  EXPECT_EQ(inner.Deadline(), timed.Deadline());
  const Context::Callback innerCallback(inner.Token(), [&] { ++runs; });
  // The counter is shared with the first callback, which already ran once, so 2 means that
  // innerCallback ran.
  ASSERT_TRUE(Eventually([&] { return runs == 2; }));
  EXPECT_EQ(inner.EndCause(), Cause::DeadlineExceeded);

  // A child's deadline is the earlier one.
  const Context later = Context::WithTimeout(Context(), 1h);
  // Two hours are asked for under a parent with one hour left, so the parent's time point is taken
  // over unchanged.
  EXPECT_EQ(Context::WithTimeout(later, 2h).Deadline(), later.Deadline());
  const Context sooner = Context::WithTimeout(later, 10ms);
  ASSERT_TRUE(Eventually([&] { return sooner.Token().stop_requested(); }));
  EXPECT_FALSE(later.Done());
}

TEST(Context, DestroyedCallbackNeverRuns) {
  const Context ctx = Context::WithTimeout(Context(), 10ms);
  std::atomic<int> runs = 0;
  { const Context::Callback callback(ctx.Token(), [&] { ++runs; }); }
  // Waits for the real end first; a zero count before the deadline would prove nothing.
  ASSERT_TRUE(Eventually([&] { return ctx.Token().stop_requested(); }));
  EXPECT_EQ(runs, 0);
}

TEST(Context, WaitEndsWithTheContextOrThePredicate) {
  std::mutex m;
  std::condition_variable_any cv;
  bool ready = false;
  const Context ctx = Context::WithCancel(Context());
  std::thread canceller([&] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  {
    std::unique_lock lock(m);
    // Nothing sets ready yet, so the wait can end only through the cancellation and gives the
    // predicate's value, false.
    EXPECT_FALSE(ctx.Wait(cv, lock, [&] { return ready; }));
  }
  canceller.join();
  std::thread setter([&] {
    std::lock_guard lock(m);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // This context is never cancelled, so only the predicate can end the wait. Either order of the
  // threads works: if setter locks first, ready is already true; otherwise the wait releases m to
  // let it in.
  EXPECT_TRUE(Context().Wait(cv, lock, [&] { return ready; }));
  lock.unlock();
  setter.join();
}

TEST(Context, TimerThreadEndsWhenNoDeadlineIsPending) {
  std::size_t withTimer = 0;
  {
    const Context ctx = Context::WithTimeout(Context(), 1h);
    // Counted while the deadline is pending, so the number includes the timer thread; withTimer -
    // 1 is the count without it.
    withTimer = ThreadCount();
  }
  EXPECT_TRUE(Eventually([&] { return ThreadCount() == withTimer - 1; }));
  const Context fired = Context::WithTimeout(Context(), 5ms);
  // Here the context is still alive, so the thread has to end because the deadline fired, not
  // because the context was destroyed as above.
  EXPECT_TRUE(Eventually([&] { return fired.Done() && ThreadCount() == withTimer - 1; }));
}

}  // namespace
}  // namespace quarvel::tool
