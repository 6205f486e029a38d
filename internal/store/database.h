#pragma once
// Target databases and their tags. The tunnel node is matched by name among the SSH nodes.
#include <cstdint>
#include <string>
#include <vector>

#include "apiV1/modelV1/databases.h"
#include "internal/store/entity/database.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Ordered by name, with the sorted tags. A projectId admits only the databases that the
// project's database filter admits; a databaseSetFilter only those that it admits; with both, a
// database must pass both. These reads write nothing, so they run on the reader pool when no
// transaction is given.
std::vector<entity::DatabaseReportEntity> ReadDatabaseReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::DatabaseFilter& filter);
std::int64_t ReadDatabaseReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::DatabaseFilter& filter);
// ErrItemNotFound when there is none.
entity::DatabaseEntity ReadDatabaseEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::DatabaseId& id);
void CreateDatabaseEntity(Store& s, Tx* tx, const entity::DatabaseEntity& e);
// database_type and creation_ts never change.
void UpdateDatabaseEntity(Store& s, Tx* tx, const entity::DatabaseEntity& e);
// Its tags go with it.
void DeleteDatabaseEntity(Store& s, Tx* tx, const model::DatabaseId& id);
// One database with its tunnel node and that node's credential, secrets encrypted;
// ErrItemNotFound when there is none.
entity::DatabaseWithCredentialEntity ReadDatabaseWithCredentialEntity(Store& s, Tx* tx, const model::DatabaseId& id);
// The databases that the execution's sub-executions target, each once, ordered by id.
std::vector<entity::DatabaseWithCredentialEntity> ReadDatabaseWithCredentialEntities(Store& s, Tx* tx,
                                                                                      const model::ExecutionId& executionId);
// Every tag of the database.
void DeleteDatabaseTagEntities(Store& s, Tx* tx, const model::DatabaseId& id);
void CreateDatabaseTagEntity(Store& s, Tx* tx, const entity::DatabaseTagEntity& e);
// Sorted ascending; empty for a database without tags and for an id that names no database.
std::vector<std::string> ReadDatabaseTags(Store& s, Tx* tx, const model::DatabaseId& id);

}  // namespace quarvel::store
