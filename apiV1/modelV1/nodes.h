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
  // The node's host key as pinned at its first contact ("SHA256:..."); absent until then. An
  // update may only leave it out (kept), send it as stored, or send it empty (cleared).
  std::optional<std::string> hostKeyFingerprint;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("username", x.username);
    f("hostname", x.hostname);
    f("port", x.port);
    f("hostKeyFingerprint", x.hostKeyFingerprint, Optional);
  }
};

// WinRM settings of a WINDOWS node.
struct WinrmConnectionProtocol {
  WinrmAuthType authType{WinrmAuthType::Basic};
  bool ignoreSslCert = false;
  std::optional<std::string> username;
  std::string hostname;
  std::int64_t port = 5986;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("authType", x.authType);
    f("ignoreSslCert", x.ignoreSslCert);
    f("username", x.username);
    f("hostname", x.hostname);
    f("port", x.port);
  }
};

// Create and update request of internal nodes: the protocol section that
// connectionProtocolType names is set.
struct NodeEdit {
  std::string name;
  std::vector<std::string> tagNames;
  OsFamily osFamily;
  ConnectionProtocolType connectionProtocolType{ConnectionProtocolType::Ssh};
  std::optional<SshConnectionProtocol> sshConnectionProtocol;
  std::optional<WinrmConnectionProtocol> winrmConnectionProtocol;
  std::optional<CredentialId> credentialId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("tagNames", x.tagNames);
    f("osFamily", x.osFamily);
    f("connectionProtocolType", x.connectionProtocolType);
    f("sshConnectionProtocol", x.sshConnectionProtocol);
    f("winrmConnectionProtocol", x.winrmConnectionProtocol);
    f("credentialId", x.credentialId);
  }
};

// nodeSourceId is "internal" for nodes made by hand.
struct Node : NodeEdit {
  NodeId nodeId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;
  NodeSourceId nodeSourceId;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeId", x.nodeId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("nodeSourceId", x.nodeSourceId);
    NodeEdit::Fields(x, f);
  }
};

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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeId", x.nodeId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("nodeSourceId", x.nodeSourceId);
    f("nodeSourceName", x.nodeSourceName);
    f("name", x.name);
    f("tagNames", x.tagNames);
    f("osFamily", x.osFamily);
    f("connectionProtocolType", x.connectionProtocolType);
    f("username", x.username);
    f("hostname", x.hostname);
    f("credentialId", x.credentialId);
    f("credentialName", x.credentialName);
  }
};

using NodeReportBundle = ReportBundle<NodeReport>;
template <>
inline constexpr const char* kBundleKey<NodeReport> = "nodeReports";

struct NodeFilter : ListPage {
  std::optional<NodeSourceId> nodeSourceId;
  std::optional<NodeId> nodeId;
  std::optional<std::string> nodeNameSearch;
  std::optional<OsFamily> osFamily;
  std::optional<ConnectionProtocolType> connectionProtocolType;
  std::optional<ProjectId> projectId;
  std::optional<NodeSetFilter> nodeSetFilter;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeSourceId", x.nodeSourceId);
    f("nodeId", x.nodeId);
    f("nodeNameSearch", x.nodeNameSearch);
    f("osFamily", x.osFamily);
    f("connectionProtocolType", x.connectionProtocolType);
    f("projectId", x.projectId);
    f("nodeSetFilter", x.nodeSetFilter);
    ListPage::Fields(x, f);
  }
};

// In memory only: a node with the decrypted secrets of its effective credential, as executions
// and connection tests use it.
struct NodeWithCredential {
  NodeId nodeId;
  std::string name;
  // The pinned host key of an SSH node, "SHA256:..."; none until its first contact.
  std::optional<std::string> hostKeyFingerprint;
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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeId", x.nodeId);
    f("executionId", x.executionId);
  }
};

// A node as a node source's file or URL lists it. username, hostname and sshPort are the older
// form of sshConnectionProtocol, still read.
struct ExternalNode {
  std::string name;
  std::vector<std::string> tagNames;
  OsFamily osFamily;
  ConnectionProtocolType connectionProtocolType{ConnectionProtocolType::Ssh};
  std::string username;
  std::string hostname;
  std::int64_t sshPort = 0;
  std::optional<SshConnectionProtocol> sshConnectionProtocol;
  std::optional<WinrmConnectionProtocol> winrmConnectionProtocol;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("tagNames", x.tagNames);
    f("osFamily", x.osFamily);
    f("connectionProtocolType", x.connectionProtocolType);
    f("username", x.username);
    f("hostname", x.hostname);
    f("sshPort", x.sshPort);
    f("sshConnectionProtocol", x.sshConnectionProtocol);
    f("winrmConnectionProtocol", x.winrmConnectionProtocol);
  }
};

// ---- Node sources.

