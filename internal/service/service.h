#pragma once
// The central service object: every operation of the application logic is one of its methods.
// It owns the background work of a running server and is the only caller of the store.
#include <memory>
#include <string>

#include "internal/srv/config/server_config.h"
#include "internal/store/entity/column_encodings.h"
#include "internal/store/store.h"
#include "internal/tool/log.h"

namespace quarvel::service {

class Service {
 public:
  // Builds the service, fully, before it returns; ends the process on failure.
  static std::unique_ptr<Service> New(const config::ServerConfig& config, store::Store& store);

  void Start();
  // Stops everything the service runs; throws when something cannot be stopped.
  void Close();

  // Stored form of a secret under the configured encryption; "Unable to encrypt a secret" on failure.
  entity::EncryptedSecret EncryptSecret(const std::string& clearText) const;
  // Clear text of a stored secret; "Unable to decrypt a secret" on failure.
  std::string DecryptSecret(const entity::EncryptedSecret& stored) const;

  const config::ServerConfig& Config() const { return config_; }
  store::Store& Store() { return store_; }

 private:
  Service(const config::ServerConfig& config, store::Store& store);

  const config::ServerConfig& config_;
  store::Store& store_;
  tool::Logger log_;
};

}  // namespace quarvel::service
