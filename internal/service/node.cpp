/*
 * Validates and stores nodes, and connects to them. Create and update run checkNode before opening
 * a transaction, so the row is filled from a request that already has its defaults; the row and
 * its tags are then written and committed together. Reads that need a login go through FillNodes,
 * which decrypts each credential, and PingNode uses such a record to reach the host. The pinned
 * host key is shared by several paths: OpenSshClient sets it on first contact, an edit may keep or
 * clear it, and ResetNodeHostKey clears it.
 */
#include "internal/service/node.h"

#include <arpa/inet.h>

#include <chrono>
#include <exception>

#include "internal/service/bundle.h"
#include "internal/service/limits.h"
#include "internal/service/secret.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/service_errors.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/store/node.h"
#include "internal/tool/tool.h"
#include "internal/winrmManager/winrm_manager.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// Compares ranges rather than calling std::isalnum, whose answer depends on the C locale, so just
// the ASCII letters and digits pass.
bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// An RFC 1123 host name: dot-separated labels of letters, digits and "-", none starting or
// ending with "-", at most 63 characters each and 253 in all.
bool IsHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  // One label per turn. For "db-1.lan" the first turn finds the dot at 4 and checks "db-1", the
  // second starts at 5, finds no dot, checks "lan" and accepts the name.
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label comes from a leading, doubled or trailing dot, so "a..b" and "lan." are
    // refused. It must be tested first, because front() and back() need at least one character.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsAlnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool IsIpLiteral(const std::string& text) {
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// No blank, control character or comma, and no leading "-" (it would read as an option).
bool IsPlainUserName(std::string_view name) {
  // front() needs a non-empty name; CheckUsername has refused the empty one before calling.
  if (name.front() == '-') return false;
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 letters, pass; as signed chars they
  // would be negative and count as below 0x20. The space, 0x20 itself, gets through here, which is
  // why CheckUsername looks for it first.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == ',') return false;
  return true;
}

// The first broken rule decides the error: "-a b" is reported for its space, not for its dash.
void CheckUsername(const std::string& username) {
  if (username.empty()) throw Error(ErrUsernameEmpty);
  if (username.find(' ') != std::string::npos) throw Error(ErrUsernameCannotContainSpaces);
  if (!IsPlainUserName(username)) throw Error(ErrUsernameInvalid);
  CheckNameSize("username", username);
}

void CheckHostname(const std::string& hostname) {
  if (hostname.empty()) throw Error(ErrHostnameEmpty);
  if (hostname.find(' ') != std::string::npos) throw Error(ErrHostnameCannotContainSpaces);
  if (!IsHostName(hostname) && !IsIpLiteral(hostname)) throw Error(ErrHostnameInvalid);
}

// The rules shared by hand-made nodes and node-source entries; sshBuilder may make the SSH
// section from older fields before it is checked.
template <class NodeT, class SshBuilder>
void CheckNodeFields(NodeT& node, SshBuilder&& sshBuilder) {
  // Must stay ahead of the next test, which calls front() on the name.
  if (node.name.empty()) throw Error(ErrNodeNameEmpty);
  if (node.name.find(' ') != std::string::npos || node.name.front() == '#') throw Error(ErrNodeNameCannotContainSpacesOrStart);
  CheckNameSize("name", node.name);
  CheckNameListSize("tagNames", node.tagNames);
  // Both defaults are set before the WinRM test, so a WinRM entry that leaves out its OS family
  // becomes Unix and is then refused; WinRM has to come with Windows stated.
  if (node.osFamily == model::OsFamily::Unknown) node.osFamily = model::OsFamily::Unix;
  if (node.connectionProtocolType == model::ConnectionProtocolType::Unknown)
    node.connectionProtocolType = model::ConnectionProtocolType::Ssh;
  if (node.connectionProtocolType == model::ConnectionProtocolType::Winrm && node.osFamily != model::OsFamily::Windows)
    throw Error(ErrWinRMProtocolApplicableWindowsNodes);
  if (node.connectionProtocolType == model::ConnectionProtocolType::Ssh) {
    // Runs before the section is tested, so a section built from other fields counts as given and
    // goes through the same checks.
    sshBuilder();
    if (!node.sshConnectionProtocol) throw Error(ErrMissingSSHConnectionProtocolDetails);
    model::SshConnectionProtocol& ssh = *node.sshConnectionProtocol;
    CheckUsername(ssh.username);
    CheckHostname(ssh.hostname);
    if (ssh.port == 0) ssh.port = 22;
    return;
  }
  // Only WinRM gets this far: an unknown protocol was turned into SSH above, and the SSH branch
  // has returned.
  if (!node.winrmConnectionProtocol) throw Error(ErrMissingWinRMConnectionProtocolDetails);
  model::WinrmConnectionProtocol& winrm = *node.winrmConnectionProtocol;
  if (winrm.authType == model::WinrmAuthType::Unknown) throw Error(ErrInvalidWinRMAuthentificationType);
  // The WinRM user name is optional in the model, so its presence is tested before it is
  // dereferenced; absent and empty give the same error.
  if (!winrm.username) throw Error(ErrUsernameEmpty);
  CheckUsername(*winrm.username);
  CheckHostname(winrm.hostname);
  if (winrm.port == 0) winrm.port = 5986;
}

