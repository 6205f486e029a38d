#pragma once
// Node sources: the fixed source "internal" of the nodes made by hand, and FILE and URL sources
// whose nodes each synchronisation replaces.
#include <cstdint>
#include <string>
#include <vector>

#include "apiV1/modelV1/nodes.h"
#include "internal/store/entity/node.h"
#include "internal/store/entity/node_source.h"
#include "internal/store/store.h"

namespace quarvel::store {

// With the credential's name and the number of nodes; ordered by name. A filter with only an id
// reads the report of one source; scheduledSyncFg true finds the sources to schedule (never the
// internal one, whose flag is NULL).
std::vector<entity::NodeSourceReportEntity> ReadNodeSourceReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeSourceFilter& filter);
std::int64_t ReadNodeSourceReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeSourceFilter& filter);
// ErrItemNotFound when there is none.
entity::NodeSourceEntity ReadNodeSourceEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeSourceId& id);
void CreateNodeSourceEntity(Store& s, Tx* tx, const entity::NodeSourceEntity& e);
// Writes every column but the id, the type and creation_ts, the last sync as the record holds it.
void UpdateNodeSourceEntity(Store& s, Tx* tx, const entity::NodeSourceEntity& e);
// The outcome of a synchronisation: only the last-sync status and time change, so that an edit
// saved while the synchronisation ran stays as it was saved.
void UpdateNodeSourceLastSync(Store& s, Tx* tx, const model::NodeSourceId& id, const model::NodeSourceSyncStatus& status,
                              std::int64_t lastSyncTs);
// Its nodes and their tags go with it.
void DeleteNodeSourceEntity(Store& s, Tx* tx, const model::NodeSourceId& id);

// The synchronisation's steps, in its one write transaction: the source's nodes as they are,
// then all of them removed (with their tags), then each entry inserted on its own.
std::vector<entity::NodeEntity> ReadNodeSourceNodeEntities(Store& s, Tx* tx, const model::NodeSourceId& id);
void DeleteNodeSourceNodeEntities(Store& s, Tx* tx, const model::NodeSourceId& id);
// Inserts the node and its tags under a savepoint: a refused row leaves the transaction usable
// (also on PostgreSQL) with nothing of this node written. A node name that another node holds
// answers ErrNodeNameAlreadyUsed; any other refusal is the store's error.
void CreateSyncedNodeEntity(Store& s, Tx& tx, const entity::NodeEntity& node, const std::vector<std::string>& tagNames);

}  // namespace quarvel::store
