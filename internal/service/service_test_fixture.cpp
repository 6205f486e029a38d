/*
 * Builds a service on the test's own folder and database and takes it down again; the
 * configuration made in SetUp lasts across several openings, so a test can change it and reopen.
 */
#include "internal/service/service_test_fixture.h"

#include <filesystem>
#include <thread>

namespace quarvel::service {

void ServiceTest::SetUp() {
  StoreTest::SetUp();
  // A skip in the base SetUp only returns from that function, so it must be checked here.
  if (IsSkipped()) return;
  config_ = std::make_unique<config::ServerConfig>(dir_, false);
  const bool sqlite = settings_.backend == store::Backend::Sqlite;
  config_->SetEditable({6700, 600, sqlite ? config::kBackendSqlite : config::kBackendPostgresql,
                        config::SqliteBackendDatabase{true}, {}, "PLAIN", {}, {}, {}});
}

void ServiceTest::TearDown() {
  // The service keeps a reference to the store and has to go first.
  CloseService();
  StoreTest::TearDown();
}

Service& ServiceTest::OpenService() {
  std::filesystem::create_directories(config_->GetLogsFolder());  // there from the program's start
  // The tests start from an existing, empty database: one that this start made would receive the
  // demo workspace (demo_workspace_test.cpp makes its own).
  if (!store_) OpenStore();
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

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, so a condition met during the final sleep still counts, and a zero timeout
  // still asks once.
  return done();
}

}  // namespace quarvel::service
