#pragma once
// A service on a fresh database of each backend (the store's fixture), with the configuration
// of that folder and backend.
#include <chrono>
#include <functional>
#include <memory>

#include "internal/service/service.h"
#include "internal/srv/config/server_config.h"
#include "internal/store/store_test_fixture.h"

namespace quarvel::service {

class ServiceTest : public store::StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Opens the store and builds the service on it (New: the default administrator, the daily jobs).
  Service& OpenService();
  void CloseService();
  // Secrets sealed with AES (a fixed test key) from the next OpenService on, instead of PLAIN.
  void UseAesSecretEncryption();

  std::unique_ptr<config::ServerConfig> config_;
  std::unique_ptr<Service> service_;
};

// Polls done until it holds or the time is up; gives its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30));

}  // namespace quarvel::service
