/*
 * Lets a caller list, download and delete files on a node over SFTP. Each operation reads the
 * node's record with its decrypted credential, opens an SSH client through OpenSshClient and hands
 * it to an SFTP client that owns it. A report on a regular file stores the node id and path in
 * FileLinks under a random id; OpenFileLink later looks that id up and opens a session of its own.
 * FileLinks is the only state kept between calls, and its map is guarded by a mutex.
 */
#include "internal/service/node_path.h"

#include <sys/stat.h>

#include <algorithm>

#include "internal/service/node.h"
#include "internal/service/service.h"
#include "internal/service/serviceerror/common.h"
#include "internal/service/serviceerror/execution.h"
#include "internal/service/serviceerror/workspace.h"
#include "internal/sshManager/sftp_client.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/tool/tool.h"

namespace quarvel::service {
namespace {

using namespace serviceerror;

// With 62 possible characters this gives about 357 random bits, so ids are not tested for
// duplicates.
constexpr std::size_t kLinkIdSize = 60;

// 60 characters drawn uniformly from the 62 letters and digits.
model::FileLinkId NewLinkId() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  model::FileLinkId id;
  // Some bytes are dropped, on average 2 of 60, so one batch often falls short and another is
  // drawn.
  while (id.size() < kLinkIdSize) {
    for (const char byte : tool::RandomBytes(kLinkIdSize)) {
      // A plain char may be signed: 0xF0 would then read as -16, slip under the limit below and
      // spoil the even spread.
      const auto value = static_cast<unsigned char>(byte);
      if (value >= 248) continue;  // 248 = 4 * 62: the rest would favour the first letters
      // Byte 65 gives 65 % 62 = 3, the letter "d"; the highest byte kept, 247, gives 61, the last
      // character "9".
      id += kAlphabet[value % kAlphabet.size()];
      if (id.size() == kLinkIdSize) break;
    }
  }
  return id;
}

// The node's connection record with its credential in force, or the answer of a node that
// cannot be browsed.
model::NodeWithCredential ReadSshNode(Service& s, const model::NodeId& nodeId, bool checkProtocol) {
  model::NodeWithCredentialFilter filter;
  filter.nodeId = nodeId;
  std::vector<model::NodeWithCredential> nodes;
  try {
    nodes = ReadNodeWithCredentials(s, filter);
  } catch (const std::exception& e) {
    if (Is(e, ErrDecryptSecret)) s.log.Warn("Unable to read node credential secret", {{"node_id", nodeId}, {"error", e}});
    throw;
  }
  // A node without a credential gets the same answer as an unknown one. The empty test comes first
  // because front() needs an element.
  if (nodes.empty() || !nodes.front().credentialType) throw Error(ErrItemNotFound);
  // OpenFileLink skips this test: its link came from a report, which had passed it through
  // OpenNode.
  if (checkProtocol && nodes.front().connectionProtocolType != model::ConnectionProtocolType::Ssh)
    throw Error(ErrNodeDoesNotUseSSHConnectionProtocol);
  return std::move(nodes.front());
}

std::unique_ptr<sshManager::SftpClient> OpenSftp(Service& s, const tool::Context& ctx, const model::NodeWithCredential& node,
                                                 tool::LogLevel unreachable) {
  std::unique_ptr<sshManager::SshClient> client;
  try {
    // Whatever fails in here, storing a first pin included, reaches the caller as
    // ErrNodeUnreachable; the cause remains only in the log, at the level the caller chose.
    // Starting the SFTP session lies outside the try, so its errors pass unchanged.
    client = OpenSshClient(s, ctx, node);
  } catch (const std::exception& e) {
    s.log.Log(unreachable, e.what());
    throw Error(ErrNodeUnreachable);
  }
  return std::make_unique<sshManager::SftpClient>(std::move(client));
}

// Node access of the browser operations.
std::unique_ptr<sshManager::SftpClient> OpenNode(Service& s, const tool::Context& ctx, const model::NodeId& nodeId) {
  return OpenSftp(s, ctx, ReadSshNode(s, nodeId, true), tool::LogLevel::Info);
}

// Missing paths and refused ones, told apart for the caller.
[[noreturn]] void Rethrow(const std::exception& e) {
  if (Is(e, ErrSftpFileDoesNotExist)) throw Error(ErrItemNotFound);
  if (Is(e, ErrSftpPermissionDenied)) throw Error(ErrPermissionDenied);
  // Rethrows the exception being handled, so this function may be called only from inside a catch
  // block; elsewhere a bare throw ends the program.
  throw;
}

// "/var/log/" and "/var/log" both give "log". The size test keeps "/" whole, and its last element
// is then the empty string.
std::string LastElement(const std::string& path) {
  const std::string trimmed = path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The parent of a canonical path; none for "/".
std::optional<std::string> ParentOf(const std::string& canonical) {
  if (canonical == "/") return std::nullopt;
  const auto slash = canonical.rfind('/');
  // For "/etc" the only slash is at 0, and cutting there would leave an empty string instead of
  // "/". "/var/log" has its last slash at 4 and gives "/var".
  if (slash == 0 || slash == std::string::npos) return "/";
  return canonical.substr(0, slash);
}

// The root already ends with a slash, so "/" and "etc" make "/etc", not "//etc".
std::string Join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

model::NodePath NodePathOf(const std::string& path, const sshManager::FileAttributes& a) {
  model::NodePath p;
  p.name = LastElement(path);
  p.path = path;
  p.isLink = a.type == sshManager::FileType::Link;
  p.mode = ModeText(a.mode);
  p.userId = a.userId;
  p.groupId = a.groupId;
  return p;
}

}  // namespace

model::FileLinkId FileLinks::Add(Link link) {
  // The time and the id are taken before the lock, which then covers only the work on the map.
  const auto now = clock_();
  model::FileLinkId id = NewLinkId();
  tool::MutexLock lock(mutex_);
  // Each new link sweeps out the dead ones, which keeps the map from growing with every link ever
  // made.
  std::erase_if(links_, [&](const auto& entry) { return entry.second.expiry <= now; });
  links_[id] = Entry{std::move(link), now + kLifetime};
  return id;
}

std::optional<FileLinks::Link> FileLinks::Find(const model::FileLinkId& id) const {
  const auto now = clock_();
  tool::MutexLock lock(mutex_);
  const auto it = links_.find(id);
  // Find is const and leaves expired entries in place, so it must test the expiry itself. As in
  // Add, a link is dead once its full 120 s have passed.
  if (it == links_.end() || it->second.expiry <= now) return std::nullopt;
  // Returns a copy, so the caller holds nothing that a later Add could erase.
  return it->second.link;
}

std::string ModeText(std::uint32_t mode) {
  std::string text;
  // The file types are values within the mask, not separate flags, and some share bits; they must
  // be compared whole, not tested bit by bit.
  const std::uint32_t type = mode & S_IFMT;
  if (type == S_IFDIR) text += 'd';
  if (type == S_IFLNK) text += 'L';
  if (type == S_IFBLK || type == S_IFCHR) text += 'D';
  if (type == S_IFIFO) text += 'p';
  if (type == S_IFSOCK) text += 'S';
  if (mode & S_ISUID) text += 'u';
  if (mode & S_ISGID) text += 'g';
  if (type == S_IFCHR) text += 'c';
  if (mode & S_ISVTX) text += 't';
  // The dash appears only if no letter was set, so the length varies: a plain file with 0755 gives
  // "-rwxr-xr-x", a set-user-id one "urwxr-xr-x", a sticky folder with 0777 "dtrwxrwxrwx", and a
  // character device starts with "Dc".
  if (text.empty()) text = "-";
  static constexpr char kRwx[] = "rwxrwxrwx";
  // The mask moves from 0400, the owner's read bit, down to 1, execute for others. Mode 0640 has
  // bits 0, 1 and 3 of this count set and gives "rw-r-----".
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? kRwx[bit] : '-';
  return text;
}

model::NodePathReport ReadNodePathReport(Service& s, FileLinks& links, const tool::Context& ctx,
                                         const model::NodeId& nodeId, const std::string& path,
                                         const model::NodePathReportFilter& filter) {
  tool::TimeTrack track("ReadNodeFileBundle", s.log);
  // Refused before a connection is opened. The casts to size_t further down also depend on it, as
  // a negative number would turn into a huge one.
  if (filter.limit.value_or(0) < 0 || filter.offset.value_or(0) < 0)
    throw Error(ErrNegativePaging);
  const auto sftp = OpenNode(s, ctx, nodeId);
  model::NodePathReport report;
  sshManager::FileAttributes attributes;
  try {
    report.canonicalPath = sftp->RealPath(path);
    attributes = sftp->Stat(report.canonicalPath);
  } catch (const std::exception& e) {
    if (Is(e, ErrSftpFileDoesNotExist)) throw Error(ErrItemNotFound);
    throw;
  }
  report.parentPath = ParentOf(report.canonicalPath);
  report.isFolder = attributes.type == sshManager::FileType::Folder;
  if (!report.isFolder) {
    model::FileNodePathReport file;
    file.name = LastElement(report.canonicalPath);
    // Other types still get a file report with their name, but no link id.
    if (attributes.type == sshManager::FileType::File) file.fileLinkId = links.Add({nodeId, report.canonicalPath});
    report.file = std::move(file);
    return report;
  }
  std::vector<sshManager::FileAttributes> entries;
  try {
    entries = sftp->ReadFolder(path);
  } catch (const std::exception& e) {
    Rethrow(e);
  }
  // Every call reads the folder again, so pages fit together only because the order is fixed
  // before the cut. By bytes, "Z" comes before "a".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const bool aFolder = a.type == sshManager::FileType::Folder;
    const bool bFolder = b.type == sshManager::FileType::Folder;
    if (aFolder != bFolder) return aFolder;
    return a.name < b.name;  // std::string compares bytes
  });
  model::FolderNodePathReport folder;
  folder.totalCount = static_cast<std::int64_t>(entries.size());
  folder.offset = filter.offset.value_or(0);
  // With 25 entries, offset 20 and limit 10, first is 20 and last is min(25, 30) = 25, so five
  // items follow. An offset of 40 is held to 25 and gives an empty page, still with the total of
  // 25; without a limit the rest of the folder follows.
  const std::size_t first = std::min(entries.size(), static_cast<std::size_t>(folder.offset));
  std::size_t last = entries.size();
  if (filter.limit) last = std::min(last, first + static_cast<std::size_t>(*filter.limit));
  for (std::size_t i = first; i < last; ++i) {
    const sshManager::FileAttributes& e = entries[i];
    model::NodeFile f;
    f.name = e.name;
    f.path = Join(report.canonicalPath, e.name);
    f.isLink = e.type == sshManager::FileType::Link;
    // A link is offered as a folder without looking at its target, yet the sort above placed it
    // among the files. Its size is left out below for the same reason.
    f.isFolder = e.type == sshManager::FileType::Folder || f.isLink;
    if (!f.isFolder && e.size) f.size = static_cast<std::int64_t>(*e.size);
    f.mode = ModeText(e.mode);
    f.userId = e.userId;
    f.groupId = e.groupId;
    f.modTs = e.modTs;
    folder.items.push_back(std::move(f));
  }
  report.folder = std::move(folder);
  return report;
}