// The pin that a create or update request leaves on the row: none given keeps the stored one,
// an empty one clears it, the stored one stays; any other is refused.
void LoadHostKeyFingerprint(const model::NodeEdit& node, entity::NodeEntity& row) {
  if (!node.sshConnectionProtocol || !node.sshConnectionProtocol->hostKeyFingerprint) return;
  const std::string& given = *node.sshConnectionProtocol->hostKeyFingerprint;
  // HostKeyFingerprint is optional, and a string never equals an empty optional. A non-empty pin
  // is therefore refused for a row that has none, so a request cannot set a first pin, only repeat
  // or clear an existing one.
  if (given.empty()) row.HostKeyFingerprint.reset();
  else if (given != row.HostKeyFingerprint) throw Error(ErrHostKeyFingerprintReadOnly);
}

std::vector<model::NodeWithCredential> FillNodes(Service& s, const std::vector<entity::NodeWithCredentialEntity>& rows,
                                                 bool ping) {
  std::vector<model::NodeWithCredential> nodes;
  nodes.reserve(rows.size());
  for (const entity::NodeWithCredentialEntity& row : rows) {
    // Fill gets the decryption as a callback, and the first row that fails ends the call, so
    // callers never receive a partial list.
    try {
      nodes.push_back(row.Fill([&s](const entity::EncryptedSecret& stored) { return DecryptSecret(s, stored); }));
    } catch (const std::exception& e) {
      // The ping flag changes nothing but the log level; the failure is passed on either way.
      s.log.Log(ping ? tool::LogLevel::Error : tool::LogLevel::Warn, "Unable to read node credential secret",
                {{"node_id", row.NodeId.value_or("")}, {"error", e}});
      // A bare throw keeps the exception's own type, which ReadSshNode relies on when it looks for
      // ErrDecryptSecret.
      throw;
    }
  }
  return nodes;
}

// Inserts the tags in the given order, each with the node's creation time.
void StoreTags(Service& s, store::Tx& tx, const entity::NodeEntity& row, const std::vector<std::string>& tagNames) {
  // The row must already carry its id and creation time, as both are copied into each tag. After
  // an update the new tags thus bear the node's creation time, not the time of the update.
  for (const std::string& tag : tagNames) store::CreateNodeTagEntity(s.store, &tx, {row.NodeId, row.CreationTs, tag});
}

// The tags are taken by value so that a caller finished with its list can move it in, as delete
// and reset do.
model::Node NodeWithTags(const entity::NodeEntity& row, std::vector<std::string> tagNames) {
  model::Node node = row.Fill();
  node.tagNames = std::move(tagNames);
  return node;
}

}  // namespace

void checkNode(model::NodeEdit& node) {
  // The builder does nothing, so an SSH node without an SSH section is refused as missing its
  // details.
  CheckNodeFields(node, [] {});
}

