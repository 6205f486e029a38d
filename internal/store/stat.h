#pragma once
// The usage counts of the support report, in one query.
#include <cstdint>

#include "internal/store/entity/stat.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Enabled auth providers (and those with SCIM on), enabled users without the scheduler account,
// teams, credentials, calendars, projects, tasks (all, per type, with parameters, scheduled),
// webhooks, notifiers, nodes, target databases, and the executions created at or after each of
// the two bounds (nanoseconds).
entity::StatEntity ReadStat(Store& s, Tx* tx, std::int64_t minCreationTs1d, std::int64_t minCreationTs7d);

}  // namespace quarvel::store
