#pragma once
// The glue to the operating system's service manager. A service manager starts the server through
// the start callback, which returns at once while the server is built in the background, and stops
// it through the stop callback, which first waits for that start to finish.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quarvel::cmd {

// What the service manager starts and stops (the server application).
class Startable {
 public:
  virtual ~Startable() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

class OsService {
 public:
  explicit OsService(std::function<std::unique_ptr<Startable>()> build) : build_(std::move(build)) {}
  ~OsService();

  // Builds and starts the application in the background; returns at once.
  void StartCallback();
  // Waits for the start to finish, then stops the application.
  void StopCallback();

 private:
  std::function<std::unique_ptr<Startable>()> build_;
  std::unique_ptr<Startable> serverApp_;
  std::thread starter_;
  std::mutex mutex_;
  std::condition_variable started_;
  int wgStart_ = 0;
};

struct ServiceDescription {
  std::string name = "Quarvel";
  std::string displayName = "Quarvel";
  std::string description = "IT task scheduler";
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // False when the process was started by the service manager.
  virtual bool Interactive() const = 0;
  // Presents the service; throws when the manager refuses the description.
  virtual void Register(const ServiceDescription& description) = 0;
  // Hands control to the manager, which calls the start and later the stop callback; throws on failure.
  virtual void Run(OsService& service) = 0;
};

// This host's service manager. Where there is none, every process is interactive.
ServiceManager& PlatformServiceManager();

// Runs the service under the manager: exit code 1 when the manager refuses the description, else 0.
int StartAsAWindowsService(ServiceManager& manager, std::function<std::unique_ptr<Startable>()> build);

}  // namespace quarvel::cmd