void checkExternalNode(model::ExternalNode& node) {
  // Builds a section only if none was given and at least one flat field is set. An entry with just
  // a host name gets a section with an empty user name, so it fails with ErrUsernameEmpty instead
  // of the missing-details error; a port left at 0 becomes 22 afterwards.
  CheckNodeFields(node, [&node] {
    if (!node.sshConnectionProtocol && (!node.username.empty() || !node.hostname.empty() || node.sshPort != 0))
      node.sshConnectionProtocol = model::SshConnectionProtocol{node.username, node.hostname, node.sshPort, std::nullopt};
  });
}

model::NodeReportBundle ReadNodeReportBundle(Service& s, const tool::Context& ctx, const model::NodeFilter& filter) {
  tool::TimeTrack track("ReadNodeReportBundle", s.log);
  const auto tx = s.store.BeginRoTxn();
  const auto rows = store::ReadNodeReportEntities(s.store, ctx, tx.get(), filter);
  // The count uses the same filter and transaction as the rows, and runs only if MakeBundle calls
  // it.
  return MakeBundle<model::NodeReportBundle>(filter, rows,
                                             [&] { return store::ReadNodeReportEntityCount(s.store, ctx, tx.get(), filter); });
}

model::NodeReport ReadNodeReport(Service& s, const tool::Context& ctx, const model::NodeId& nodeId) {
  tool::TimeTrack track("ReadNodeReport", s.log);
  model::NodeFilter filter;
  // Reuses the list query, narrowed to one id; an empty result is what tells that the node does
  // not exist.
  filter.nodeId = nodeId;
  const auto rows = store::ReadNodeReportEntities(s.store, ctx, nullptr, filter);
  if (rows.empty()) throw Error(ErrItemNotFound);
  return rows.front().Fill();
}

model::Node ReadNode(Service& s, const tool::Context& ctx, const model::NodeId& nodeId) {
  tool::TimeTrack track("ReadNode", s.log);
  // One read-only transaction covers both the node and its tags.
  const auto tx = s.store.BeginRoTxn();
  const entity::NodeEntity row = store::ReadNodeEntity(s.store, ctx, tx.get(), nodeId);
  return NodeWithTags(row, store::ReadNodeTags(s.store, tx.get(), nodeId));
}

std::vector<model::NodeWithCredential> ReadNodeWithCredentials(Service& s, const model::NodeWithCredentialFilter& filter) {
  tool::TimeTrack track("ReadNodeWithCredentials", s.log);
  return FillNodes(s, store::ReadNodeWithCredentialEntities(s.store, nullptr, filter), false);
}

model::Node CreateInternalNode(Service& s, model::NodeEdit node) {
  tool::TimeTrack track("CreateInternalNode", s.log);
  // Works on this function's own copy, so the defaults it fills in are what gets stored and
  // returned, while the caller's request stays as it was.
  checkNode(node);
  const auto tx = s.store.BeginTxn();
  entity::NodeEntity row;
  row.NodeId = tool::CreateUlid();
  // One clock reading serves both fields, so a node that was never updated has equal times.
  row.CreationTs = row.UpdateTs = tool::NowNs();
  row.NodeSourceId = kInternalNodeSource;
  row.LoadEdit(&node);
  // Throws before the first write if the request names a fingerprint, since a new row has none to
  // match.
  LoadHostKeyFingerprint(node, row);
  store::CreateNodeEntity(s.store, tx.get(), row);
  StoreTags(s, *tx, row, node.tagNames);
  tx->Commit();
  return NodeWithTags(row, node.tagNames);
}

model::Node UpdateInternalNode(Service& s, const model::NodeId& nodeId, model::NodeEdit node) {
  tool::TimeTrack track("UpdateInternalNode", s.log);
  checkNode(node);
  const auto tx = s.store.BeginTxn();
  // Read inside the write transaction, so the source check and the changes below apply to the same
  // row.
  entity::NodeEntity row = store::ReadNodeEntity(s.store, tool::Context::Background(), tx.get(), nodeId);
  if (row.NodeSourceId != kInternalNodeSource) throw Error(ErrUnableUpdateNonInternalNode);
  row.LoadEdit(&node);
  LoadHostKeyFingerprint(node, row);
  row.UpdateTs = tool::NowNs();
  store::UpdateNodeEntity(s.store, tx.get(), row);
  // The tag set is replaced, not merged: a tag missing from the request is gone afterwards, and an
  // empty list removes them all.
  store::DeleteNodeTagEntities(s.store, tx.get(), nodeId);
  StoreTags(s, *tx, row, node.tagNames);
  tx->Commit();
  return NodeWithTags(row, node.tagNames);
}

