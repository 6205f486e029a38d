/*
 * Copies the program's version text into the record given to callers.
 */
#include "internal/service/version.h"

#include "internal/version/version.h"

namespace quarvel::service {

model::Version ReadVersion(Service&) { return model::Version{std::string(version::Version())}; }

}  // namespace quarvel::service
