/*
 * Runs commands and scripts on a node over one open libssh session. The public calls go through
 * run to runSshCmd, which opens a channel, feeds the input, then alternates between draining both
 * output streams and waiting in an ssh_event until the command's end is known. Callbacks fill an
 * ExitState on the caller's stack, and ContextSignal turns the end of a context into a readable
 * descriptor that wakes the same wait. A Unix script becomes a chain of such commands around a
 * temporary folder, a PowerShell script one long command. Closing the client ends the connection
 * first and then returns its ticket to the manager's pool.
 */
#include "internal/sshManager/ssh_client.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "internal/service/serviceerror/common.h"
#include "internal/sshManager/connection.h"
#include "internal/sshManager/ssh_manager.h"
#include "internal/tool/line_splitter.h"
#include "internal/tool/tool.h"

namespace quarvel::sshManager {
namespace {

using Clock = std::chrono::steady_clock;

// How long a command that got "TERM" has before "KILL".
constexpr auto kKillDelay = std::chrono::seconds(30);
// The most output a captured command may give (a folder path).
constexpr std::size_t kMaxCapture = 4096;

// What the node reported about the command's end.
struct ExitState {
  // -1 means that no status has arrived; the read loop and ExitError both test for it with a
  // comparison to 0.
  int status = -1;
  std::string signal;
};

void OnExitStatus(ssh_session, ssh_channel, int status, void* userdata) { static_cast<ExitState*>(userdata)->status = status; }

// SSH names signals without "SIG", as in "TERM". A null name is stored as empty text, which
// ExitState treats as no signal.
void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* userdata) {
  static_cast<ExitState*>(userdata)->signal = signal ? signal : "";
}

int OnContextEnd(socket_t fd, int, void* userdata) {
  std::uint64_t value = 0;
  // The counter has to be read back to zero: an eventfd left readable would make every later poll
  // return at once, and the loop in runSshCmd would spin until the command ended.
  [[maybe_unused]] const ssize_t n = read(fd, &value, sizeof value);
  *static_cast<bool*>(userdata) = true;
  return 0;
}

// Gives 0 for a name outside the table, so ExitError then reports 128 + 0 = 128.
int SignalNumber(const std::string& name) {
  static const std::map<std::string, int> numbers = {{"HUP", 1},  {"INT", 2},   {"QUIT", 3},  {"ILL", 4},  {"ABRT", 6},
                                                     {"FPE", 8},  {"KILL", 9},  {"USR1", 10}, {"SEGV", 11}, {"USR2", 12},
                                                     {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}};
  const auto it = numbers.find(name);
  return it == numbers.end() ? 0 : it->second;
}

// The error of a command that did not end with status 0; none for status 0.
std::optional<Error> ExitError(const ExitState& exit) {
  if (exit.signal.empty()) {
    if (exit.status == 0) return std::nullopt;
    if (exit.status < 0) return Error("Process exited without exit status or exit signal");
    return Error("Process exited with status " + std::to_string(exit.status));
  }
  // A reported status wins over the computed one. With a signal alone the shell's convention
  // applies: "TERM" gives 128 + 15 = 143.
  const int status = exit.status >= 0 ? exit.status : 128 + SignalNumber(exit.signal);
  return Error("Process exited with status " + std::to_string(status) + " from signal " + exit.signal);
}

// The channel of one command, closed and freed on every way out.
struct Channel {
  ssh_channel channel;
  explicit Channel(ssh_session session) : channel(ssh_channel_new(session)) {}
  ~Channel() {
    // ssh_channel_new can fail, and runSshCmd checks for that only after this object exists, so
    // the destructor has to accept null.
    if (channel == nullptr) return;
    ssh_channel_close(channel);
    ssh_channel_free(channel);
  }
};

// The loop's event: the session's socket and the context's signal.
struct Event {
  ssh_event event = ssh_event_new();
  ssh_session session;
  int fd;
  // The address in ended is handed to OnContextEnd as its userdata, so the bool must outlive this
  // object.
  Event(ssh_session s, int contextFd, bool* ended) : session(s), fd(contextFd) {
    ssh_event_add_session(event, session);
    ssh_event_add_fd(event, fd, POLLIN, OnContextEnd, ended);
  }
  ~Event() {
    ssh_event_remove_fd(event, fd);
    ssh_event_remove_session(event, session);
    ssh_event_free(event);
  }
};

std::string SessionError(ssh_session session, const std::string& what) { return what + ": " + ssh_get_error(session); }

// RunUnixScript pastes the identifier into a shell command without quoting it, so the accepted
// characters are ones that mean nothing to a shell or in a path. "../x" fails at its first dot.
bool IsIdentifier(const std::string& text) {
  if (text.empty() || text.size() > 100) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// A folder that mktemp printed: an absolute path of plain characters.
bool IsPlainPath(const std::string& path) {
  // The size test refuses "/" itself, since this path is later given to rm -rf. Spaces and bytes
  // from 0x80 up pass, which is why the callers still quote the path.
  if (path.size() < 2 || path.front() != '/') return false;
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') return false;
  return true;
}

}  // namespace

Connection::~Connection() {
  // The session is still null when NewSshClient fails before ssh_new, for example while dialing.
  if (session == nullptr) return;
  ssh_disconnect(session);
  ssh_free(session);
}

ContextSignal::ContextSignal(const tool::Context& ctx) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw Error("Unable to create an eventfd");
  // The lambda holds a copy of the number rather than this, so it depends on the descriptor being
  // open, not on the object's members.
  const int fd = fd_;
  callback_ = std::make_unique<tool::Context::Callback>(ctx.Token(), [fd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
  });
}

