#pragma once
// Nodes: the hosts that remote tasks run on, reached over SSH or WinRM with their own credential,
// else their node source's default one. Nodes of the node source "internal" are made by hand
// here; those of FILE and URL sources are written only by their synchronisation, which checks
// each entry with checkExternalNode. No caller is checked here: the API decides who may call.
//
// Host and user names are plain names only (see checkNode), since they reach command lines.
// SSH host keys are pinned at a node's first contact (OpenSshClient); a node that later presents
// another key is refused until an administrator clears the pin (ResetNodeHostKey).
#include "apiV1/modelV1/nodes.h"
#include "internal/service/service.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/tool/context.h"

namespace quarvel::service {

// The node source of the nodes made by hand.
inline constexpr char kInternalNodeSource[] = "internal";

model::NodeReportBundle ReadNodeReportBundle(Service& s, const tool::Context& ctx, const model::NodeFilter& filter);
model::NodeReport ReadNodeReport(Service& s, const tool::Context& ctx, const model::NodeId& nodeId);
// With its tag names, sorted.
model::Node ReadNode(Service& s, const tool::Context& ctx, const model::NodeId& nodeId);
// The nodes with their decrypted credential, ordered by name then id; a secret that cannot be
// decrypted fails the whole call (logged "Unable to read node credential secret").
std::vector<model::NodeWithCredential> ReadNodeWithCredentials(Service& s, const model::NodeWithCredentialFilter& filter);
model::Node CreateInternalNode(Service& s, model::NodeEdit node);
// Replaces the fields and the whole tag set; "Unable to update non internal node" for a node of
// another source.
model::Node UpdateInternalNode(Service& s, const model::NodeId& nodeId, model::NodeEdit node);
// Gives the node as it was, with its tags; "Unable to delete non internal node" for another source.
model::Node DeleteInternalNode(Service& s, const model::NodeId& nodeId);
// Opens and closes one connection within 10 seconds (on a WinRM node, runs "exit 0" there);
// ErrNotPingableNode wrapping the cause.
void PingNode(Service& s, const model::NodeId& nodeId);

// Clears the pinned host key of a node of any source; its next contact pins the key it presents.
model::Node ResetNodeHostKey(Service& s, const model::NodeId& nodeId);

// An SSH connection to the node through the service's SSH manager (its pool, its host-key check);
// a node without a pinned host key gets the one it presented pinned.
std::unique_ptr<sshManager::SshClient> OpenSshClient(Service& s, const tool::Context& ctx, const model::NodeWithCredential& node);

// The checks of a node, in order, normalising in place (UNIX and SSH by default, SSH port 22 and
// WinRM port 5986 for 0). Host names must be RFC 1123 names or IP literals, user names may hold
// no blank, control character or comma and may not start with "-".
void checkNode(model::NodeEdit& node);
// The same for a node source's entry, whose SSH section may come from the older flat fields.
void checkExternalNode(model::ExternalNode& node);

}  // namespace quarvel::service
