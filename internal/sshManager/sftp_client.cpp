/*
 * Runs SFTP operations with libssh over a connection that an SshClient owns. The constructor
 * starts an SFTP session on that connection and keeps both raw library pointers in a Session,
 * which each path operation fetches through session(), so calls after Close throw. An open file
 * copies the same pointers into its Handle without owning the sessions, which is why it has to go
 * first. Failed library calls end in Fail, which reads the error state left in the sessions, so no
 * other library call may come between a failure and Fail.
 */
#include "internal/sshManager/sftp_client.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include "internal/service/serviceerror/execution.h"
#include "internal/sshManager/connection.h"
#include "internal/sshManager/ssh_client.h"

namespace quarvel::sshManager {
namespace {

using namespace serviceerror;

struct AttributesDeleter {
  void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
using Attributes = std::unique_ptr<std::remove_pointer_t<sftp_attributes>, AttributesDeleter>;

FileAttributes ToFileAttributes(sftp_attributes a) {
  FileAttributes f;
  // The name is copied only when set, since building a std::string from null is undefined.
  if (a->name != nullptr) f.name = a->name;
  switch (a->type) {
    case SSH_FILEXFER_TYPE_REGULAR:
      f.type = FileType::File;
      break;
    case SSH_FILEXFER_TYPE_DIRECTORY:
      f.type = FileType::Folder;
      break;
    case SSH_FILEXFER_TYPE_SYMLINK:
      f.type = FileType::Link;
      break;
    default:
      f.type = FileType::Other;
  }
  f.mode = a->permissions;
  // Without the flag the server sent no size, and the optional stays empty instead of claiming 0
  // bytes.
  if (a->flags & SSH_FILEXFER_ATTR_SIZE) f.size = a->size;
  f.userId = a->uid;
  f.groupId = a->gid;
  f.modTs = a->mtime;
  return f;
}

// The error of the last failed call: the server's status when it answered one, else the
// connection's failure.
[[noreturn]] void Fail(ssh_session session, sftp_session sftp, const std::string& what) {
  // After a fatal connection error the SFTP status may still be that of an earlier call, so only
  // the connection's message is used.
  if (ssh_get_error_code(session) != SSH_FATAL) {
    switch (sftp_get_error(sftp)) {
      case SSH_FX_NO_SUCH_FILE:
      case SSH_FX_NO_SUCH_PATH:
        throw Error(ErrSftpFileDoesNotExist);
      case SSH_FX_PERMISSION_DENIED:
        throw Error(ErrSftpPermissionDenied);
      default:
        break;
    }
  }
  // Statuses without a sentinel land here too, such as the refusal to remove a folder that still
  // has entries.
  throw Error(what + ": " + ssh_get_error(session));
}

}  // namespace

struct SftpClient::Session {
  ssh_session ssh;
  sftp_session sftp;
};

struct SftpFile::Handle {
  ssh_session ssh;
  sftp_session sftp;
  sftp_file file;
  // Closing talks to the server through the SFTP session, so the handle must end while that
  // session is still alive.
  ~Handle() { sftp_close(file); }
};

SftpFile::SftpFile(std::unique_ptr<Handle> handle, FileAttributes attributes)
    : handle_(std::move(handle)), attributes_(std::move(attributes)) {}

// Defined here because unique_ptr can delete a Handle only where the type is complete.
SftpFile::~SftpFile() = default;

// Seeking first makes each read independent of where the last one ended. A short count is passed
// on as it is: a caller that needs more continues from offset plus the count until it gets 0.
std::size_t SftpFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t size) {
  if (sftp_seek64(handle_->file, offset) != 0) Fail(handle_->ssh, handle_->sftp, "Unable to seek in the file");
  const ssize_t n = sftp_read(handle_->file, buffer, size);
  if (n < 0) Fail(handle_->ssh, handle_->sftp, "Unable to read the file");
  return static_cast<std::size_t>(n);
}

// The client must not be null. If this throws, ~SftpClient does not run, but the client_ member is
// already built and its destruction ends the connection.
SftpClient::SftpClient(std::unique_ptr<SshClient> client) : client_(std::move(client)) {
  if (!client_->connection_) throw Error("The SSH connection is closed");
  ssh_session ssh = client_->connection_->session;
  sftp_session sftp = sftp_new(ssh);
  if (sftp == nullptr) throw Error(std::string("Unable to open an SFTP session: ") + ssh_get_error(ssh));
  if (sftp_init(sftp) != SSH_OK) {
    // The message is copied before sftp_free, as ssh_get_error points into state of the SSH
    // session. Nothing owns sftp yet, so it is freed by hand.
    const std::string error = ssh_get_error(ssh);
    sftp_free(sftp);
    throw Error("Unable to start SFTP: " + error);
  }
  session_ = std::make_unique<Session>(ssh, sftp);
}

SftpClient::~SftpClient() { Close(); }

SftpClient::Session& SftpClient::session() {
  if (!session_) throw Error("The SFTP session is closed");
  return *session_;
}

void SftpClient::Close() {
  if (session_) {
    // The SFTP session runs on a channel of the SSH connection, so it is freed before the
    // connection closes. The reset keeps a second Close, such as the destructor's, from freeing it
    // again.
    sftp_free(session_->sftp);
    session_.reset();
  }
  if (client_) client_->Close();
}

std::string SftpClient::RealPath(const std::string& path) {
  Session& s = session();
  char* canonical = sftp_canonicalize_path(s.sftp, path.c_str());
  if (canonical == nullptr) Fail(s.ssh, s.sftp, "Unable to resolve the path");
  std::string result(canonical);
  ssh_string_free_char(canonical);
  return result;
}

FileAttributes SftpClient::Stat(const std::string& path) {
  Session& s = session();
  const Attributes attributes(sftp_stat(s.sftp, path.c_str()));
  if (!attributes) Fail(s.ssh, s.sftp, "Unable to read the attributes");
  FileAttributes result = ToFileAttributes(attributes.get());
  result.name.clear();
  return result;
}

std::vector<FileAttributes> SftpClient::ReadFolder(const std::string& path) {
  Session& s = session();
  sftp_dir dir = sftp_opendir(s.sftp, path.c_str());
  if (dir == nullptr) Fail(s.ssh, s.sftp, "Unable to open the folder");
  // Closes the folder on every way out. When Fail throws below, the error is already read before
  // unwinding gets to the close.
  const std::unique_ptr<std::remove_pointer_t<sftp_dir>, int (*)(sftp_dir)> closer(dir, sftp_closedir);
  std::vector<FileAttributes> entries;
  // Each entry is freed at the end of its pass; a null entry ends the loop.
  while (const Attributes entry{sftp_readdir(s.sftp, dir)}) {
    const std::string name = entry->name != nullptr ? entry->name : "";
    if (name != "." && name != "..") entries.push_back(ToFileAttributes(entry.get()));
  }
  // A null entry means either the end or a failure; without this check a broken listing would be
  // returned as a complete one.
  if (!sftp_dir_eof(dir)) Fail(s.ssh, s.sftp, "Unable to read the folder");
  return entries;
}

std::unique_ptr<SftpFile> SftpClient::OpenFile(const std::string& path) {
  Session& s = session();
  sftp_file file = sftp_open(s.sftp, path.c_str(), O_RDONLY, 0);
  if (file == nullptr) Fail(s.ssh, s.sftp, "Unable to open the file");
  // The handle takes the file before the attributes are read, so a failure there still closes it.
  auto handle = std::make_unique<SftpFile::Handle>(s.ssh, s.sftp, file);
  const Attributes attributes(sftp_fstat(file));
  if (!attributes) Fail(s.ssh, s.sftp, "Unable to read the attributes");
  return std::make_unique<SftpFile>(std::move(handle), ToFileAttributes(attributes.get()));
}

void SftpClient::RemoveFile(const std::string& path) {
  Session& s = session();
  if (sftp_unlink(s.sftp, path.c_str()) != 0) Fail(s.ssh, s.sftp, "Unable to remove the file");
}

void SftpClient::RemoveFolder(const std::string& path) {
  Session& s = session();
  if (sftp_rmdir(s.sftp, path.c_str()) != 0) Fail(s.ssh, s.sftp, "Unable to remove the folder");
}

}  // namespace quarvel::sshManager
