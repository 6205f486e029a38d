#pragma once
// The project cache: per project, the settings that runs, scheduled firings and notifications read
// without the database (timeout, retention, scheduling switch, integrations with their tokens
// decrypted). Filled once at start; after a project's create or update has committed its entry is
// rebuilt from the written row, and after its delete the entry goes.
//
// Entries carry the version they were built from (the row's update_ts; for a deleted project the
// time of the delete): an older entry never replaces a newer one, and a late rebuild does not
// bring a deleted project back. A stored record is never changed: readers keep a consistent
// snapshot for as long as they hold it. A timeout of 0 or less stored for a project means "no
// deadline" to the runs that read it.
#include <cstdint>
#include <map>
#include <memory>

#include "apiV1/modelV1/projects.h"
#include "internal/service/versioned_cache.h"
#include "internal/store/entity/project.h"

namespace quarvel::service {

class Service;

struct ProjectCacheEntry {
  std::int64_t version = 0;
  std::shared_ptr<const model::ProjectCache> cache;  // null: the project was deleted
};

using ProjectCacheMap = VersionedCache<ProjectCacheEntry>;

// The record of a stored row, its tokens decrypted; throws the first decryption failure.
model::ProjectCache getProjectCache(Service& s, const entity::ProjectEntity& row);
// Builds every project's entry at start, holding the write lock throughout; throws the first failure.
void initProjectCache(Service& s);
// After a committed create or update: rebuilds the project's entry from the written row, unless a
// newer one is there. Never throws: when a token does not decrypt, the failure is logged and the
// entry keeps the settings without any token, so that the scheduling switch, timeout and retention
// still apply.
void PutProjectCache(Service& s, const entity::ProjectEntity& row);
// After a committed delete; deletedTs is the time of the delete (nanoseconds).
void RemoveProjectCache(Service& s, const model::ProjectId& id, std::int64_t deletedTs);
// The project's record, or null when it has none.
std::shared_ptr<const model::ProjectCache> ReadProjectCache(Service& s, const model::ProjectId& id);

}  // namespace quarvel::service