ContextSignal::~ContextSignal() {
  // The callback goes before the descriptor. In the other order a context ending in between would
  // write to a closed number, or to one already reused by something else.
  callback_.reset();
  close(fd_);
}

SshClient::SshClient(SshManager& manager, std::unique_ptr<Connection> connection, std::string hostKeyFingerprint,
                     std::string hostKey)
    : manager_(manager),
      connection_(std::move(connection)),
      hostKeyFingerprint_(std::move(hostKeyFingerprint)),
      hostKey_(std::move(hostKey)) {}

SshClient::~SshClient() { Close(); }

// The reset pointer doubles as the mark that the ticket is back, so a second call, or the
// destructor after an explicit Close, does not release it twice. The connection is torn down
// before the release, so that a waiting caller does not open its own while this one still counts
// against the limit. The manager must outlive the client.
void SshClient::Close() {
  if (!connection_) return;
  connection_.reset();
  manager_.sshConnectionPool.ReleaseTicket();
}

// Works in three stages: start the command on a new channel, send the whole input followed by end
// of file, then loop over reading, checking for the end and waiting. A normal return means status
// 0; any other end is an exception.
void SshClient::runSshCmd(const tool::Context& ctx, const std::string& command, const std::string* input, logline::Writer* log,
                          std::string* capture) {
  if (!connection_) throw Error("The SSH connection is closed");
  ssh_session session = connection_->session;
  Channel ch(session);
  if (ch.channel == nullptr || ssh_channel_open_session(ch.channel) != SSH_OK)
    throw Error(SessionError(session, "Unable to open an SSH session"));
  ExitState exit;
  ssh_channel_callbacks_struct callbacks{};
  ssh_callbacks_init(&callbacks);
  callbacks.userdata = &exit;
  callbacks.channel_exit_status_function = OnExitStatus;
  callbacks.channel_exit_signal_function = OnExitSignal;
  // Registered before the command starts, so that the exit status of a very short command cannot
  // arrive with nobody listening.
  ssh_set_channel_callbacks(ch.channel, &callbacks);
  if (ssh_channel_request_exec(ch.channel, command.c_str()) != SSH_OK)
    throw Error(SessionError(session, "Unable to start the command"));
  if (input) {
    for (std::size_t done = 0; done < input->size();) {
      const int n = ssh_channel_write(ch.channel, input->data() + done, static_cast<uint32_t>(std::min<std::size_t>(input->size() - done, 32768)));
      if (n < 0) throw Error(SessionError(session, "Unable to write the command's input"));
      // A write may take less than it was offered, so the loop advances by what was accepted. An
      // input of 70000 bytes is offered as 32768, 32768 and 4464 when each write takes everything.
      done += static_cast<std::size_t>(n);
    }
  }
  // Sent without input too: a command that reads its standard input, such as the "cat -" of
  // RunUnixScript, ends only at end of file.
  ssh_channel_send_eof(ch.channel);

  const auto writeLine = [log](std::string_view kind, std::string_view line) {
    if (log) logline::AddLogLine(kind, line, *log);
  };
  tool::LineSplitter out([&](std::string_view line) {
    if (!capture) return writeLine(logline::kOutput, line);
    // A line that does not fit is dropped whole, not cut. With 4000 bytes held, a line of 100
    // gives 4100 and is left out.
    if (capture->size() + line.size() < kMaxCapture) capture->append(line).push_back('\n');
  });
  tool::LineSplitter err([&](std::string_view line) { writeLine(logline::kError, line); });

  // Declared before event so that it is destroyed after it: the descriptor must still be open when
  // Event removes it from the poll set.
  const ContextSignal contextSignal(ctx);
  bool contextEnded = false;
  Event event(session, contextSignal.Fd(), &contextEnded);
  std::optional<Clock::time_point> killAt;
  char buffer[32768];
  bool eof[2] = {false, false};
  while (true) {
    for (int stream = 0; stream < 2; ++stream) {
      int n;
      // Reads until nothing is buffered, for stdout (0) and then stderr (1). The wait below is for
      // new socket activity, so data left in the channel could sit there until the timeout.
      while (!eof[stream] && (n = ssh_channel_read_nonblocking(ch.channel, buffer, sizeof buffer, stream)) != 0) {
        // SSH_EOF is itself negative, so it must be tested before the general error branch.
        if (n == SSH_EOF) {
          eof[stream] = true;
        } else if (n < 0) {
          const std::string error = ssh_get_error(session);
          if (log) logline::AddLogLines(logline::kEngine, std::string(stream ? "End of stderr stream: " : "End of stdout stream: ") + error, *log);
          throw Error("Unable to read the command's output: " + error);
        } else {
          (stream ? err : out).Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
      }
    }
    // The exit status and the two ends of file come in no fixed order, so all three are awaited
    // unless the channel is closed. The check follows the reads so that output already received is
    // handed on first.
    if (ssh_channel_is_closed(ch.channel) || (eof[0] && eof[1] && (exit.status >= 0 || !exit.signal.empty()))) break;
    if (ctx.Done() && !killAt) {
      ssh_channel_request_send_signal(ch.channel, "TERM");
      // A set killAt also records that "TERM" was sent, so it goes out once. Reading continues
      // meanwhile, and what the command prints while stopping still reaches the log.
      killAt = Clock::now() + kKillDelay;
    }
    int timeoutMs = 1000;
    if (killAt) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*killAt - Clock::now()).count();
      if (left <= 0) {
        // The command outlived its "TERM": kill it and give up on its end.
        ssh_channel_request_send_signal(ch.channel, "KILL");
        throw Error(serviceerror::ErrAborted);
      }
      // Waits no longer than the time left before "KILL": with 400 ms left the wait is 400 ms,
      // with 20 s left it stays at 1000 ms.
      timeoutMs = static_cast<int>(std::min<long long>(left, timeoutMs));
    }
    if (ssh_event_dopoll(event.event, timeoutMs) == SSH_ERROR && !ssh_is_connected(session))
      throw Error(SessionError(session, "The SSH connection ended"));
  }
  // Finish hands over a last line that had no newline. It runs before the exit check, so a failing
  // command's final words are in the log before the error is thrown.
  out.Finish();
  err.Finish();
  if (const std::optional<Error> error = ExitError(exit)) throw *error;
}

