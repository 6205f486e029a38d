#include "internal/service/service_test_fixture.h"

namespace quarvel::service {

void ServiceTest::TearDown() {
  CloseService();
  StoreTest::TearDown();
}

Service& ServiceTest::OpenService() {
  store::Store& s = OpenStore();
  service_ = Service::New(*config_, s);
  return *service_;
}

void ServiceTest::CloseService() { service_.reset(); }

}  // namespace quarvel::service
