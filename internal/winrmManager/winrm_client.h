#pragma once
// A WinRM client of one WINDOWS node, used by one caller at a time. It holds one ticket of its
// manager's pool until Close; building it sent nothing over the network, so a wrong address or
// a refused login shows at the first command. Each command runs in a remote shell of its own,
// opened and deleted around it, as an encoded PowerShell 7 command:
//   pwsh.exe -NoLogo -NoProfile -NonInteractive -OutputFormat text -ExecutionPolicy Bypass
//            -EncodedCommand <base64 of the UTF-16LE text>
// Its standard output and standard error become "O" and "E" log lines (carriage returns dropped);
// a line over 64 KiB, its line feed included, ends that stream's lines with the engine line
// "End of stdout stream: ..." (or stderr) while the command runs on to its end.
//
// A command whose context ends is stopped on the node ("terminate", then its shell deleted) and
// the call answers "Aborted"; so does any failure after the context ended.
#include <map>
#include <memory>
#include <string>

#include "internal/logline/logline.h"
#include "internal/tool/context.h"
#include "internal/winrmManager/wsman.h"

namespace quarvel::winrmManager {

class WinrmManager;

class WinrmClient {
 public:
  WinrmClient(WinrmManager& manager, Endpoint endpoint);
  ~WinrmClient();
  WinrmClient(const WinrmClient&) = delete;
  WinrmClient& operator=(const WinrmClient&) = delete;

  // Nothing on exit code 0, else "Process exited with status N". Without a log the output is
  // dropped.
  void RunCommand(const tool::Context& ctx, const std::string& commandLine, logline::Writer* log);
  // The script with its environment (sshManager::PowerShellScriptText).
  void RunWindowsScript(const tool::Context& ctx, const std::string& content, const std::map<std::string, std::string>& env,
                        logline::Writer* log);

  // Gives the ticket back; later calls do nothing.
  void Close();

 private:
  void runWinrmCmd(const tool::Context& ctx, const std::string& script, logline::Writer* log);
  // Frees the command (when it started) and deletes the shell; failures are only logged.
  void closeShell(const tool::Context& ctx, WsmanShell& shell, const std::string& commandId);
  // runWinrmCmd, then "Aborted" when it failed after the context ended.
  void run(const tool::Context& ctx, const std::string& script, logline::Writer* log);

  WinrmManager& manager_;
  Endpoint endpoint_;
  bool open_ = true;
};

// The text as PowerShell's -EncodedCommand takes it: UTF-16LE without byte-order mark, in padded
// standard base64. Bytes that are not UTF-8 become U+FFFD.
std::string EncodedPowerShellCommand(std::string_view text);

// The command line that runs the text with pwsh.exe.
std::string PwshCommandLine(std::string_view text);

}  // namespace quarvel::winrmManager
