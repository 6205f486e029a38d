/*
 * Runs PowerShell text on a Windows node, each time in a remote shell made for that one command.
 * RunCommand and RunWindowsScript go through run to runWinrmCmd, which encodes the text, polls
 * until an exit code arrives and feeds the output to one line reader per stream. The shell is
 * closed on success and on failure alike. The client keeps a reference to its manager and gives
 * the pool ticket back through it, so the manager must outlive the client.
 */
#include "internal/winrmManager/winrm_client.h"

#include <chrono>

#include "internal/service/serviceerror/common.h"
#include "internal/sshManager/ssh_client.h"
#include "internal/tool/line_splitter.h"
#include "internal/tool/tool.h"
#include "internal/tool/utf8.h"
#include "internal/winrmManager/winrm_manager.h"

namespace quarvel::winrmManager {
namespace {

// How long stopping an aborted command and deleting its shell may take.
constexpr auto kStopTimeout = std::chrono::seconds(10);

}  // namespace

std::string EncodedPowerShellCommand(std::string_view text) {
  std::string utf16;
  utf16.reserve(text.size() * 2);
  const auto unit = [&utf16](char32_t u) {
    utf16.push_back(static_cast<char>(u & 0xff));
    utf16.push_back(static_cast<char>((u >> 8) & 0xff));
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    char32_t c = tool::DecodeUtf8(text, i, length);
    i += length;
    if (c == static_cast<char32_t>(-1)) c = 0xFFFD;
    if (c < 0x10000) {
      unit(c);
    } else {
      // U+1F600 leaves 0xF600 here: the top ten bits (0x3D) give D83D, the low ten (0x200) give
      // DE00.
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    }
  }
  return tool::Base64Encode(utf16);
}

std::string PwshCommandLine(std::string_view text) {
  return "pwsh.exe -NoLogo -NoProfile -NonInteractive -OutputFormat text -ExecutionPolicy Bypass -EncodedCommand " +
         EncodedPowerShellCommand(text);
}

WinrmClient::WinrmClient(WinrmManager& manager, Endpoint endpoint) : manager_(manager), endpoint_(std::move(endpoint)) {}

WinrmClient::~WinrmClient() { Close(); }

void WinrmClient::Close() {
  if (!open_) return;
  // Cleared before the release, so the destructor's own Close after an explicit one doesn't
  // release a second ticket.
  open_ = false;
  manager_.winrmConnectionPool.ReleaseTicket();
}

void WinrmClient::runWinrmCmd(const tool::Context& ctx, const std::string& script, logline::Writer* log) {
  if (!open_) throw Error("The WinRM client is closed");
  // One line reader per stream; a line over the limit ends that reader's lines, not the command.
  const auto reader = [log](std::string_view kind, const char* name) {
    return tool::LineSplitter([log, kind](std::string_view line) { logline::AddLogLine(kind, line, *log); },
                              [log, name] {
                                logline::AddLogLines(logline::kEngine,
                                                     std::string("End of ") + name + " stream: line longer than " +
                                                         std::to_string(tool::LineSplitter::kMaxLineSize) + " bytes",
                                                     *log);
                              });
  };
  tool::LineSplitter out = reader(logline::kOutput, "stdout");
  tool::LineSplitter err = reader(logline::kError, "stderr");
  // The readers dereference log, so without one the bytes must stop here and the readers stay
  // unused.
  const OutputSink sink = [&](Stream stream, std::string_view bytes) {
    if (log) (stream == Stream::Stdout ? out : err).Feed(bytes);
  };
  const auto finishReaders = [&] {
    if (!log) return;
    out.Finish();
    err.Finish();
  };

  std::optional<std::int64_t> exitCode;
  try {
    WsmanShell shell(ctx, endpoint_);
    std::string commandId;
    try {
      commandId = shell.StartCommand(ctx, PwshCommandLine(script));
      while (!exitCode) exitCode = shell.Receive(ctx, commandId, sink);
    } catch (const std::exception&) {
      // The command may still run: stop it, under a context of its own since this one may have ended.
      closeShell(tool::Context::WithTimeout(tool::Context::Background(), kStopTimeout), shell, commandId);
      // closeShell swallows its own failures, so the caller sees the error that ended the command,
      // not one from the cleanup.
      throw;
    }
    closeShell(ctx, shell, commandId);
  } catch (const std::exception& e) {
    manager_.log.Debug("Aborted WinRM command", {{"error", e}});
    // The readers are finished before the error leaves, as on the normal path, while log is still
    // in use by this call.
    finishReaders();
    throw;
  }
  finishReaders();
  // The poll loop ends only with a value or an exception, so exitCode is set here.
  if (*exitCode != 0) throw Error("Process exited with status " + std::to_string(*exitCode));
  manager_.log.Debug("WinRM command end normally");
}

void WinrmClient::closeShell(const tool::Context& ctx, WsmanShell& shell, const std::string& commandId) {
  try {
    // An empty id means StartCommand failed before it gave one, so there is only a shell to
    // delete.
    if (!commandId.empty()) shell.Terminate(ctx, commandId);
  } catch (const std::exception& e) {
    manager_.log.Debug("Unable to stop the WinRM command", {{"error", e}});
  }
  // A try of its own, so that a failed Terminate still lets the shell be deleted.
  try {
    shell.Delete(ctx);
  } catch (const std::exception& e) {
    manager_.log.Debug("Unable to delete the WinRM shell", {{"error", e}});
  }
}

void WinrmClient::run(const tool::Context& ctx, const std::string& script, logline::Writer* log) {
  try {
    runWinrmCmd(ctx, script, log);
  } catch (const std::exception&) {
    // The context is looked at only after a failure: a command that finished with exit code 0
    // stays a success even if ctx ended meanwhile.
    if (ctx.Done()) throw Error(serviceerror::ErrAborted);
    throw;
  }
}

void WinrmClient::RunCommand(const tool::Context& ctx, const std::string& commandLine, logline::Writer* log) {
  run(ctx, commandLine, log);
}

void WinrmClient::RunWindowsScript(const tool::Context& ctx, const std::string& content,
                                   const std::map<std::string, std::string>& env, logline::Writer* log) {
  run(ctx, sshManager::PowerShellScriptText(content, env), log);
}

}  // namespace quarvel::winrmManager
