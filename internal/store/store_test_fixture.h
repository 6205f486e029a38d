#pragma once
// A store on a fresh database of each backend: a temporary SQLite file, or a new PostgreSQL
// database on the test server that scripts/test-services.sh starts (QUARVEL_TEST_PG_*).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/store/store.h"

namespace quarvel::store {

class StoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens (or reopens) the store on the test database.
  Store& OpenStore();
  void CloseStore();
  // A plain session on the test database, outside the store.
  std::shared_ptr<Database> RawDatabase();

  std::string log_;  // what the store logged
  std::string dir_;  // the configuration folder
  std::string pgDatabase_;
  StoreSettings settings_;  // the test database, as a configuration in dir_ would give it
  std::unique_ptr<Store> store_;
};

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

// A plain session on the PostgreSQL test server's maintenance database, outside the test database.
std::shared_ptr<Database> AdminDatabase();

// Every row of the table as "column=value ..." texts, sorted: equal before and after a write
// that must change nothing.
std::vector<std::string> TableRows(Store& s, const std::string& table);

}  // namespace quarvel::store

#define QUARVEL_STORE_TEST_SUITE(Suite)                                                                        \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite,                                                                    \
                           ::testing::Values(::quarvel::store::Backend::Sqlite, ::quarvel::store::Backend::Postgresql), \
                           ::quarvel::store::BackendName)
// The tests of one backend's own behaviour, instantiated on that backend only.
#define QUARVEL_STORE_TEST_SUITE_ON(Suite, backend) \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(::quarvel::store::Backend::backend), ::quarvel::store::BackendName)
