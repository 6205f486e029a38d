#pragma once
// Node sources: where nodes come from. "internal" holds the nodes made by hand (node.h); a FILE
// source reads a YAML list of nodes from a file on the server, a URL source a JSON list over
// HTTP(S). A synchronisation replaces all the nodes of a source by the entries of its list in one
// write transaction, all or nothing: one refused entry (each checked by checkExternalNode) keeps
// the nodes the source had and is reported with its position. A node keeps its id and creation
// time as long as an entry of its name stays in the list, and its pinned host key as long as its
// address does. List nodes carry no credential: they use the source's default one.
//
// The list is fetched or read before the writer is taken, capped in size and entry count, and a
// failure message never repeats the fetched content. No caller is checked here: the API decides.
#include <string_view>
#include <vector>

#include "apiV1/modelV1/nodes.h"
#include "internal/service/service.h"

namespace quarvel::service {

// Sorted by name, with each source's credential name and node count.
model::NodeSourceReportBundle ReadNodeSourceReportBundle(Service& s, const tool::Context& ctx, const model::NodeSourceFilter& filter);
model::NodeSourceReport ReadNodeSourceReport(Service& s, const tool::Context& ctx, const model::NodeSourceId& id);
model::NodeSource ReadNodeSource(Service& s, const tool::Context& ctx, const model::NodeSourceId& id);
// After the commit the scheduler follows the stored sync switch.
model::NodeSource CreateNodeSource(Service& s, model::NodeSourceNew source);
// The type never changes; the last sync stays.
model::NodeSource UpdateNodeSource(Service& s, const model::NodeSourceId& id, model::NodeSourceEdit edit);
// Its nodes go with it; "internal" is refused.
model::NodeSource DeleteNodeSource(Service& s, const model::NodeSourceId& id);
// A failed replacement is answered inside the report (errorMessage, badNodeReports), and the
// outcome is stored as the source's last sync; only an unknown id and "internal" throw.
model::NodeSourceSyncReport SyncNodeSource(Service& s, const model::NodeSourceId& id);

// The normalisation of a create or update for a source of that type (see the Part's rules).
void checkNodeSourceEdit(model::NodeSourceEdit& edit, model::NodeSourceType type);
// A node list: JSON (URL sources) or YAML (FILE sources) of ExternalNode entries. Throws
// "Unable to parse node source" for a text of another shape, "Node source lists more than 10000
// nodes" for a longer list.
std::vector<model::ExternalNode> ReadJsonNodeList(std::string_view text);
std::vector<model::ExternalNode> ReadYamlNodeList(std::string_view text);

}  // namespace quarvel::service
