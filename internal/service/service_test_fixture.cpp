#include "internal/service/service_test_fixture.h"

#include <filesystem>

namespace quarvel::service {

void ServiceTest::TearDown() {
  CloseService();
  StoreTest::TearDown();
}

Service& ServiceTest::OpenService() {
  std::filesystem::create_directories(config_->GetLogsFolder());  // there from the program's start
  store::Store& s = OpenStore();
  service_ = Service::New(*config_, s);
  return *service_;
}

void ServiceTest::CloseService() { service_.reset(); }

void ServiceTest::UseAesSecretEncryption() {
  config::ServerEditableConfig editable = config_->Editable();
  editable.secretEncryptionType = "AES";
  editable.aesSecretEncryption = config::AesSecretEncryption{std::string(32, 'k')};
  config_->SetEditable(editable);
}

}  // namespace quarvel::service