model::Node DeleteInternalNode(Service& s, const model::NodeId& nodeId) {
  tool::TimeTrack track("DeleteInternalNode", s.log);
  const auto tx = s.store.BeginTxn();
  const entity::NodeEntity row = store::ReadNodeEntity(s.store, tool::Context::Background(), tx.get(), nodeId);
  if (row.NodeSourceId != kInternalNodeSource) throw Error(ErrUnableDeleteNonInternalNode);
  // The tags have to be read before the node is deleted, because the answer shows the node as it
  // was.
  std::vector<std::string> tags = store::ReadNodeTags(s.store, tx.get(), nodeId);
  store::DeleteInternalNodeEntity(s.store, tx.get(), nodeId);
  tx->Commit();
  return NodeWithTags(row, std::move(tags));
}

std::unique_ptr<sshManager::SshClient> OpenSshClient(Service& s, const tool::Context& ctx, const model::NodeWithCredential& node) {
  std::unique_ptr<sshManager::SshClient> client = s.sshManager->NewSshClient(ctx, node);
  // The record passed in decides, not a fresh read of the store. A failed connection throws before
  // this point, so only a key from a connection that succeeded is pinned.
  if (!node.hostKeyFingerprint) {
    s.log.Info("Pinning the host key of node", {{"node_id", node.nodeId}, {"fingerprint", client->HostKeyFingerprint()}});
    store::PinNodeHostKeyFingerprint(s.store, nullptr, node.nodeId, client->HostKeyFingerprint());
  }
  return client;
}

model::Node ResetNodeHostKey(Service& s, const model::NodeId& nodeId) {
  tool::TimeTrack track("ResetNodeHostKey", s.log);
  const auto tx = s.store.BeginTxn();
  entity::NodeEntity row = store::ReadNodeEntity(s.store, tool::Context::Background(), tx.get(), nodeId);
  // Unlike update and delete, no source is checked here. With the pin gone, the next record read
  // for this node has no fingerprint, and OpenSshClient pins again.
  row.HostKeyFingerprint.reset();
  store::UpdateNodeEntity(s.store, tx.get(), row);
  std::vector<std::string> tags = store::ReadNodeTags(s.store, tx.get(), nodeId);
  tx->Commit();
  return NodeWithTags(row, std::move(tags));
}

void PingNode(Service& s, const model::NodeId& nodeId) {
  tool::TimeTrack track("PingNode", s.log);
  model::NodeWithCredentialFilter filter;
  filter.nodeId = nodeId;
  const std::vector<model::NodeWithCredential> nodes =
      FillNodes(s, store::ReadNodeWithCredentialEntities(s.store, nullptr, filter), true);
  if (nodes.empty()) throw Error(ErrItemNotFound);
  const model::NodeWithCredential& node = nodes.front();
  // The time starts after the record has been read and decrypted, so the 10 seconds are spent on
  // the host alone. Failures of that earlier read leave as they are, not as ErrNotPingableNode.
  const tool::Context ctx = tool::Context::WithTimeout(tool::Context::Background(), std::chrono::seconds(10));
  switch (node.connectionProtocolType) {
    case model::ConnectionProtocolType::Ssh:
      try {
        // A failure to store the first pin is caught here too, since OpenSshClient does the
        // pinning.
        OpenSshClient(s, ctx, node)->Close();
      } catch (const std::exception&) {
        throw ErrNotPingableNode(std::current_exception());
      }
      return;
    case model::ConnectionProtocolType::Winrm:
      // Building a WinRM client sends nothing: a trivial command checks the address and the login.
      try {
        s.winrmManager->NewWinrmClient(ctx, node)->RunCommand(ctx, "exit 0", nullptr);
      } catch (const std::exception&) {
        throw ErrNotPingableNode(std::current_exception());
      }
      return;
    case model::ConnectionProtocolType::Unknown:
      return;
  }
}

}  // namespace quarvel::service
