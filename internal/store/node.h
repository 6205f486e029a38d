#pragma once
// Nodes and their tags. A node's effective credential is its own, else its node source's.
#include <cstdint>
#include <string>
#include <vector>

#include "apiV1/modelV1/nodes.h"
#include "internal/store/entity/node.h"
#include "internal/store/store.h"

namespace quarvel::store {

// Ordered by name, with the source's name, the sorted tags and the node's own credential. A
// projectId admits only the nodes that the project's node filter admits; a nodeSetFilter only
// those that it admits; with both, a node must pass both. A filter with only an id reads the
// report of one node. These reads write nothing, so they run on the reader pool when no
// transaction is given.
std::vector<entity::NodeReportEntity> ReadNodeReportEntities(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeFilter& filter);
std::int64_t ReadNodeReportEntityCount(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeFilter& filter);
// The select list that NodeWithCredentialEntity reads: node n and its effective credential k.
const std::string& NodeWithCredentialColumns();
// One node, or the nodes of an execution's sub-executions, with the encrypted secrets of their
// effective credential; ordered by name, then id.
std::vector<entity::NodeWithCredentialEntity> ReadNodeWithCredentialEntities(Store& s, Tx* tx,
                                                                              const model::NodeWithCredentialFilter& filter);
// ErrItemNotFound when there is none.
entity::NodeEntity ReadNodeEntity(Store& s, const tool::Context& ctx, Tx* tx, const model::NodeId& id);
void CreateNodeEntity(Store& s, Tx* tx, const entity::NodeEntity& e);
// creation_ts and node_source_id never change.
void UpdateNodeEntity(Store& s, Tx* tx, const entity::NodeEntity& e);
// Deletes the node whatever its source (callers admit only internal nodes); its tags go with it.
void DeleteInternalNodeEntity(Store& s, Tx* tx, const model::NodeId& id);
// Pins the SSH host key of a node that has none pinned yet (a pin already there stays).
void PinNodeHostKeyFingerprint(Store& s, Tx* tx, const model::NodeId& id, const std::string& fingerprint);
// Removes every tag of the node.
void DeleteNodeTagEntities(Store& s, Tx* tx, const model::NodeId& id);
void CreateNodeTagEntity(Store& s, Tx* tx, const entity::NodeTagEntity& e);
// Sorted ascending; empty for a node without tags and for an id that names no node.
std::vector<std::string> ReadNodeTags(Store& s, Tx* tx, const model::NodeId& id);

}  // namespace quarvel::store
