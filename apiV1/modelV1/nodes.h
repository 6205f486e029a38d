#pragma once
// Target nodes and their connection settings, node sources, and the file browser on nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apiV1/modelV1/common.h"
#include "apiV1/modelV1/enums.h"
#include "apiV1/modelV1/ids.h"
#include "apiV1/modelV1/json.h"

namespace quarvel::model {

// ---- Nodes. Node-source files use the JSON keys of these records in YAML too.

struct SshConnectionProtocol {
  std::string username;
  std::string hostname;
  std::int64_t port = 22;
};

void AppendJson(Json& j, const SshConnectionProtocol& x);
void from_json(const Json& j, SshConnectionProtocol& x);

// WinRM settings of a WINDOWS node.
struct WinrmConnectionProtocol {
  WinrmAuthType authType{WinrmAuthTypeBasic};
  bool ignoreSslCert = false;
  std::optional<std::string> username;
  std::string hostname;
  std::int64_t port = 5986;
};

void AppendJson(Json& j, const WinrmConnectionProtocol& x);
void from_json(const Json& j, WinrmConnectionProtocol& x);

// Create and update request of internal nodes: the protocol section that
// connectionProtocolType names is set.
struct NodeEdit {
  std::string name;
  std::vector<std::string> tagNames;
  OsFamily osFamily;
  ConnectionProtocolType connectionProtocolType{ConnectionProtocolTypeSsh};
  std::optional<SshConnectionProtocol> sshConnectionProtocol;
  std::optional<WinrmConnectionProtocol> winrmConnectionProtocol;
  std::optional<CredentialId> credentialId;
};

void AppendJson(Json& j, const NodeEdit& x);
void from_json(const Json& j, NodeEdit& x);

// nodeSourceId is "internal" for nodes made by hand.
struct Node : NodeEdit {
  NodeId nodeId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  NodeSourceId nodeSourceId;
};

void AppendJson(Json& j, const Node& x);
void from_json(const Json& j, Node& x);

struct NodeReport {
  NodeId nodeId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  NodeSourceId nodeSourceId;
  std::string nodeSourceName;
  std::string name;
  std::vector<std::string> tagNames;
  OsFamily osFamily;
  ConnectionProtocolType connectionProtocolType;
  std::optional<std::string> username;
  std::optional<std::string> hostname;
  std::optional<CredentialId> credentialId;
  std::optional<std::string> credentialName;
};

void AppendJson(Json& j, const NodeReport& x);
void from_json(const Json& j, NodeReport& x);

using NodeReportBundle = ReportBundle<NodeReport>;

void to_json(Json& j, const NodeReportBundle& b);
void from_json(const Json& j, NodeReportBundle& b);

struct NodeFilter : ListPage {
  std::optional<NodeSourceId> nodeSourceId;
  std::optional<NodeId> nodeId;
  std::optional<std::string> nodeNameSearch;
  std::optional<OsFamily> osFamily;
  std::optional<ConnectionProtocolType> connectionProtocolType;
  std::optional<ProjectId> projectId;
  std::optional<NodeSetFilter> nodeSetFilter;
};

void AppendJson(Json& j, const NodeFilter& x);
void from_json(const Json& j, NodeFilter& x);

// In memory only: a node with the decrypted secrets of its effective credential, as executions
// and connection tests use it.
struct NodeWithCredential {
  NodeId nodeId;
  OsFamily osFamily;
  ConnectionProtocolType connectionProtocolType;
  std::optional<SshConnectionProtocol> sshConnectionProtocol;
  std::optional<WinrmConnectionProtocol> winrmConnectionProtocol;
  std::optional<CredentialId> credentialId;
  std::optional<CredentialType> credentialType;
  std::optional<std::string> credentialPassword;
  std::optional<std::string> credentialPrivateKey;
  std::optional<std::string> credentialPassphrase;
};

// Selects the nodes of one execution or one node.
struct NodeWithCredentialFilter {
  std::optional<NodeId> nodeId;
  std::optional<ExecutionId> executionId;
};

void AppendJson(Json& j, const NodeWithCredentialFilter& x);
void from_json(const Json& j, NodeWithCredentialFilter& x);

// A node as a node source's file or URL lists it. username, hostname and sshPort are the older
// form of sshConnectionProtocol, still read.
struct ExternalNode {
  std::string name;
  std::vector<std::string> tagNames;
  OsFamily osFamily;
  ConnectionProtocolType connectionProtocolType{ConnectionProtocolTypeSsh};
  std::string username;
  std::string hostname;
  std::int64_t sshPort = 0;
  std::optional<SshConnectionProtocol> sshConnectionProtocol;
  std::optional<WinrmConnectionProtocol> winrmConnectionProtocol;
};

void AppendJson(Json& j, const ExternalNode& x);
void from_json(const Json& j, ExternalNode& x);

// ---- Node sources.

struct NodeSourceEdit {
  std::string name;
  std::optional<CredentialId> credentialId;
  std::optional<std::string> filePath;  // FILE
  std::optional<std::string> urlPath;   // URL
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> cronExpression;
};

void AppendJson(Json& j, const NodeSourceEdit& x);
void from_json(const Json& j, NodeSourceEdit& x);

struct NodeSourceNew : NodeSourceEdit {
  NodeSourceType nodeSourceType;
};

void AppendJson(Json& j, const NodeSourceNew& x);
void from_json(const Json& j, NodeSourceNew& x);

struct NodeSource : NodeSourceNew {
  NodeSourceId nodeSourceId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
};

void AppendJson(Json& j, const NodeSource& x);
void from_json(const Json& j, NodeSource& x);

// A row of node source lists, with the credential name, the node count and the last sync.
struct NodeSourceReport {
  NodeSourceId nodeSourceId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  NodeSourceType nodeSourceType;
  std::string name;
  std::optional<CredentialId> credentialId;
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> cronExpression;
  std::optional<std::string> credentialName;
  std::int64_t nodeCount = 0;
  std::optional<NodeSourceSyncStatus> lastSyncStatus;
  std::optional<std::int64_t> lastSyncTs;
};

void AppendJson(Json& j, const NodeSourceReport& x);
void from_json(const Json& j, NodeSourceReport& x);

using NodeSourceReportBundle = ReportBundle<NodeSourceReport>;

void to_json(Json& j, const NodeSourceReportBundle& b);
void from_json(const Json& j, NodeSourceReportBundle& b);

struct NodeSourceFilter : ListPage {
  std::optional<NodeSourceId> nodeSourceId;
  std::optional<NodeSourceType> nodeSourceType;
  std::optional<bool> scheduledSyncFg;
};

void AppendJson(Json& j, const NodeSourceFilter& x);
void from_json(const Json& j, NodeSourceFilter& x);

// One refused entry of a node-source file or URL.
struct BadNodeReport {
  std::int64_t index = 0;
  std::string name;
  std::string error;
};

void AppendJson(Json& j, const BadNodeReport& x);
void from_json(const Json& j, BadNodeReport& x);

// The answer of a synchronisation; errorMessage is set when the whole of it failed.
struct NodeSourceSyncReport {
  std::vector<BadNodeReport> badNodeReports;
  std::optional<std::string> errorMessage;
};

void AppendJson(Json& j, const NodeSourceSyncReport& x);
void from_json(const Json& j, NodeSourceSyncReport& x);

// ---- File browser on nodes. userId and groupId are the node's numeric owner ids.

struct NodePath {
  std::string name;
  std::string path;
  bool isLink = false;
  std::string mode;
  std::uint32_t userId = 0;
  std::uint32_t groupId = 0;
};

void AppendJson(Json& j, const NodePath& x);
void from_json(const Json& j, NodePath& x);

// A file or folder to create or change on a node.
struct NodePathEdit {
  std::string name;
  std::string path;
  std::string mode;
  std::uint32_t userId = 0;
  std::uint32_t groupId = 0;
};

void AppendJson(Json& j, const NodePathEdit& x);
void from_json(const Json& j, NodePathEdit& x);

// One entry of a folder; modTs is the modification time as the SFTP server gives it.
struct NodeFile {
  std::string name;
  std::string path;
  std::optional<std::int64_t> size;
  bool isFolder = false;
  bool isLink = false;
  std::string mode;
  std::uint32_t userId = 0;
  std::optional<std::string> userName;
  std::uint32_t groupId = 0;
  std::optional<std::string> groupName;
  std::uint32_t modTs = 0;
};

void AppendJson(Json& j, const NodeFile& x);
void from_json(const Json& j, NodeFile& x);

// The entries of a folder, one page of them.
using FolderNodePathReport = ReportBundle<NodeFile>;

void to_json(Json& j, const FolderNodePathReport& b);
void from_json(const Json& j, FolderNodePathReport& b);

// A file offered for download under a short-lived link.
struct FileNodePathReport {
  FileLinkId fileLinkId;
  std::string name;
};

void AppendJson(Json& j, const FileNodePathReport& x);
void from_json(const Json& j, FileNodePathReport& x);

// The answer of a path read: the entries of a folder or the download link of a file.
struct NodePathReport {
  std::optional<std::string> parentPath;
  std::string canonicalPath;
  bool isFolder = false;
  std::optional<FolderNodePathReport> folder;
  std::optional<FileNodePathReport> file;
};

void AppendJson(Json& j, const NodePathReport& x);
void from_json(const Json& j, NodePathReport& x);

// Paging of a folder read; it reads through ListPage's from_json.
struct NodePathReportFilter : ListPage {};

void to_json(Json& j, const NodePathReportFilter& x);

}  // namespace quarvel::model
