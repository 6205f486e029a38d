#pragma once
// One open, authenticated SSH connection to one node, used by one caller at a time; each command
// runs in a session of its own, without a terminal, so that standard output and standard error
// come apart as "O" and "E" log lines (cut at the log's line limit, carriage returns dropped).
//
// A command whose context ends receives "TERM" at once and "KILL" 30 seconds later when it still
// runs; then its session is closed and the call answers "Aborted". A call that fails while its
// context has ended answers "Aborted" too, so that callers tell an abort from a failure by it.
#include <map>
#include <memory>
#include <string>

#include "internal/logline/logline.h"
#include "internal/tool/context.h"

namespace quarvel::sshManager {

class SshManager;
struct Connection;  // the library's session, in ssh_client.cpp

class SshClient {
 public:
  SshClient(SshManager& manager, std::unique_ptr<Connection> connection, std::string hostKeyFingerprint);
  ~SshClient();
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // Runs the command line as written; nothing on exit status 0, else "Process exited with status
  // N" (" from signal S" when a signal ended it). Without a log the output is read and dropped.
  void RunCommand(const tool::Context& ctx, const std::string& command, logline::Writer* log);
  // A Bash script on a UNIX node: written with its launcher (the environment, exported) into a
  // private folder made for the run (mode 0700), run, and the folder removed in every case. The
  // identifier (letters, digits and "-") names the folder.
  void RunUnixScript(const tool::Context& ctx, const std::string& identifier, const std::string& content,
                     const std::map<std::string, std::string>& env, logline::Writer* log);
  // A PowerShell script on a WINDOWS node whose SSH shell is PowerShell: the whole text
  // (PowerShellScriptText) is the command.
  void RunWindowsScript(const tool::Context& ctx, const std::string& content, const std::map<std::string, std::string>& env,
                        logline::Writer* log);

  // The host key the node presented, "SHA256:...".
  const std::string& HostKeyFingerprint() const { return hostKeyFingerprint_; }

  // Closes the connection and gives the ticket back; later calls do nothing.
  void Close();

 private:
  // They drive the connection directly.
  friend class SshTunnel;
  friend class SftpClient;

  // The command's standard output, when capture is given, goes there instead of the log.
  void runSshCmd(const tool::Context& ctx, const std::string& command, const std::string* input, logline::Writer* log,
                 std::string* capture = nullptr);
  // runSshCmd, then "Aborted" when it failed after the context ended.
  void run(const tool::Context& ctx, const std::string& command, const std::string* input, logline::Writer* log,
           std::string* capture = nullptr);

  SshManager& manager_;
  std::unique_ptr<Connection> connection_;
  std::string hostKeyFingerprint_;
};

// The PowerShell text of a script with its environment: one "$env:NAME = 'value'" line per entry
// (every kind of single quote PowerShell knows doubled, so that no value can end its string),
// then "Invoke-Command -ScriptBlock { <content> }".
std::string PowerShellScriptText(const std::string& content, const std::map<std::string, std::string>& env);

}  // namespace quarvel::sshManager
