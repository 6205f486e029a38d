#pragma once
// The support report: the instance's version, system, backend, secret mode and cap on executions
// running at once, and its usage counts.
#include "apiV1/modelV1/global.h"

namespace quarvel::service {

class Service;

// No role check here: the API gives it to administrators. Fails with "Unable to retrieve stats: %v".
model::SupportReport GetSupportReport(Service& s);

}  // namespace quarvel::service
