#include "internal/service/service.h"

#include "internal/secrettool/secret.h"
#include "internal/service/serviceerror/sentinels.h"

namespace quarvel::service {

Service::Service(const config::ServerConfig& config, store::Store& store)
    : config_(config), store_(store), log_(tool::DefaultLogger().With({"origin", "service"})) {}

std::unique_ptr<Service> Service::New(const config::ServerConfig& config, store::Store& store) {
  return std::unique_ptr<Service>(new Service(config, store));
}

void Service::Start() { log_.Info("Start service"); }

void Service::Close() { log_.Info("Close service"); }

entity::EncryptedSecret Service::EncryptSecret(const std::string& clearText) const {
  try {
    return secrettool::EncryptSecret(clearText, config_.SecretEncryptionType(), config_.AesSecretEncryption());
  } catch (const std::exception& e) {
    log_.Error("Unable to encrypt secret", {{"error", e}});
    throw Error(serviceerror::ErrEncryptSecret);
  }
}

std::string Service::DecryptSecret(const entity::EncryptedSecret& stored) const {
  try {
    return secrettool::DecryptSecret(stored, config_.SecretEncryptionType(), config_.AesSecretEncryption());
  } catch (const std::exception& e) {
    log_.Error("Unable to decrypt secret", {{"error", e}});
    throw Error(serviceerror::ErrDecryptSecret);
  }
}

}  // namespace quarvel::service
