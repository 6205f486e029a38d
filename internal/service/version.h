#pragma once
// What the instance says of itself: its version and the libraries it is built from.
#include <string>

#include "apiV1/modelV1/global.h"

namespace quarvel::service {

class Service;

model::Version ReadVersion(Service& s);
// The fixed JSON text {"backend": [{"name", "url", "version"}...], "frontend": [...]}: the
// open-source libraries of this build; the web application of this build uses none.
const std::string& JsonDependencies(Service& s);

}  // namespace quarvel::service
