#pragma once
// The files of a node over SFTP, on an SSH connection that the SFTP client takes over: the client
// holds the connection's ticket until Close (or its destruction), as an SshClient does.
//
// Every operation waits for the node's answer (bounded by the connection's 30 s time limit) and
// throws on failure: a path that does not exist fails with ErrSftpFileDoesNotExist (text "file
// does not exist"), one the login user may not reach with ErrSftpPermissionDenied ("permission
// denied"), anything else with "<what failed>: <the server's reason>". One caller at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quarvel::sshManager {

class SshClient;

enum class FileType { File, Folder, Link, Other };

// A path's attributes as the server gives them.
struct FileAttributes {
  std::string name;  // the entry's name in a folder listing; empty from Stat and SftpFile
  FileType type = FileType::Other;
  std::uint32_t mode = 0;  // the type and permission bits (as st_mode)
  std::optional<std::uint64_t> size;
  std::uint32_t userId = 0;
  std::uint32_t groupId = 0;
  std::uint32_t modTs = 0;  // modification time, seconds since the Unix epoch
};

// A file open for reading; it must be closed (or destroyed) before its SftpClient.
class SftpFile {
 public:
  struct Handle;  // the library's file, in sftp_client.cpp
  SftpFile(std::unique_ptr<Handle> handle, FileAttributes attributes);
  ~SftpFile();
  SftpFile(const SftpFile&) = delete;
  SftpFile& operator=(const SftpFile&) = delete;

  // The attributes of the open file.
  const FileAttributes& Attributes() const { return attributes_; }
  // Reads up to size bytes from offset on; 0 at the end of the file.
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t size);

 private:
  std::unique_ptr<Handle> handle_;
  FileAttributes attributes_;
};

class SftpClient {
 public:
  // Starts the SFTP subsystem over the client's connection; throws when the node refuses it (the
  // connection is then closed and its ticket given back).
  explicit SftpClient(std::unique_ptr<SshClient> client);
  ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // The server's canonical, absolute form of the path (a relative path is taken from the login
  // user's home folder).
  std::string RealPath(const std::string& path);
  // The attributes of the path, symbolic links followed.
  FileAttributes Stat(const std::string& path);
  // The entries of the folder as the server lists them (symbolic links not followed), without
  // "." and "..", in the server's order.
  std::vector<FileAttributes> ReadFolder(const std::string& path);
  std::unique_ptr<SftpFile> OpenFile(const std::string& path);
  void RemoveFile(const std::string& path);
  // Only an empty folder is removed; a folder with entries fails with the server's reason.
  void RemoveFolder(const std::string& path);

  // Ends the SFTP session, closes the connection and gives the ticket back; later calls do nothing.
  void Close();

 private:
  struct Session;  // the library's SFTP session, in sftp_client.cpp
  // The open session; throws once closed.
  Session& session();
  std::unique_ptr<SshClient> client_;
  std::unique_ptr<Session> session_;
};

}  // namespace quarvel::sshManager
