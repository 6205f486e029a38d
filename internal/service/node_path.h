#pragma once
// The file browser on SSH nodes: folders read page by page, files offered for download under
// short-lived links, files and empty folders deleted. Each call opens its own SSH connection and
// SFTP session (through the SSH manager's pool) and closes them before it returns; a download
// keeps its own until the file has been sent.
//
// Errors: ErrItemNotFound (unknown node, node without credential, missing path, unknown or
// expired link), ErrNodeDoesNotUseSSHConnectionProtocol, ErrNodeUnreachable (the cause is
// logged), ErrPermissionDenied, ErrDecryptSecret; any other SFTP failure as it is.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "apiV1/modelV1/nodes.h"
#include "internal/service/serviceerror/error.h"
#include "internal/tool/context.h"
#include "internal/tool/mutex.h"

namespace quarvel::sshManager {
class SftpClient;
class SftpFile;
}  // namespace quarvel::sshManager

namespace quarvel::service {

class Service;

// A folder page asked with a negative limit or offset.
inline const Sentinel ErrNegativePaging{"Limit and offset cannot be negative"};

// The download links of node files: 60 random letters and digits each, standing for one file of
// one node, valid for any number of downloads during 120 s. Kept in memory only.
class FileLinks {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kLifetime{120};

  explicit FileLinks(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

  struct Link {
    model::NodeId nodeId;
    std::string path;  // canonical, on the node
  };
  model::FileLinkId Add(Link link);
  // The link while it lives.
  std::optional<Link> Find(const model::FileLinkId& id) const;

 private:
  struct Entry {
    Link link;
    std::chrono::steady_clock::time_point expiry;
  };
  const Clock clock_;
  mutable tool::Mutex mutex_;
  std::map<model::FileLinkId, Entry> links_ GUARDED_BY(mutex_);  // expired entries are dropped by Add
};

// "drwxr-xr-x", "-rw-r--r--", "Lrwxrwxrwx": the type and special letters that are set (or "-"),
// then the nine permission characters.
std::string ModeText(std::uint32_t mode);

// The folder's entries (folders first, then by name; links among the files), one page of them,
// or a file's download link. Links are made for regular files only: a device, a pipe or a socket
// would never end.
model::NodePathReport ReadNodePathReport(Service& s, FileLinks& links, const tool::Context& ctx,
                                         const model::NodeId& nodeId, const std::string& path,
                                         const model::NodePathReportFilter& filter);
// Removes a file or an empty folder; the removed entry.
model::NodePath DeleteNodePath(Service& s, const tool::Context& ctx, const model::NodeId& nodeId, const std::string& path);
// Checks that the node can be reached over SFTP and answers an empty record: the SFTP client
// has no rename, mode or owner change yet, so nothing on the node is changed.
model::NodePath UpdateNodePath(Service& s, const tool::Context& ctx, const model::NodeId& nodeId,
                               const std::string& path, const model::NodePathEdit& edit);

// A linked file opened for reading; its file, session and connection close with it.
struct FileDownload {
  FileDownload();
  ~FileDownload();
  FileDownload(FileDownload&&) noexcept;
  std::unique_ptr<sshManager::SftpClient> sftp;
  std::unique_ptr<sshManager::SftpFile> file;
  std::string name;  // the file's last path element
};
FileDownload OpenFileLink(Service& s, const FileLinks& links, const tool::Context& ctx, const model::FileLinkId& id);

}  // namespace quarvel::service