void SshClient::run(const tool::Context& ctx, const std::string& command, const std::string* input, logline::Writer* log,
                    std::string* capture) {
  try {
    runSshCmd(ctx, command, input, log, capture);
  } catch (const std::exception&) {
    // Tests the context, not the error, so a broken connection or a nonzero status after the
    // context ended counts as an abort too. A command that still ends with status 0 returns
    // normally.
    if (ctx.Done()) throw Error(serviceerror::ErrAborted);
    throw;
  }
}

void SshClient::RunCommand(const tool::Context& ctx, const std::string& command, logline::Writer* log) {
  run(ctx, command, nullptr, log);
}

void SshClient::RunUnixScript(const tool::Context& ctx, const std::string& identifier, const std::string& content,
                              const std::map<std::string, std::string>& env, logline::Writer* log) {
  if (!IsIdentifier(identifier)) throw Error("Invalid script identifier");
  // A folder of the run that only the login user may enter, under the node's temporary folder.
  std::string folder;
  // The folder path comes back through capture, so it does not show up in the log, while mktemp's
  // error output does. The random suffix lets two runs share an identifier.
  run(ctx, "umask 077 && mktemp -d \"${TMPDIR:-/tmp}/quarvel-" + identifier + ".XXXXXXXXXX\"", nullptr, log, &folder);
  folder = std::string(tool::TrimSpace(folder));
  if (!IsPlainPath(folder)) throw Error("Unable to create a private folder on the node");
  const std::string script = folder + "/script.sh";
  const std::string launcher = folder + "/launcher.sh";
  const auto removeFolder = [&](const tool::Context& removeCtx) {
    run(removeCtx, "rm -rf -- " + tool::BashQuote(folder), nullptr, log);
  };
  try {
    if (!env.empty()) {
      std::string text = "#!/bin/bash\n";
      for (const auto& [name, value] : env) text += "export " + name + "=" + tool::BashQuote(value) + "\n";
      // The script is the launcher's last command, so its exit status becomes the launcher's. It
      // is started by path, which leaves the choice of interpreter to its own first line.
      text += tool::BashQuote(script) + "\n";
      run(ctx, "umask 077 && cat - > " + tool::BashQuote(launcher) + " && chmod u+x " + tool::BashQuote(launcher), &text, log);
    }
    run(ctx, "umask 077 && cat - > " + tool::BashQuote(script) + " && chmod u+x " + tool::BashQuote(script), &content, log);
    run(ctx, tool::BashQuote(env.empty() ? script : launcher), nullptr, log);
  } catch (const std::exception&) {
    // Best effort, also after an abort: the folder must not stay behind.
    try {
      // A fresh context is needed because ctx may be the reason for the failure, and an ended one
      // would have "TERM" sent to the rm right away. An error here is swallowed so that the
      // original one is rethrown.
      removeFolder(tool::Context::WithTimeout(tool::Context::Background(), std::chrono::seconds(30)));
    } catch (const std::exception&) {
    }
    throw;
  }
  removeFolder(ctx);
}

void SshClient::RunWindowsScript(const tool::Context& ctx, const std::string& content,
                                 const std::map<std::string, std::string>& env, logline::Writer* log) {
  run(ctx, PowerShellScriptText(content, env), nullptr, log);
}

std::string PowerShellScriptText(const std::string& content, const std::map<std::string, std::string>& env) {
  std::string text;
  for (const auto& [name, value] : env) {
    text += "$env:" + name + " = '";
    for (std::size_t i = 0; i < value.size(); ++i) {
      // ' and the single quotes U+2018 to U+201B (E2 80 98..9B), each written twice.
      if (value[i] == '\'') {
        text += "''";
      } else if (i + 2 < value.size() && value.compare(i, 2, "\xE2\x80") == 0 &&
                 static_cast<unsigned char>(value[i + 2]) >= 0x98 && static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
        text.append(value, i, 3).append(value, i, 3);
        // Together with the loop's own step this skips the three bytes just copied. A value that
        // ends after E2 80 fails the length test and is copied byte by byte.
        i += 2;
      } else {
        text += value[i];
      }
    }
    text += "'\n";
  }
  return text + "Invoke-Command -ScriptBlock { " + content + " }";
}

}  // namespace quarvel::sshManager
