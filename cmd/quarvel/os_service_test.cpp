#include "cmd/quarvel/os_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <vector>

#include "internal/service/serviceerror/error.h"
#include "internal/tool/log.h"

namespace quarvel::cmd {
namespace {

using namespace std::chrono_literals;

struct Events {
  std::mutex mutex;
  std::vector<std::string> list;
  void Add(std::string e) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(e));
  }
};

// Its start goes on until the test lets it finish (at once when no gate is given).
class SlowApp final : public Startable {
 public:
  SlowApp(Events& events, std::shared_future<void> gate) : events_(events), gate_(std::move(gate)) {}
  void Start() override {
    if (gate_.valid()) gate_.wait();
    events_.Add("started");
  }
  void Stop() override { events_.Add("stopped"); }

 private:
  Events& events_;
  std::shared_future<void> gate_;
};

TEST(OsService, StopWaitsForTheBackgroundStart) {
  Events events;
  std::promise<void> open;
  const std::shared_future<void> gate = open.get_future().share();
  OsService service([&] { return std::make_unique<SlowApp>(events, gate); });
  service.StartCallback();  // returns while the start still waits
  EXPECT_TRUE(events.list.empty());
  std::thread stopper([&] { service.StopCallback(); });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(events.list.empty());  // the stop waits for the start
  open.set_value();
  stopper.join();
  EXPECT_EQ(events.list, (std::vector<std::string>{"started", "stopped"}));
}

class FakeManager final : public ServiceManager {
 public:
  bool refuse = false;
  bool fail = false;
  bool Interactive() const override { return false; }
  void Register(const ServiceDescription& d) override {
    EXPECT_EQ(d.name, "Quarvel");
    EXPECT_EQ(d.displayName, "Quarvel");
    EXPECT_EQ(d.description, "IT task scheduler");
    if (refuse) throw Error("refused");
  }
  void Run(OsService& service) override {
    service.StartCallback();
    service.StopCallback();
    if (fail) throw Error("manager failure");
  }
};

TEST(OsService, UnderAServiceManager) {
  tool::SetLogWriter([](std::string_view) {});
  Events events;
  const auto build = [&] { return std::make_unique<SlowApp>(events, std::shared_future<void>()); };
  FakeManager manager;
  EXPECT_EQ(StartAsAWindowsService(manager, build), 0);
  EXPECT_EQ(events.list, (std::vector<std::string>{"started", "stopped"}));
  manager.fail = true;
  EXPECT_EQ(StartAsAWindowsService(manager, build), 0);
  manager.refuse = true;
  EXPECT_EQ(StartAsAWindowsService(manager, build), 1);
  EXPECT_TRUE(PlatformServiceManager().Interactive());
  tool::SetLogWriter(nullptr);
}

}  // namespace
}  // namespace quarvel::cmd