model::NodePath DeleteNodePath(Service& s, const tool::Context& ctx, const model::NodeId& nodeId, const std::string& path) {
  tool::TimeTrack track("DeleteNodePath", s.log);
  const auto sftp = OpenNode(s, ctx, nodeId);
  sshManager::FileAttributes attributes;
  try {
    // Read before the removal: the type selects the call to use, and the attributes fill the
    // answer once the entry is gone.
    attributes = sftp->Stat(path);
  } catch (const std::exception& e) {
    if (Is(e, ErrSftpFileDoesNotExist)) throw Error(ErrItemNotFound);
    throw;
  }
  if (attributes.type == sshManager::FileType::Folder) sftp->RemoveFolder(path);
  else sftp->RemoveFile(path);
  return NodePathOf(path, attributes);
}

model::NodePath UpdateNodePath(Service& s, const tool::Context& ctx, const model::NodeId& nodeId, const std::string&,
                               const model::NodePathEdit&) {
  tool::TimeTrack track("UpdateNodePath", s.log);
  // The node must pass all of OpenNode's checks, so an unknown, non-SSH or unreachable node gives
  // the same errors as in the other operations.
  OpenNode(s, ctx, nodeId)->Close();
  return {};
}

// These are defined here because the header only declares SftpClient and SftpFile, and destroying
// a unique_ptr needs the complete type. The move constructor is declared because a declared
// destructor stops the compiler from adding one.
FileDownload::FileDownload() = default;
FileDownload::~FileDownload() = default;  // the file closes first: it is declared after its session
FileDownload::FileDownload(FileDownload&&) noexcept = default;

FileDownload OpenFileLink(Service& s, const FileLinks& links, const tool::Context& ctx, const model::FileLinkId& id) {
  tool::TimeTrack track("ReadFileLink", s.log);
  // An unknown id and an expired one look the same to the caller. The link is not used up, so it
  // can serve again until it expires.
  const std::optional<FileLinks::Link> link = links.Find(id);
  if (!link) throw Error(ErrItemNotFound);
  FileDownload download;
  // The node is read anew, so the address and credential now stored apply, and a node deleted
  // since the link was made gives ErrItemNotFound.
  download.sftp = OpenSftp(s, ctx, ReadSshNode(s, link->nodeId, false), tool::LogLevel::Warn);
  try {
    download.file = download.sftp->OpenFile(link->path);
  } catch (const std::exception& e) {
    // The session opened above is closed by the destructor of download as the exception leaves.
    Rethrow(e);
  }
  download.name = LastElement(link->path);
  return download;
}

}  // namespace quarvel::service
