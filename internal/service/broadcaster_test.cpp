#include "internal/service/broadcaster.h"

#include <gtest/gtest.h>

#include <thread>

namespace quarvel::service {
namespace {

Event StatusEvent(const std::string& executionId, const std::string& taskId, const std::string& projectId,
                  std::optional<std::string> parentId, const std::string& status) {
  return {model::EventType::UpdateExecutionStatus, {executionId, taskId, projectId, parentId, *model::Parse<model::ExecutionStatus>(status)}};
}

// Takes what is queued now; an ended subscription stops the reading.
std::vector<std::string> Drain(Subscriber& s) {
  std::vector<std::string> got;
  const auto ctx = tool::Context::WithTimeout(tool::Context(), std::chrono::milliseconds(300));
  while (auto e = s.Next(ctx)) got.push_back(e->content.executionId + ":" + std::string(model::ToString(e->content.executionStatus)));
  return got;
}

TEST(BroadcasterTest, FiltersPassTheirEventsInSubmissionOrder) {
  Broadcaster b;
  struct Case {
    const char* name;
    BroadcastEventFilter filter;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {"everything", {}, {"W:PENDING", "C1:PENDING", "X:RUNNING", "C2:DONE", "Y:FAILED", "W:DONE"}},
      {"execution", {"W", {}, {}, {}}, {"W:PENDING", "W:DONE"}},
      {"task", {{}, "T2", {}, {}}, {"X:RUNNING", "Y:FAILED"}},
      {"project", {{}, {}, "P2", {}}, {"Y:FAILED"}},
      // The workflow and its children; neither top-level runs of others nor children of another parent.
      {"parent", {{}, {}, {}, "W"}, {"W:PENDING", "C1:PENDING", "C2:DONE", "W:DONE"}},
      {"task and project", {{}, "T2", "P1", {}}, {"X:RUNNING"}},
      // A caller's access rule: the projects where the caller holds a role.
      {"viewable projects", {{}, {}, {}, {}, std::vector<std::string>{"P0", "P2"}}, {"Y:FAILED"}},
      {"no viewable project", {{}, {}, {}, {}, std::vector<std::string>{}}, {}},
  };
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  for (const auto& c : cases) subscribers.push_back(b.Register(c.filter));
  b.Submit(StatusEvent("W", "TW", "P1", {}, "PENDING"));
  b.Submit(StatusEvent("C1", "T1", "P1", "W", "PENDING"));
  b.Submit(StatusEvent("X", "T2", "P1", {}, "RUNNING"));
  b.Submit(StatusEvent("C2", "T1", "P1", "W", "DONE"));
  b.Submit(StatusEvent("Y", "T2", "P2", "V", "FAILED"));
  b.Submit(StatusEvent("W", "TW", "P1", {}, "DONE"));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Drain(*subscribers[i]), cases[i].expected) << cases[i].name;
}

TEST(BroadcasterTest, AStalledSubscriberIsDroppedWhileTheOthersKeepReceivingAndSubmitNeverWaits) {
  Broadcaster b;
  const auto stalled = b.Register({});  // never reads
  const auto reader = b.Register({});
  const auto unrelated = b.Register({"nobody", {}, {}, {}});  // matches nothing: its empty queue never fills

  constexpr int kEvents = 10'000;
  constexpr int kBurst = 200;  // below the queue capacity: the reader keeps up between bursts
  std::vector<int> received;
  std::mutex m;
  std::condition_variable cv;
  std::thread readerThread([&] {
    while (auto e = reader->Next(tool::Context())) {
      std::lock_guard lock(m);
      received.push_back(std::stoi(e->content.executionId));
      cv.notify_all();
    }
  });
  for (int i = 0; i < kEvents; i += kBurst) {
    for (int j = i; j < i + kBurst; ++j) b.Submit(StatusEvent(std::to_string(j), "T", "P", {}, "RUNNING"));
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return received.size() == std::size_t(i + kBurst); }))
        << received.size();
  }
  b.Unregister(reader);
  readerThread.join();

  ASSERT_EQ(received.size(), std::size_t(kEvents));
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(received[i], i);
  EXPECT_TRUE(stalled->Dropped());
  EXPECT_FALSE(stalled->Next(tool::Context()));  // its stream ends at once
  EXPECT_FALSE(reader->Dropped());
  EXPECT_FALSE(unrelated->Dropped());
}

// A listener without a thread takes its events on the broadcaster's thread; refusing one ends it.
TEST(BroadcasterTest, DeliveredSubscriptionsTakeEventsUntilTheyRefuseOne) {
  Broadcaster b;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> taken;
  const auto listener = b.Register({{}, "T", {}, {}}, [&](const Event& e) {
    std::lock_guard lock(m);
    taken.push_back(e.content.executionId);
    cv.notify_all();
    return taken.size() < 2;
  });
  const auto queued = b.Register({});
  for (const char* task : {"T", "U", "T", "T"}) b.Submit(StatusEvent(task + std::string("1"), task, "P", {}, "RUNNING"));
  EXPECT_EQ(Drain(*queued).size(), 4u);  // every event has been handed out
  std::unique_lock lock(m);
  EXPECT_EQ(taken, (std::vector<std::string>{"T1", "T1"}));
  EXPECT_TRUE(listener->Dropped());
}

TEST(BroadcasterTest, UnregisterAndCloseEndSubscriptionsAndLaterCallsAreHarmless) {
  Broadcaster b;
  const auto gone = b.Register({});
  const auto open = b.Register({});
  b.Unregister(gone);
  b.Unregister(gone);                                           // twice: nothing happens
  b.Unregister(std::make_shared<Subscriber>(BroadcastEventFilter{}, 1));  // never registered
  b.Submit(StatusEvent("A", "T", "P", {}, "PENDING"));
  EXPECT_FALSE(gone->Next(tool::Context()));
  EXPECT_EQ(Drain(*open), std::vector<std::string>{"A:PENDING"});

  // A reader blocked in Next wakes up when the broadcaster closes.
  std::thread waiting([&] { EXPECT_FALSE(open->Next(tool::Context())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  b.Close();
  waiting.join();
  b.Submit(StatusEvent("B", "T", "P", {}, "PENDING"));
  const auto late = b.Register({});
  EXPECT_FALSE(late->Next(tool::Context()));
  b.Unregister(late);
  b.Close();
}

}  // namespace
}  // namespace quarvel::service
