#include "cmd/quarvel/os_service.h"

#include <gtest/gtest.h>

#include <atomic>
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

class SlowApp final : public Startable {
 public:
  explicit SlowApp(Events& events) : events_(events) {}
  void Start() override {
    std::this_thread::sleep_for(100ms);
    events_.Add("started");
  }
  void Stop() override { events_.Add("stopped"); }

 private:
  Events& events_;
};

TEST(OsService, StopWaitsForTheBackgroundStart) {
  Events events;
  OsService service([&] { return std::make_unique<SlowApp>(events); });
  const auto before = std::chrono::steady_clock::now();
  service.StartCallback();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);  // the callback returns at once
  service.StopCallback();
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
  const auto build = [&] { return std::make_unique<SlowApp>(events); };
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
