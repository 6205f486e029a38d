/*
 * Drives one RunSlots with two slots through a single sequence, so each expectation depends on the
 * calls above it: runs queue once both slots are taken, a release hands its slot to the run that
 * has waited longest, and a withdrawn run loses its place.
 */
#include "internal/service/run_slots.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "internal/service/execution.h"

namespace quarvel::service {
namespace {

TEST(RunSlotsTest, FreeSlotsFirstThenTheQueueInOrderAndNeverBeyondTheCap) {
  RunSlots slots(2);
  std::map<std::string, std::shared_ptr<ActiveExecution>> runs;
  const auto take = [&](const std::string& id) { return slots.TakeOrQueue(id, runs[id] = std::make_shared<ActiveExecution>()); };
  EXPECT_TRUE(take("a"));
  EXPECT_TRUE(take("b"));
  EXPECT_FALSE(take("c"));
  EXPECT_FALSE(take("d"));
  EXPECT_FALSE(take("e"));
  EXPECT_EQ(slots.Withdraw("d"), runs["d"]);
  EXPECT_EQ(slots.Withdraw("d"), nullptr);

  slots.TakeBeyondCap();                // three taken
  EXPECT_EQ(slots.Release(), nullptr);  // back to the cap: nothing handed on
  EXPECT_FALSE(take("f"));
  EXPECT_EQ(slots.Release(), runs["c"]);
  EXPECT_EQ(slots.Release(), runs["e"]);
  EXPECT_EQ(slots.Withdraw("e"), nullptr);  // handed a slot: no longer waiting
  EXPECT_EQ(slots.Release(), runs["f"]);
  // The queue is empty now, so these two releases bring the taken slots from 2 down to 0.
  EXPECT_EQ(slots.Release(), nullptr);
  EXPECT_EQ(slots.Release(), nullptr);
  EXPECT_TRUE(take("g"));  // both free again
  EXPECT_TRUE(take("h"));
  EXPECT_FALSE(take("i"));
}

}  // namespace
}  // namespace quarvel::service
