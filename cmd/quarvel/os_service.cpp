/*
 * Runs a server under a service manager through two callbacks. The start builds and starts the
 * application on its own thread; wgStart_, guarded by mutex_, tells the stop when that is done.
 * The manager provided here refuses registration, so with it StartAsAWindowsService logs the error
 * and returns 1.
 */
#include "cmd/quarvel/os_service.h"

#include "internal/service/serviceerror/error.h"
#include "internal/tool/log.h"

namespace quarvel::cmd {

OsService::~OsService() {
  if (starter_.joinable()) starter_.join();
}

void OsService::StartCallback() {
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so that a stop arriving right after the start waits for it
    // instead of finding no application.
    ++wgStart_;
  }
  starter_ = std::thread([this] {
    auto app = build_();
    app->Start();
    std::lock_guard lock(mutex_);
    serverApp_ = std::move(app);
    --wgStart_;
    started_.notify_all();
  });
}

void OsService::StopCallback() {
  std::unique_lock lock(mutex_);
  // Without a start the count is already 0 and serverApp_ is null, so the stop returns at once.
  started_.wait(lock, [this] { return wgStart_ == 0; });
  if (serverApp_) serverApp_->Stop();
}

namespace {

class NoServiceManager final : public ServiceManager {
 public:
  bool Interactive() const override { return true; }
  void Register(const ServiceDescription&) override { throw Error("no service manager on this host"); }
  void Run(OsService&) override { throw Error("no service manager on this host"); }
};

}  // namespace

ServiceManager& PlatformServiceManager() {
  static NoServiceManager manager;
  return manager;
}

int StartAsAWindowsService(ServiceManager& manager, std::function<std::unique_ptr<Startable>()> build) {
  try {
    manager.Register(ServiceDescription{});
  } catch (const std::exception& e) {
    tool::DefaultLogger().Error(e.what());
    return 1;
  }
  OsService service(std::move(build));
  tool::DefaultLogger().Info("Start as a windows service");
  try {
    manager.Run(service);
  } catch (const std::exception& e) {
    tool::DefaultLogger().Error(e.what());
  }
  return 0;
}

}  // namespace quarvel::cmd
