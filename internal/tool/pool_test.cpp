/*
 * Exercises the ticket pool with real threads: blocking on an empty pool, resizing while tickets
 * are out, cancelled waits, and a limit that holds under load. Waiter turns a blocking reservation
 * into a flag the test can poll. The short sleeps give a waiter time to get through wrongly before
 * the test checks that it did not.
 */
#include "internal/service/serviceerror/common.h"
#include "internal/tool/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quarvel::tool {
namespace {

using namespace std::chrono_literals;

// Starts a thread that reserves a ticket and raises a flag once it has one.
struct Waiter {
  explicit Waiter(Pool& pool) : thread([&pool, this] { pool.ReserveTicket(); done = true; }) {}
  // Blocks until the reservation succeeds, so a test must free a ticket before the Waiter goes out
  // of scope. The pool must be declared before the Waiter to outlive its thread.
  ~Waiter() { thread.join(); }
  // Declared before thread, so it is initialised before the new thread can set it.
  std::atomic<bool> done = false;
  std::thread thread;
};

TEST(Pool, ReservationsBlockWhenEmpty) {
  Pool pool(2);
  pool.ReserveTicket();
  pool.ReserveTicket();
  EXPECT_EQ(pool.AvailableTicketCount(), 0);
  Waiter w(pool);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(w.done);
  pool.ReleaseTicket();
  while (!w.done) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.AvailableTicketCount(), 0);
}

TEST(Pool, ShrinkBelowHeldTicketsGoesNegative) {
  Pool pool(2);
  pool.ReserveTicket();
  pool.ReserveTicket();
  pool.SetTicketCount(1);
  EXPECT_EQ(pool.AvailableTicketCount(), -1);
  Waiter w(pool);
  pool.ReleaseTicket();
  std::this_thread::sleep_for(50ms);
  // The first release lifts the count from -1 to 0, which is still not above zero, so the waiter
  // stays blocked until the second.
  EXPECT_EQ(pool.AvailableTicketCount(), 0);
  EXPECT_FALSE(w.done);
  pool.ReleaseTicket();
  while (!w.done) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.AvailableTicketCount(), 0);
}

TEST(Pool, GrowServesWaitersWithoutRelease) {
  Pool pool(1);
  pool.ReserveTicket();
  {
    Waiter a(pool), b(pool);
    std::this_thread::sleep_for(20ms);
    // The free count becomes 0 + (3 - 1) = 2, enough for both waiters.
    pool.SetTicketCount(3);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!(a.done && b.done) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(a.done && b.done) << "the resize woke no waiter";
    if (!a.done || !b.done) {
      // Wakes the waiters that missed it, so that the test ends either way.
      pool.ReleaseTicket();
      pool.ReleaseTicket();
      return;
    }
  }
  EXPECT_EQ(pool.AvailableTicketCount(), 0);
}

TEST(Pool, EmptyPoolBlocksUntilResized) {
  Pool pool(0);
  Waiter w(pool);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(w.done);
  // Lets the waiter through; otherwise its destructor would join a blocked thread forever.
  pool.SetTicketCount(1);
}

TEST(Pool, CancelledReservationTakesNothing) {
  Pool pool(1);
  pool.ReserveTicket();
  const Context ctx = Context::WithCancel(Context());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  try {
    pool.ReserveTicketContext(ctx);
    ADD_FAILURE() << "reservation should have been aborted";
  } catch (const Error& e) {
    EXPECT_TRUE(Is(e, serviceerror::ErrAborted));
  }
  canceller.join();
  // The aborted wait throws before the decrement, so the count is 0 and not -1.
  EXPECT_EQ(pool.AvailableTicketCount(), 0);
  // A deadline ends the wait too.
  EXPECT_THROW(pool.ReserveTicketContext(Context::WithTimeout(Context(), 10ms)), Error);
}

TEST(Pool, ManyThreadsNeverExceedTheSize) {
  Pool pool(3);
  std::atomic<int> inside = 0, most = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        pool.ReserveTicket();
        const int now = ++inside;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once the recorded maximum is at least
        // now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(1ms);  // holds the ticket while the others ask for one
        --inside;
        pool.ReleaseTicket();
      }
    });
  std::thread resizer([&] {
    // The last round has i = 49, which leaves the size at 3 for the final count.
    for (int i = 0; i < 50; ++i) pool.SetTicketCount(i % 2 == 0 ? 2 : 3);
  });
  for (auto& t : threads) t.join();
  resizer.join();
  EXPECT_EQ(most.load(), 3);  // full, never beyond
  EXPECT_EQ(pool.AvailableTicketCount(), 3);
}

}  // namespace
}  // namespace quarvel::tool
