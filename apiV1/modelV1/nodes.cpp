/*
 * Converts the node, node source and file browser records to and from Json, one function pair per
 * record. AppendJson adds a record's keys to an object the caller already holds, so a derived
 * record and its base share one flat object; from_json reads the keys back from that same object.
 * Nested records and lists are handed to Put and Get as whole members. Bundles go through
 * PutBundle and GetBundle with the key of their list. Writer and reader spell each key separately,
 * so a key renamed in one must be renamed in the other or the value no longer survives a round
 * trip.
 */
#include "apiV1/modelV1/nodes.h"

namespace quarvel::model {

// Only adds keys and never resets j, so whatever a caller put there earlier stays beside them.
void AppendJson(Json& j, const SshConnectionProtocol& x) {
  Put(j, "username", x.username);
  Put(j, "hostname", x.hostname);
  Put(j, "port", x.port);
}

// The port member is initialised to 22, so a freshly made record holds that number before Get
// runs.
void from_json(const Json& j, SshConnectionProtocol& x) {
  Get(j, "username", x.username);
  Get(j, "hostname", x.hostname);
  Get(j, "port", x.port);
}

// Here username is an optional, unlike the plain text of the SSH record, so a WinRM section can be
// written with no user at all.
void AppendJson(Json& j, const WinrmConnectionProtocol& x) {
  Put(j, "authType", x.authType);
  Put(j, "ignoreSslCert", x.ignoreSslCert);
  Put(j, "username", x.username);
  Put(j, "hostname", x.hostname);
  Put(j, "port", x.port);
}

void from_json(const Json& j, WinrmConnectionProtocol& x) {
  Get(j, "authType", x.authType);
  Get(j, "ignoreSslCert", x.ignoreSslCert);
  Get(j, "username", x.username);
  Get(j, "hostname", x.hostname);
  Get(j, "port", x.port);
}

// Both protocol sections are handed over whatever connectionProtocolType says. The writer does not
// pick the matching one, so a record with both set passes both on.
void AppendJson(Json& j, const NodeEdit& x) {
  Put(j, "name", x.name);
  Put(j, "tagNames", x.tagNames);
  Put(j, "osFamily", x.osFamily);
  Put(j, "connectionProtocolType", x.connectionProtocolType);
  Put(j, "sshConnectionProtocol", x.sshConnectionProtocol);
  Put(j, "winrmConnectionProtocol", x.winrmConnectionProtocol);
  Put(j, "credentialId", x.credentialId);
}

// Does not check that the section named by connectionProtocolType was given; code that needs it
// has to test the optional itself.
void from_json(const Json& j, NodeEdit& x) {
  Get(j, "name", x.name);
  Get(j, "tagNames", x.tagNames);
  Get(j, "osFamily", x.osFamily);
  Get(j, "connectionProtocolType", x.connectionProtocolType);
  Get(j, "sshConnectionProtocol", x.sshConnectionProtocol);
  Get(j, "winrmConnectionProtocol", x.winrmConnectionProtocol);
  Get(j, "credentialId", x.credentialId);
}

// The identity, times and source come before the editable fields.
void AppendJson(Json& j, const Node& x) {
  Put(j, "nodeId", x.nodeId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "nodeSourceId", x.nodeSourceId);
  // The cast picks the NodeEdit overload. A plain AppendJson(j, x) would choose this very function
  // again and recurse without end.
  AppendJson(j, static_cast<const NodeEdit&>(x));
}

void from_json(const Json& j, Node& x) {
  // The cast is to a reference, so the base part of x itself is filled, not a copy. It reads from
  // the same j, because the editable keys lie beside nodeId and not in an object of their own.
  from_json(j, static_cast<NodeEdit&>(x));
  Get(j, "nodeId", x.nodeId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "nodeSourceId", x.nodeSourceId);
}

// NodeReport does not derive from Node, so a field added to NodeEdit does not show up here until
// it gets its own line. The connection is reduced to username and hostname, with no port and no
// protocol sections.
void AppendJson(Json& j, const NodeReport& x) {
  Put(j, "nodeId", x.nodeId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "nodeSourceId", x.nodeSourceId);
  Put(j, "nodeSourceName", x.nodeSourceName);
  Put(j, "name", x.name);
  Put(j, "tagNames", x.tagNames);
  Put(j, "osFamily", x.osFamily);
  Put(j, "connectionProtocolType", x.connectionProtocolType);
  Put(j, "username", x.username);
  Put(j, "hostname", x.hostname);
  Put(j, "credentialId", x.credentialId);
  Put(j, "credentialName", x.credentialName);
}

void from_json(const Json& j, NodeReport& x) {
  Get(j, "nodeId", x.nodeId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "nodeSourceId", x.nodeSourceId);
  Get(j, "nodeSourceName", x.nodeSourceName);
  Get(j, "name", x.name);
  Get(j, "tagNames", x.tagNames);
  Get(j, "osFamily", x.osFamily);
  Get(j, "connectionProtocolType", x.connectionProtocolType);
  Get(j, "username", x.username);
  Get(j, "hostname", x.hostname);
  Get(j, "credentialId", x.credentialId);
  Get(j, "credentialName", x.credentialName);
}

// The list key has to be the same text in both directions, and it equals kBundleKey<NodeReport> in
// the header.
void to_json(Json& j, const NodeReportBundle& b) { PutBundle(j, "nodeReports", b); }
void from_json(const Json& j, NodeReportBundle& b) { GetBundle(j, "nodeReports", b); }

void AppendJson(Json& j, const NodeFilter& x) {
  Put(j, "nodeSourceId", x.nodeSourceId);
  Put(j, "nodeId", x.nodeId);
  Put(j, "nodeNameSearch", x.nodeNameSearch);
  Put(j, "osFamily", x.osFamily);
  Put(j, "connectionProtocolType", x.connectionProtocolType);
  Put(j, "projectId", x.projectId);
  Put(j, "nodeSetFilter", x.nodeSetFilter);
  // The paging keys join the filter keys in one object, so a new filter key must not repeat a name
  // that ListPage uses.
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, NodeFilter& x) {
  Get(j, "nodeSourceId", x.nodeSourceId);
  Get(j, "nodeId", x.nodeId);
  Get(j, "nodeNameSearch", x.nodeNameSearch);
  Get(j, "osFamily", x.osFamily);
  Get(j, "connectionProtocolType", x.connectionProtocolType);
  Get(j, "projectId", x.projectId);
  Get(j, "nodeSetFilter", x.nodeSetFilter);
  // Fills the ListPage part of x from the same flat object; the cast also keeps the call from
  // selecting this function again.
  from_json(j, static_cast<ListPage&>(x));
}

// Only the filter gets a JSON form here. NodeWithCredential, which holds decrypted secrets, has
// none, and giving it one would let those secrets into JSON text.
void AppendJson(Json& j, const NodeWithCredentialFilter& x) {
  Put(j, "nodeId", x.nodeId);
  Put(j, "executionId", x.executionId);
}

void from_json(const Json& j, NodeWithCredentialFilter& x) {
  Get(j, "nodeId", x.nodeId);
  Get(j, "executionId", x.executionId);
}

void AppendJson(Json& j, const ExternalNode& x) {
  Put(j, "name", x.name);
  Put(j, "tagNames", x.tagNames);
  Put(j, "osFamily", x.osFamily);
  Put(j, "connectionProtocolType", x.connectionProtocolType);
  Put(j, "username", x.username);
  Put(j, "hostname", x.hostname);
  Put(j, "sshPort", x.sshPort);
  Put(j, "sshConnectionProtocol", x.sshConnectionProtocol);
  Put(j, "winrmConnectionProtocol", x.winrmConnectionProtocol);
}

// The older flat keys and the protocol sections are read side by side and not merged. With
// hostname "a" at the top and "b" inside sshConnectionProtocol, x.hostname is "a" and the section
// keeps "b"; which one counts is for the caller to decide.
void from_json(const Json& j, ExternalNode& x) {
  Get(j, "name", x.name);
  Get(j, "tagNames", x.tagNames);
  Get(j, "osFamily", x.osFamily);
  Get(j, "connectionProtocolType", x.connectionProtocolType);
  Get(j, "username", x.username);
  Get(j, "hostname", x.hostname);
  // sshPort is initialised to 0, not to 22 as the port of the SSH section is, so code using the
  // older form must be ready for a 0.
  Get(j, "sshPort", x.sshPort);
  Get(j, "sshConnectionProtocol", x.sshConnectionProtocol);
  Get(j, "winrmConnectionProtocol", x.winrmConnectionProtocol);
}

void AppendJson(Json& j, const NodeSourceEdit& x) {
  Put(j, "name", x.name);
  Put(j, "credentialId", x.credentialId);
  // These four keys use PutIfPresent where credentialId uses Put; they are the ones the header's
  // field list marks Optional.
  PutIfPresent(j, "filePath", x.filePath);
  PutIfPresent(j, "urlPath", x.urlPath);
  PutIfPresent(j, "scheduledSyncFg", x.scheduledSyncFg);
  PutIfPresent(j, "cronExpression", x.cronExpression);
}

void from_json(const Json& j, NodeSourceEdit& x) {
  Get(j, "name", x.name);
  Get(j, "credentialId", x.credentialId);
  Get(j, "filePath", x.filePath);
  Get(j, "urlPath", x.urlPath);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  Get(j, "cronExpression", x.cronExpression);
}

void AppendJson(Json& j, const NodeSourceNew& x) {
  Put(j, "nodeSourceType", x.nodeSourceType);
  // Continues with the NodeSourceEdit keys, so nodeSourceType is put before name.
  AppendJson(j, static_cast<const NodeSourceEdit&>(x));
}

void from_json(const Json& j, NodeSourceNew& x) {
  from_json(j, static_cast<NodeSourceEdit&>(x));
  Get(j, "nodeSourceType", x.nodeSourceType);
}

void AppendJson(Json& j, const NodeSource& x) {
  Put(j, "nodeSourceId", x.nodeSourceId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  // Starts a chain of three: this function puts the id and times, the NodeSourceNew overload puts
  // nodeSourceType, and that one calls the NodeSourceEdit overload for the rest. A key added to
  // either base therefore reaches NodeSource without a change here.
  AppendJson(j, static_cast<const NodeSourceNew&>(x));
}

void from_json(const Json& j, NodeSource& x) {
  // Runs the same chain for reading, bases first. The keys of the three levels are distinct, so no
  // later Get overwrites a member that an earlier level filled.
  from_json(j, static_cast<NodeSourceNew&>(x));
  Get(j, "nodeSourceId", x.nodeSourceId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
}

// A separate record, not derived from NodeSource: filePath and urlPath are not part of it, and a
// field added to NodeSourceEdit has to be added here by hand to appear in lists.
void AppendJson(Json& j, const NodeSourceReport& x) {
  Put(j, "nodeSourceId", x.nodeSourceId);
  Put(j, "creationTs", x.creationTs);
  Put(j, "updateTs", x.updateTs);
  Put(j, "nodeSourceType", x.nodeSourceType);
  Put(j, "name", x.name);
  Put(j, "credentialId", x.credentialId);
  PutIfPresent(j, "scheduledSyncFg", x.scheduledSyncFg);
  PutIfPresent(j, "cronExpression", x.cronExpression);
  Put(j, "credentialName", x.credentialName);
  Put(j, "nodeCount", x.nodeCount);
  Put(j, "lastSyncStatus", x.lastSyncStatus);
  Put(j, "lastSyncTs", x.lastSyncTs);
}

void from_json(const Json& j, NodeSourceReport& x) {
  Get(j, "nodeSourceId", x.nodeSourceId);
  Get(j, "creationTs", x.creationTs);
  Get(j, "updateTs", x.updateTs);
  Get(j, "nodeSourceType", x.nodeSourceType);
  Get(j, "name", x.name);
  Get(j, "credentialId", x.credentialId);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  Get(j, "cronExpression", x.cronExpression);
  Get(j, "credentialName", x.credentialName);
  Get(j, "nodeCount", x.nodeCount);
  Get(j, "lastSyncStatus", x.lastSyncStatus);
  Get(j, "lastSyncTs", x.lastSyncTs);
}

void to_json(Json& j, const NodeSourceReportBundle& b) { PutBundle(j, "nodeSourceReports", b); }
void from_json(const Json& j, NodeSourceReportBundle& b) { GetBundle(j, "nodeSourceReports", b); }

void AppendJson(Json& j, const NodeSourceFilter& x) {
  Put(j, "nodeSourceId", x.nodeSourceId);
  Put(j, "nodeSourceType", x.nodeSourceType);
  // Uses Put, while the edit and report records write the same key with PutIfPresent.
  Put(j, "scheduledSyncFg", x.scheduledSyncFg);
  AppendJson(j, static_cast<const ListPage&>(x));
}

void from_json(const Json& j, NodeSourceFilter& x) {
  Get(j, "nodeSourceId", x.nodeSourceId);
  Get(j, "nodeSourceType", x.nodeSourceType);
  Get(j, "scheduledSyncFg", x.scheduledSyncFg);
  from_json(j, static_cast<ListPage&>(x));
}

void AppendJson(Json& j, const BadNodeReport& x) {
  Put(j, "index", x.index);
  Put(j, "name", x.name);
  Put(j, "error", x.error);
}

void from_json(const Json& j, BadNodeReport& x) {
  Get(j, "index", x.index);
  Get(j, "name", x.name);
  Get(j, "error", x.error);
}

// Both members are put on every call, so refused entries and an overall error message can travel
// together.
void AppendJson(Json& j, const NodeSourceSyncReport& x) {
  Put(j, "badNodeReports", x.badNodeReports);
  Put(j, "errorMessage", x.errorMessage);
}

void from_json(const Json& j, NodeSourceSyncReport& x) {
  Get(j, "badNodeReports", x.badNodeReports);
  Get(j, "errorMessage", x.errorMessage);
}

void AppendJson(Json& j, const NodePath& x) {
  Put(j, "name", x.name);
  Put(j, "path", x.path);
  Put(j, "isLink", x.isLink);
  Put(j, "mode", x.mode);
  Put(j, "userId", x.userId);
  Put(j, "groupId", x.groupId);
}

void from_json(const Json& j, NodePath& x) {
  Get(j, "name", x.name);
  Get(j, "path", x.path);
  Get(j, "isLink", x.isLink);
  Get(j, "mode", x.mode);
  Get(j, "userId", x.userId);
  Get(j, "groupId", x.groupId);
}

// Has no isLink, unlike NodePath: a client that sends back an entry with that key has it ignored
// by the reader below.
void AppendJson(Json& j, const NodePathEdit& x) {
  Put(j, "name", x.name);
  Put(j, "path", x.path);
  Put(j, "mode", x.mode);
  Put(j, "userId", x.userId);
  Put(j, "groupId", x.groupId);
}

// userId and groupId are plain numbers initialised to 0, so afterwards a 0 that was sent cannot be
// told from one that was never set.
void from_json(const Json& j, NodePathEdit& x) {
  Get(j, "name", x.name);
  Get(j, "path", x.path);
  Get(j, "mode", x.mode);
  Get(j, "userId", x.userId);
  Get(j, "groupId", x.groupId);
}

void AppendJson(Json& j, const NodeFile& x) {
  Put(j, "name", x.name);
  Put(j, "path", x.path);
  Put(j, "size", x.size);
  Put(j, "isFolder", x.isFolder);
  Put(j, "isLink", x.isLink);
  Put(j, "mode", x.mode);
  Put(j, "userId", x.userId);
  Put(j, "userName", x.userName);
  Put(j, "groupId", x.groupId);
  Put(j, "groupName", x.groupName);
  // modTs is an unsigned 32-bit number, at most 4294967295, unlike the 64-bit creationTs and
  // updateTs of nodes.
  Put(j, "modTs", x.modTs);
}

void from_json(const Json& j, NodeFile& x) {
  Get(j, "name", x.name);
  Get(j, "path", x.path);
  Get(j, "size", x.size);
  Get(j, "isFolder", x.isFolder);
  Get(j, "isLink", x.isLink);
  Get(j, "mode", x.mode);
  Get(j, "userId", x.userId);
  Get(j, "userName", x.userName);
  Get(j, "groupId", x.groupId);
  Get(j, "groupName", x.groupName);
  Get(j, "modTs", x.modTs);
}

// A folder listing is a bundle of NodeFile, so each entry is converted by the NodeFile pair above.
void to_json(Json& j, const FolderNodePathReport& b) { PutBundle(j, "nodeFiles", b); }
void from_json(const Json& j, FolderNodePathReport& b) { GetBundle(j, "nodeFiles", b); }

void AppendJson(Json& j, const FileNodePathReport& x) {
  Put(j, "fileLinkId", x.fileLinkId);
  Put(j, "name", x.name);
}

void from_json(const Json& j, FileNodePathReport& x) {
  Get(j, "fileLinkId", x.fileLinkId);
  Get(j, "name", x.name);
}

// isFolder, folder and file are written as they stand, with no check that they agree. Whoever
// fills the record must set the part that matches isFolder.
void AppendJson(Json& j, const NodePathReport& x) {
  Put(j, "parentPath", x.parentPath);
  Put(j, "canonicalPath", x.canonicalPath);
  Put(j, "isFolder", x.isFolder);
  Put(j, "folder", x.folder);
  Put(j, "file", x.file);
}

void from_json(const Json& j, NodePathReport& x) {
  Get(j, "parentPath", x.parentPath);
  Get(j, "canonicalPath", x.canonicalPath);
  Get(j, "isFolder", x.isFolder);
  Get(j, "folder", x.folder);
  Get(j, "file", x.file);
}

void to_json(Json& j, const NodePathReportFilter& x) {
  // Makes j an object before anything is added, replacing what it held; the filter has no fields
  // of its own, so the ListPage keys are its whole content.
  j = Json::object();
  AppendJson(j, static_cast<const ListPage&>(x));
}

}  // namespace quarvel::model
