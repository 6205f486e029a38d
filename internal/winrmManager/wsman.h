#pragma once
// Inside the WinRM manager only: the WS-Management operations of one remote shell (create it,
// start a command in it, receive the command's output, signal the command, delete the shell), as
// SOAP messages over HTTPS through the server's HTTP client, on connections kept open for the
// shell's life (an NTLM login authenticates a connection). Every response has 30 seconds to
// arrive; the context's end stops the request in flight at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/tool/context.h"
#include "internal/tool/http_client.h"

namespace quarvel::winrmManager {

// Where and as whom: "https://<host>:<port>/wsman".
struct Endpoint {
  std::string url;
  bool ignoreSslCert = false;
  tool::HttpAuthType authType = tool::HttpAuthType::Basic;
  std::string username;
  std::string password;
};

enum class Stream { Stdout, Stderr };
using OutputSink = std::function<void(Stream, std::string_view)>;

class WsmanShell {
 public:
  // Creates the remote shell.
  WsmanShell(const tool::Context& ctx, const Endpoint& endpoint);
  WsmanShell(const WsmanShell&) = delete;
  WsmanShell& operator=(const WsmanShell&) = delete;

  // Starts the command line; gives the command's id.
  std::string StartCommand(const tool::Context& ctx, const std::string& commandLine);
  // One poll for output, given to the sink as it comes; the exit code once the command has
  // ended. A poll that the node or the 30-second limit ends without output gives nothing.
  std::optional<std::int64_t> Receive(const tool::Context& ctx, const std::string& commandId, const OutputSink& sink);
  // Sends "terminate": stops a running command, frees an ended one.
  void Terminate(const tool::Context& ctx, const std::string& commandId);
  // Deletes the shell, which ends whatever still runs in it.
  void Delete(const tool::Context& ctx);

 private:
  // Posts the envelope; gives the response's body, or throws the node's refusal or fault.
  std::string Post(const tool::Context& ctx, const std::string& envelope, const std::string& what);

  const Endpoint& endpoint_;
  tool::HttpConnectionCache connections_;
  std::string shellId_;
};

}  // namespace quarvel::winrmManager