struct NodeSourceEdit {
  std::string name;
  std::optional<CredentialId> credentialId;
  std::optional<std::string> filePath;  // FILE
  std::optional<std::string> urlPath;   // URL
  std::optional<bool> scheduledSyncFg;
  std::optional<std::string> cronExpression;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("credentialId", x.credentialId);
    f("filePath", x.filePath, Optional);
    f("urlPath", x.urlPath, Optional);
    f("scheduledSyncFg", x.scheduledSyncFg, Optional);
    f("cronExpression", x.cronExpression, Optional);
  }
};

struct NodeSourceNew : NodeSourceEdit {
  NodeSourceType nodeSourceType;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeSourceType", x.nodeSourceType);
    NodeSourceEdit::Fields(x, f);
  }
};

struct NodeSource : NodeSourceNew {
  NodeSourceId nodeSourceId;
  std::int64_t creationTs = 0;
  std::int64_t updateTs = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeSourceId", x.nodeSourceId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    NodeSourceNew::Fields(x, f);
  }
};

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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeSourceId", x.nodeSourceId);
    f("creationTs", x.creationTs);
    f("updateTs", x.updateTs);
    f("nodeSourceType", x.nodeSourceType);
    f("name", x.name);
    f("credentialId", x.credentialId);
    f("scheduledSyncFg", x.scheduledSyncFg, Optional);
    f("cronExpression", x.cronExpression, Optional);
    f("credentialName", x.credentialName);
    f("nodeCount", x.nodeCount);
    f("lastSyncStatus", x.lastSyncStatus);
    f("lastSyncTs", x.lastSyncTs);
  }
};

using NodeSourceReportBundle = ReportBundle<NodeSourceReport>;
template <>
inline constexpr const char* kBundleKey<NodeSourceReport> = "nodeSourceReports";

struct NodeSourceFilter : ListPage {
  std::optional<NodeSourceId> nodeSourceId;
  std::optional<NodeSourceType> nodeSourceType;
  std::optional<bool> scheduledSyncFg;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("nodeSourceId", x.nodeSourceId);
    f("nodeSourceType", x.nodeSourceType);
    f("scheduledSyncFg", x.scheduledSyncFg);
    ListPage::Fields(x, f);
  }
};

// One refused entry of a node-source file or URL.
struct BadNodeReport {
  std::int64_t index = 0;
  std::string name;
  std::string error;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("index", x.index);
    f("name", x.name);
    f("error", x.error);
  }
};

// The answer of a synchronisation; errorMessage is set when the whole of it failed.
struct NodeSourceSyncReport {
  std::vector<BadNodeReport> badNodeReports;
  std::optional<std::string> errorMessage;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("badNodeReports", x.badNodeReports);
    f("errorMessage", x.errorMessage);
  }
};

// ---- File browser on nodes. userId and groupId are the node's numeric owner ids.

struct NodePath {
  std::string name;
  std::string path;
  bool isLink = false;
  std::string mode;
  std::uint32_t userId = 0;
  std::uint32_t groupId = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("path", x.path);
    f("isLink", x.isLink);
    f("mode", x.mode);
    f("userId", x.userId);
    f("groupId", x.groupId);
  }
};

// A file or folder to create or change on a node.
struct NodePathEdit {
  std::string name;
  std::string path;
  std::string mode;
  std::uint32_t userId = 0;
  std::uint32_t groupId = 0;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("path", x.path);
    f("mode", x.mode);
    f("userId", x.userId);
    f("groupId", x.groupId);
  }
};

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

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("name", x.name);
    f("path", x.path);
    f("size", x.size);
    f("isFolder", x.isFolder);
    f("isLink", x.isLink);
    f("mode", x.mode);
    f("userId", x.userId);
    f("userName", x.userName);
    f("groupId", x.groupId);
    f("groupName", x.groupName);
    f("modTs", x.modTs);
  }
};

// The entries of a folder, one page of them.
using FolderNodePathReport = ReportBundle<NodeFile>;
template <>
inline constexpr const char* kBundleKey<NodeFile> = "nodeFiles";

// A file offered for download under a short-lived link.
struct FileNodePathReport {
  FileLinkId fileLinkId;
  std::string name;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("fileLinkId", x.fileLinkId);
    f("name", x.name);
  }
};

// The answer of a path read: the entries of a folder or the download link of a file.
struct NodePathReport {
  std::optional<std::string> parentPath;
  std::string canonicalPath;
  bool isFolder = false;
  std::optional<FolderNodePathReport> folder;
  std::optional<FileNodePathReport> file;

  template <class Self, class F>
  static void Fields(Self& x, F&& f) {
    f("parentPath", x.parentPath);
    f("canonicalPath", x.canonicalPath);
    f("isFolder", x.isFolder);
    f("folder", x.folder);
    f("file", x.file);
  }
};

// Paging of a folder read: the fields of ListPage.
struct NodePathReportFilter : ListPage {};

}  // namespace quarvel::model
